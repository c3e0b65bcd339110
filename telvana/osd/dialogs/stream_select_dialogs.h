#pragma once
// The two stream menus of the tuned service, both fed by event 1283 (the
// service's streams) whether shown or not:
// - the audio language menu (slot 114, command 87): "Auto detect", then the
//   language of each audio stream that plays with the current video stream
//   (event 8449); a chosen line selects the audio stream it shows (command
//   1825 with the stream's place among all audio streams of the service,
//   which is the line less one while every stream plays with the first
//   video);
// - the video menu (slot 115, command 1840 on a service with two video
//   streams): one line per video stream; a chosen line selects it (1809).
//
// Threads: the user-interface thread only.
#include "telvana/osd/dialogs/menu_dialog.h"

#include <cstdint>

struct _SERVICE_INFO;

namespace telvana::osd {

class LanguageSelectDialog final : public OsdMenuDialog {
public:
    LanguageSelectDialog(OsdElement* parent, const OsdSkin& skin);

protected:
    void UpdateTexts() override;
    void OnChoice(int line) override;
    void OnData(int event, const void* data, int size) override;

private:
    std::vector<std::string> allLanguages_; // one per audio stream, in PID order
    std::vector<uint8_t> associations_;     // the video index each of them plays with
    std::vector<int> positions_;            // per line after "Auto detect": its stream's place
    int videoIndex_ = 0;
};

class VideoSelectDialog final : public OsdMenuDialog {
public:
    VideoSelectDialog(OsdElement* parent, const OsdSkin& skin);

protected:
    void OnChoice(int line) override;
    void OnData(int event, const void* data, int size) override;
};

} // namespace telvana::osd
