#include "telvana/src/stream_selection.h"

#include "utilon/printable_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace telvana::app {
namespace {

constexpr int kNoVideoPid = 8190; // video PIDs above this are treated as absent
constexpr int kAc3Slot = 8;

bool PidPresent(uint16_t pid) { return pid <= NXDVR_MAX_PID; }

bool HasLanguage(const char* code) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(code);
    const bool none = (bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF) ||
                      (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0);
    return !none;
}

} // namespace

StreamSelection::StreamSelection(ControllerContext& context, korvex::LiveLink& link)
    : context_(context), link_(link) {}

void StreamSelection::StartNewService() {
    videoIndex_ = 0;
    audioPosition_ = 0;
    audioMode_ = 0;
    context_.NotifyValue(evt::kAudioPosition, audioPosition_);
    context_.NotifyValue(evt::kVideoIndex, videoIndex_);
    context_.NotifyValue(evt::kAudioMode, audioMode_);
}

int StreamSelection::VideoStreamCount() const {
    const _SERVICE_INFO* info = context_.source.GetServiceInfo();
    if (!info) return 0;
    int count = 0;
    for (int i = 0; i < strevan::kVideoSlots; ++i)
        if (info->video_pid[i] <= kNoVideoPid) count = i + 1;
    return count;
}

std::vector<StreamSelection::AudioStream> StreamSelection::AudioStreams() const {
    std::vector<AudioStream> streams;
    const _SERVICE_INFO* info = context_.source.GetServiceInfo();
    if (!info) return streams;
    for (int i = 0; i < strevan::kAudioSlots; ++i)
        if (PidPresent(info->audio_pid[i]))
            streams.push_back({i, info->audio_pid[i], info->audio_video_association[i] ? 1 : 0, info->audio_language[i]});
    if (PidPresent(info->ac3_pid)) streams.push_back({kAc3Slot, info->ac3_pid, 0, info->audio_language[kAc3Slot]});
    return streams;
}

std::vector<StreamSelection::AudioStream> StreamSelection::LanguageSlots() const {
    std::vector<AudioStream> slots;
    for (const AudioStream& stream : AudioStreams())
        if (HasLanguage(stream.language)) slots.push_back(stream);
    return slots;
}

void StreamSelection::UseAudioStream(const AudioStream* stream) {
    if (!stream) {
        kernelAudioSlot_ = -1;
        kernelAc3Slot_ = -1;
    } else if (stream->slot == kAc3Slot) {
        kernelAudioSlot_ = -1;
        kernelAc3Slot_ = 0;
    } else {
        kernelAudioSlot_ = stream->slot;
        kernelAc3Slot_ = -1;
    }
    if (kernelAc3Slot_ == 0) {
        context_.stateFlags |= state::kAc3;
    } else {
        context_.stateFlags &= ~state::kAc3;
    }
}

_NXDVRSELDECODERINFO StreamSelection::WantedSelection() const {
    return {viewerVisible_ ? 0 : -1, kernelAudioSlot_, muted_ ? -1 : kernelAc3Slot_, audioMode_};
}

void StreamSelection::PrepareTune(const _SERVICE_INFO& info, korvex::LiveTune& tune) {
    videoIndex_ = korvex::LiveVideoSlot(info, videoIndex_);
    tune.videoSlot = videoIndex_;
    const std::vector<AudioStream> streams = AudioStreams();
    if (audioPosition_ < 0 || audioPosition_ >= static_cast<int>(streams.size())) audioPosition_ = 0;
    UseAudioStream(streams.empty() ? nullptr : &streams[static_cast<size_t>(audioPosition_)]);
    audioMode_ = 0;
    tune.hasSelection = true;
    tune.selection = WantedSelection();
}

void StreamSelection::Tuned(const _NXDVRSTREAMDESC& desc, int channelNumber) {
    selection_ = link_.Selection();
    selectionCached_ = true;
    if (std::strcmp(lastShown_, desc.serviceName) != 0) {
        std::snprintf(lastShown_, sizeof lastShown_, "%s", desc.serviceName);
        const std::string_view name(desc.serviceName, ::strnlen(desc.serviceName, sizeof desc.serviceName));
        std::fprintf(stderr, "telvana: showing %d %s\n", channelNumber, utilon::printableText(name).c_str());
    }
}

void StreamSelection::RefreshPresentFollowing() {
    auto presentFollowing = std::make_unique<_PRESENT_FOLLOWING_INFO>();
    if (!context_.source.GetCurrentNext(presentFollowing.get()))
        std::memset(presentFollowing.get(), 0, sizeof(_PRESENT_FOLLOWING_INFO));
    UpdateDecoderFlags();
    context_.Notify(evt::kPresentFollowing, presentFollowing.get(), sizeof(_PRESENT_FOLLOWING_INFO));
}

void StreamSelection::NotifyPresentFollowing() {
    RefreshPresentFollowing();
    SIGNAL_STATUS status{};
    if (context_.source.GetSignalStatus(&status) == 1) context_.Notify(evt::kSignalStatus, &status, sizeof status);
}

void StreamSelection::ReportTuned(const _SERVICE_INFO& info) {
    if (!context_.settings.disableEpg) NotifyPresentFollowing();
    context_.NotifyValue(evt::kVideoIndex, videoIndex_);
    context_.Notify(evt::kServiceInformation, &info, sizeof info);
}

