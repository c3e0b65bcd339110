#pragma once
// The OSD's test dialog, opened with command 90 (`telvana /cmd 90 N`: N OSD
// ticks of 500 ms until it closes by itself, 0 for never) until the main
// menu takes its place: a title, a list of lines, a progress bar following
// the selection, the colour buttons, and a window of the colour key through
// which the picture shows. Up and down move the selection, blue closes it;
// its label is the current language's, taken each time the dialog opens.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

namespace telvana::osd {

class OsdListBox;
class OsdProgressBar;
class OsdColourButtons;

class OsdTestDialog final : public OsdDialog {
public:
    OsdTestDialog(OsdElement* parent, const OsdSkin& skin);

    void Show() override;
    void Draw(QPainter& painter) override;
    int Command(int code) override;
    int CommandParam(int code, int value) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    OsdListBox* List() const { return list_; }
    OsdProgressBar* Progress() const { return progress_; }
    OsdElement* VideoWindow() const { return window_; }
    OsdColourButtons* Buttons() const { return buttons_; }

private:
    void FollowSelection();

    OsdListBox* list_ = nullptr;
    OsdProgressBar* progress_ = nullptr;
    OsdColourButtons* buttons_ = nullptr;
    OsdElement* window_ = nullptr;
};

} // namespace telvana::osd
