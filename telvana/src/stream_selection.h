#pragma once
// StreamSelection: which of the tuned service's streams are shown and heard
// (video stream, audio stream by position or language, audio channel mode,
// aspect mode, the picture on or off) and the kernel's decoder selection and
// decoder flags that follow from it. It fills in each hand-over of the live
// link and keeps what the kernel took.
//
// Threads: user-interface thread only. Lifetime: owned by the TvController,
// with the context it is given.
#include "korvex/live_link.h"
#include "telvana/src/controller_context.h"

#include <vector>

namespace telvana::app {

class StreamSelection {
public:
    StreamSelection(ControllerContext& context, korvex::LiveLink& link);

    // A new service starts with its first streams (events 21, 22, 20 go out).
    void StartNewService();
    // The live link's hand-over: the streams to tune, and what follows once
    // the kernel took them. `channelNumber` counts from 1 for the log.
    void PrepareTune(const _SERVICE_INFO& info, korvex::LiveTune& tune);
    void Tuned(const _NXDVRSTREAMDESC& desc, int channelNumber);
    // The programme guide, signal and service information of the new
    // service for the views.
    void ReportTuned(const _SERVICE_INFO& info);
    // The present and following events asked for again (event 1281): the
    // guide fills in after the tune, so the views follow it on the timer.
    void RefreshPresentFollowing();

    void SelectAudioPosition(int position);
    void SelectVideo(int video);
    void NextVideo();
    void AudioKey();
    void CycleAudioMode(int* value);
    void NextAudioLanguage();
    void SelectAudioByLanguage(const char* code);
    void SetAspectMode(int mode);
    void SetViewerVisible(bool visible);
    // Sound control's mute: the AC-3 decoder is left out while muted. Takes
    // effect with the next selection sent.
    void SetMuted(bool muted) { muted_ = muted; }
    // Sends the selection when it differs from the one the kernel has (or
    // always, with force).
    void ApplySelection(bool force = false);
    // Aspect and stereo bits of the state flags from the decoder.
    void UpdateDecoderFlags();
    int VideoStreamCount() const;

    int VideoIndex() const { return videoIndex_; }
    int AudioPosition() const { return audioPosition_; }
    int AudioMode() const { return audioMode_; }
    // The MPEG audio slot the kernel decodes; -1 for none or the AC-3 stream.
    int KernelAudioSlot() const { return kernelAudioSlot_; }
    int AspectMode() const { return aspectMode_; }

private:
    struct AudioStream {
        int slot;     // 0..7 MPEG audio, 8 the AC-3 stream
        uint16_t pid;
        int video;    // the video stream it belongs to
        const char* language; // three bytes
    };

    std::vector<AudioStream> AudioStreams() const;
    std::vector<AudioStream> LanguageSlots() const;
    void UseAudioStream(const AudioStream* stream);
    _NXDVRSELDECODERINFO WantedSelection() const;
    void NotifyPresentFollowing();
    void Retune();

    ControllerContext& context_;
    korvex::LiveLink& link_;
    _NXDVRSELDECODERINFO selection_{0, -1, -1, 0};
    bool selectionCached_ = false;
    int kernelAudioSlot_ = -1;
    int kernelAc3Slot_ = -1;
    int videoIndex_ = 0;
    int audioPosition_ = 0;
    int audioMode_ = 0;
    int aspectMode_ = 0;
    bool viewerVisible_ = true;
    bool muted_ = false;
    char languageCode_[3] = {};
    int languageCount_ = 0;
    char lastShown_[128] = {}; // the service last reported in the log
};

} // namespace telvana::app
