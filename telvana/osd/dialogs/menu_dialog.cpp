/*
 * Provides the common base of the list menus: a title, a list to the left of the video window and
 * four colour buttons. In OnNotify, colour keys become colour commands. List navigation and
 * pointer events go to the list and buttons only while the menu is shown. Every other event goes
 * to the subclass's OnData. Command sends blue to CloseMenu and red, green and yellow to OnColour,
 * and a list choice goes to OnChoice. Show first refreshes the title, the close label and the
 * lines in the current language.
 */
#include "telvana/osd/dialogs/menu_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

namespace telvana::osd {
namespace {

// The text of the blue button of every menu.
constexpr int kCloseLabel = 53507;

bool IsListInput(int event) {
    // Relies on the navigation codes from kUp to kBack being one contiguous range.
    return (event >= app::osd::kUp && event <= app::osd::kBack) || event == app::evt::kOsdClick ||
           event == app::evt::kOsdChoosePoint || event == app::evt::kOsdWheel;
}

} // namespace

// Returns -1 for a key that is not a colour key, and callers test for a result of zero or more.
int ColourCommandOfKey(int event) {
    switch (event) {
    case app::osd::kRed: return app::cmd::kRed;
    case app::osd::kGreen: return app::cmd::kGreen;
    case app::osd::kYellow: return app::cmd::kYellow;
    case app::osd::kBlue: return app::cmd::kBlue;
    default: return -1;
    }
}

OsdMenuDialog::OsdMenuDialog(OsdElement* parent, const OsdSkin& skin, const MenuLayout& layout)
    : OsdDialog(parent, layout.name, 0, 0, 100, 100), titleText_(layout.titleText) {
    title_ = Add<OsdText>("Title", 0, 0, 100, 8);
    title_->SetFontSize(2);
    title_->SetAlignment(align::kTitle);

    // The list keeps to the left of the skin's video window (its right third).
    list_ = Add<OsdListBox>(layout.listName, 0, 8, 63, 80, layout.lines, 8);
    list_->SetStyle(list_style::kScrollBar | list_style::kSelectionFrame);
    list_->SetScrollColour(skin.scrollBar);
    list_->SetSelectionFrameColour(skin.selectionFrame);

    buttons_ = Add<OsdColourButtons>("Colour Buttons", 0, 87, 100, 14);
    // The first three buttons start blank; Show sets the fourth to the close label.
    for (int button = 0; button < 3; ++button) buttons_->SetLabel(button, " ");

    SetColoursDeep(skin.foreground, skin.background);
    list_->SetListColours(skin.foreground, skin.background);
    UseBackground(layout.background);
}

void OsdMenuDialog::UseBackground(const std::string& fileName) {
    SetBackgroundBitmap(fileName);
    auto* picture = static_cast<OsdPicture*>(Find("Background"));
    // When the picture has loaded, it is made transparent and the parts are left as they are.
    if (picture && picture->Loaded()) {
        picture->SetTransparent(true);
        return;
    }
    // No skin: keep the parts readable over the picture.
    for (OsdElement* part : {static_cast<OsdElement*>(title_), static_cast<OsdElement*>(list_),
                             static_cast<OsdElement*>(buttons_)})
        part->SetBackground(Background::Fill);
}

void OsdMenuDialog::Show() {
    // A titleText_ of 0 means no title text, as the favourites menus pass.
    if (titleText_) title_->SetText(lang::Text(titleText_));
    buttons_->SetLabel(3, lang::Text(kCloseLabel));
    UpdateTexts();
    OsdDialog::Show();
}

void OsdMenuDialog::CloseMenu() {
    Hide();
    Refresh();
}

void OsdMenuDialog::FillList(const std::vector<OsdListBox::Item>& items) {
    // The selection is kept across refills and reset to 0 when it falls outside the new lines. An
    // empty list gets no selection call.
    const int selection = list_->Selection();
    list_->Clear();
    for (const OsdListBox::Item& item : items) list_->AddItem(item.text, item.flags);
    if (list_->Count() > 0) list_->SetSelection(selection >= 0 && selection < list_->Count() ? selection : 0);
    // A hidden menu is filled without repainting.
    if (IsShown()) Refresh();
}

int OsdMenuDialog::Command(int code) {
    switch (code) {
    case app::cmd::kBlue: CloseMenu(); return 1;
    case app::cmd::kRed:
    case app::cmd::kGreen:
    case app::cmd::kYellow: OnColour(code); return 1;
    default: return OsdDialog::Command(code);
    }
}

int OsdMenuDialog::CommandParam(int code, int value) {
    if (code != app::cmdi::kOsdListChoice) return OsdDialog::CommandParam(code, value);
    // The value is the chosen line.
    OnChoice(value);
    return 1;
}

void OsdMenuDialog::OnNotify(uint32_t flags, int event, const void* data, int size) {
    if (const int colour = ColourCommandOfKey(event); colour >= 0) {
        // Colour keys are consumed even while hidden, so they never reach OnData.
        if (IsShown()) Command(colour);
        return;
    }
    if (IsListInput(event)) {
        if (!IsShown()) return;
        list_->OnNotify(flags, event, data, size);
        buttons_->OnNotify(flags, event, data, size);
        return;
    }
    // Everything else goes to the subclass, whether or not the menu is shown, so data events keep
    // its lines current.
    OnData(event, data, size);
}

} // namespace telvana::osd
