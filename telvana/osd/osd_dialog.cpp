#include "telvana/osd/osd_dialog.h"

#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

namespace telvana::osd {

OsdDialog::OsdDialog(OsdElement* parent, std::string name, int x, int y, int width, int height)
    : OsdElement(parent, std::move(name), x, y, width, height) {
    SetHidden(true);
}

void OsdDialog::Draw(QPainter& painter) {
    if (!shown_ && !erasePending_) return;
    erasePending_ = false;
    OsdElement::Draw(painter);
}

void OsdDialog::Show() {
    shown_ = true;
    SetHidden(false);
    countdown_ = timeout_;
    if (viewMode_ != 1) CommandParam(app::cmdi::kViewMode, viewMode_);
}

void OsdDialog::Hide() {
    const bool wasShown = shown_;
    SetHidden(true);
    if (wasShown) erasePending_ = true;
    if (viewMode_ != 1 && wasShown) CommandParam(app::cmdi::kViewMode, 0);
    shown_ = false;
}

int OsdDialog::ColourCommandOf(int event) {
    switch (event) {
    case app::osd::kRed: return app::cmd::kRed;
    case app::osd::kGreen: return app::cmd::kGreen;
    case app::osd::kYellow: return app::cmd::kYellow;
    case app::osd::kBlue: return app::cmd::kBlue;
    default: return 0;
    }
}

void OsdDialog::Tick() {
    if (timeout_ <= 0) return;
    if (countdown_ == 0) Hide();
    else --countdown_;
    Refresh();
}

void OsdDialog::SetBackgroundBitmap(const std::string& fileName) {
    for (int slot = 0; slot < kChildSlots; ++slot)
        if (OsdElement* child = Child(slot)) child->SetBackground(Background::None);
    OsdPicture* picture = Add<OsdPicture>("Background", 0, 0, 100, 100, fileName);
    if (!picture) return;
    picture->SetShrink(false);
    MoveToBottom(picture);
    // A skin cannot know the kernel's colour key: it paints the places where
    // the picture is to show through in the colour of its first stored
    // pixel. Those become the key; without a picture the dialog keeps its
    // own background.
    if (!picture->Loaded()) return;
    picture->SetTransparent(true);
    SetBackground(Background::ColourKey);
}

} // namespace telvana::osd