void StreamSelection::Retune() { link_.HandOver(); }

void StreamSelection::ApplySelection(bool force) {
    const _NXDVRSELDECODERINFO wanted = WantedSelection();
    if (!force && selectionCached_ && std::memcmp(&wanted, &selection_, sizeof wanted) == 0) return;
    context_.kernel.SelectAVStream(&wanted);
    selection_ = wanted;
    selectionCached_ = true;
}

void StreamSelection::SelectAudioPosition(int position) {
    const std::vector<AudioStream> streams = AudioStreams();
    // Positions come from views and remote keys: a negative one is as
    // invalid as one past the end.
    if (position < 0 || position >= static_cast<int>(streams.size())) position = 0;
    audioPosition_ = position;
    audioMode_ = 0;
    if (!streams.empty()) videoIndex_ = streams[static_cast<size_t>(position)].video;
    Retune();
    context_.NotifyValue(evt::kAudioPosition, audioPosition_);
    context_.NotifyValue(evt::kVideoIndex, videoIndex_);
    context_.NotifyValue(evt::kAudioMode, audioMode_);
}

void StreamSelection::SelectVideo(int video) {
    if (context_.Recording()) return;
    const int count = VideoStreamCount();
    if (count <= 0) return;
    videoIndex_ = std::clamp(video, 0, count - 1);
    const std::vector<AudioStream> streams = AudioStreams();
    audioPosition_ = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].video == videoIndex_) {
            audioPosition_ = static_cast<int>(i);
            break;
        }
    }
    Retune();
    context_.NotifyValue(evt::kAudioPosition, audioPosition_);
    context_.NotifyValue(evt::kVideoIndex, videoIndex_);
}

void StreamSelection::NextVideo() {
    const int count = VideoStreamCount();
    if (count > 0) SelectVideo((videoIndex_ + 1) % count);
}

void StreamSelection::AudioKey() {
    const std::vector<AudioStream> streams = AudioStreams();
    const bool recording = context_.Recording();
    const bool onAc3 = !streams.empty() && audioPosition_ < static_cast<int>(streams.size()) &&
                       streams[static_cast<size_t>(audioPosition_)].slot == kAc3Slot;
    if (!onAc3 && (audioMode_ < 2 || recording)) {
        audioMode_ = audioMode_ < 2 ? audioMode_ + 1 : 0;
        ApplySelection();
        context_.NotifyValue(evt::kAudioMode, audioMode_);
        return;
    }
    if (recording) return;
    // After the last mode of a stream comes the next stream; past the end,
    // or into another video stream's audio, back to the first.
    int next = audioPosition_ + 1;
    if (next >= static_cast<int>(streams.size()) ||
        streams[static_cast<size_t>(next)].video != streams[static_cast<size_t>(audioPosition_)].video)
        next = 0;
    SelectAudioPosition(next);
}

void StreamSelection::CycleAudioMode(int* value) {
    if (*value < 0) audioMode_ = 2;
    audioMode_ = (audioMode_ + 1) % 3;
    *value = audioMode_ == 0 ? 1 : 0;
    ApplySelection();
    context_.NotifyValue(evt::kAudioMode, audioMode_);
}

void StreamSelection::NextAudioLanguage() {
    if (languageCount_ <= 0) return;
    const std::vector<AudioStream> slots = LanguageSlots();
    if (slots.empty()) return;
    audioPosition_ = (audioPosition_ + 1) % languageCount_;
    const AudioStream& stream = slots[static_cast<size_t>(audioPosition_) % slots.size()];
    UseAudioStream(&stream);
    ApplySelection();
    context_.NotifyValue(evt::kAudioMode, audioMode_);
    context_.NotifyValue(evt::kAudioPosition, audioPosition_);
}

void StreamSelection::SelectAudioByLanguage(const char* code) {
    std::memcpy(languageCode_, code, sizeof languageCode_);
    const std::vector<AudioStream> slots = LanguageSlots();
    languageCount_ = static_cast<int>(slots.size());
    audioPosition_ = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (std::memcmp(slots[i].language, languageCode_, sizeof languageCode_) == 0) {
            audioPosition_ = static_cast<int>(i);
            break;
        }
    }
    context_.NotifyValue(evt::kAudioMode, audioMode_);
    context_.NotifyValue(evt::kAudioPosition, audioPosition_);
    if (slots.empty()) return;
    UseAudioStream(&slots[static_cast<size_t>(audioPosition_)]);
    ApplySelection();
}

void StreamSelection::SetAspectMode(int mode) {
    if (mode >= 0 && mode <= 2) aspectMode_ = mode;
    UpdateDecoderFlags();
}

void StreamSelection::SetViewerVisible(bool visible) {
    viewerVisible_ = visible;
    ApplySelection();
}

void StreamSelection::UpdateDecoderFlags() {
    _NXDVRDECODERINFO info{};
    context_.kernel.GetDecoderInfo(&info);
    uint32_t& flags = context_.stateFlags;
    flags &= ~(state::kAspectMask | state::kStereo);
    switch (aspectMode_) {
    case 1: flags |= state::kAspectZoom; break;
    case 2: flags |= state::kAspectWide; break;
    default: flags |= (info.status[0] & 0x2) ? state::kAspect16x9 : state::kAspect4x3; break;
    }
    if (info.status[12] & 0x2) flags |= state::kStereo;
}

} // namespace telvana::app
