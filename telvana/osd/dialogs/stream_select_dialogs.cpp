/*
 * Builds the audio-language and video menus from the service-information record. The language
 * dialog keeps every non-empty audio slot's code and video association. It shows only those of the
 * current video index, after an automatic line, and positions_ maps each shown line back to its
 * place in that list. The video dialog lists the non-empty video slots and sends the chosen line.
 */
#include "telvana/osd/dialogs/stream_select_dialogs.h"

#include "telvana/lang/language.h"
#include "telvana/src/commands.h"
#include "strevan/records.h"

#include <QString>

#include <cstring>

namespace telvana::osd {
namespace {

constexpr int kTitleText = 700;
constexpr int kAutoDetectText = 705;
// An audio or video PID of this value marks an empty slot, which is skipped.
constexpr uint16_t kNoPid = 0xFFFF;
constexpr ColourRef kVideoMenuBackground = 0x9D5852;
constexpr ColourRef kVideoMenuText = 0xFFFFFF;

bool ReadServiceInfo(const void* data, int size, _SERVICE_INFO& info) {
    if (!data || size < static_cast<int>(sizeof info)) return false;
    std::memcpy(&info, data, sizeof info);
    return true;
}

// Three bytes as broadcast, each shown as the character of its code; a
// missing code (0xFF or a control byte) as '-'.
std::string LanguageCode(const char (&code)[telvana::strevan::kLanguageSize]) {
    QString text;
    for (int k = 0; k < 3; ++k) {
        const auto byte = static_cast<uint8_t>(code[k]);
        // Control bytes, 0x7F–0x9F and 0xFF become '-'. Other bytes are taken as Latin-1
        // characters and come out as UTF-8 from toStdString.
        text += byte < 0x20 || byte == 0xFF || (byte >= 0x7F && byte < 0xA0) ? QChar('-') : QChar(byte);
    }
    return text.toStdString();
}

// Takes the skin by value and overrides its two colours, so the base passes these to every child
// of the video menu.
OsdSkin VideoMenuColours(OsdSkin skin) {
    skin.background = kVideoMenuBackground;
    skin.foreground = kVideoMenuText;
    return skin;
}

} // namespace

// ---------------------------------------------------------------- audio language

LanguageSelectDialog::LanguageSelectDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdMenuDialog(parent, skin,
                    MenuLayout{"Lang Select Dlg", "Lang Select Listbox", "OsdIcons\\OsdLangSelectBg.bmp", kTitleText}) {}

void LanguageSelectDialog::UpdateTexts() {
    std::vector<OsdListBox::Item> lines{{lang::Text(kAutoDetectText), 0}};
    positions_.clear();
    for (size_t k = 0; k < allLanguages_.size(); ++k) {
        // Associations 0, 1, 0 with videoIndex_ 0 give the automatic line and languages 0 and 2,
        // with positions_ holding 0, 2.
        if (associations_[k] != videoIndex_) continue;
        lines.push_back({allLanguages_[k], 0});
        positions_.push_back(static_cast<int>(k));
    }
    FillList(lines);
}

void LanguageSelectDialog::OnData(int event, const void* data, int size) {
    if (event == app::evt::kVideoIndex) {
        // A short event keeps the old index; the list is rebuilt either way.
        if (data && size >= static_cast<int>(sizeof videoIndex_)) std::memcpy(&videoIndex_, data, sizeof videoIndex_);
        UpdateTexts();
        return;
    }
    if (event != app::evt::kServiceInformation) return;
    allLanguages_.clear();
    associations_.clear();
    _SERVICE_INFO info{};
    if (ReadServiceInfo(data, size, info)) {
        for (int k = 0; k < telvana::strevan::kAudioSlots; ++k) {
            if (info.audio_pid[k] == kNoPid) continue;
            allLanguages_.push_back(LanguageCode(info.audio_language[k]));
            // Any nonzero association becomes 1, so a video index other than 0 or 1 matches no
            // language.
            associations_.push_back(info.audio_video_association[k] ? 1 : 0);
        }
    }
    UpdateTexts();
}

void LanguageSelectDialog::OnChoice(int line) {
    const bool stream = line >= 1 && line <= static_cast<int>(positions_.size());
    CommandParam(app::cmdi::kSelectAudio, stream ? positions_[static_cast<size_t>(line - 1)] : 0);
    CloseMenu();
}

// ---------------------------------------------------------------- video

VideoSelectDialog::VideoSelectDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdMenuDialog(parent, VideoMenuColours(skin), MenuLayout{"Video Select Dlg", "Video Select Listbox", "", 0}) {}

void VideoSelectDialog::OnData(int event, const void* data, int size) {
    if (event != app::evt::kServiceInformation) return;
    std::vector<OsdListBox::Item> lines;
    _SERVICE_INFO info{};
    if (ReadServiceInfo(data, size, info))
        for (int k = 0; k < telvana::strevan::kVideoSlots; ++k)
            if (info.video_pid[k] != kNoPid) lines.push_back({"Video " + std::to_string(k + 1), 0});
    FillList(lines);
}

void VideoSelectDialog::OnChoice(int line) {
    CommandParam(app::cmdi::kSelectVideo, line);
    CloseMenu();
}

} // namespace telvana::osd
