/*
 * Lays out the OSD test dialog from the skin's colours and wires its keys. The constructor adds a
 * title, a twelve-line list box, a colour-keyed video window, a progress bar and the colour
 * buttons, and keeps pointers to the children it needs later. Red and green move the list
 * selection and blue hides the dialog, each followed by a refresh. Every Draw first copies the
 * selection into the progress bar, so the bar follows the list. OnNotify turns colour-key events
 * into those commands and passes other events on to the list and the buttons.
 */
#include "telvana/osd/osd_test_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/src/commands.h"

namespace telvana::osd {
namespace {

// The blue button's label in every menu.
constexpr int kCloseLabel = 53507;

} // namespace

OsdTestDialog::OsdTestDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "Osd Test Dlg", 5, 5, 90, 90) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.background);
    SetFrame(true, skin.foreground);

    auto* title = Add<OsdText>("Title", 0, 0, 100, 10, "OSD test");
    title->SetFontSize(2);
    title->SetAlignment(align::kTitle);

    list_ = Add<OsdListBox>("Test Listbox", 2, 12, 38, 60, 8, 4);
    list_->SetStyle(list_style::kScrollBar | list_style::kSelectionFrame);
    list_->SetScrollColour(skin.scrollBar);
    list_->SetSelectionFrameColour(skin.selectionFrame);
    for (int line = 1; line <= 12; ++line)
        list_->AddItem("Line " + std::to_string(line), line == 3 ? item_flag::kMarkedText : 0);
    list_->SetSelection(0);

    // The picture shows through the key; the frame marks where.
    window_ = Add<OsdElement>("Video Window", 55, 12, 43, 60);
    window_->SetBackground(Background::ColourKey);
    window_->SetFrame(true, skin.foreground);

    progress_ = Add<OsdProgressBar>("Test Progress", 2, 75, 96, 6);
    progress_->SetForegroundColour(skin.progressBackground);
    progress_->SetBackgroundColour(skin.progressForeground);
    // With twelve lines the range is 0 to 11, so the bar is full only when the last line is
    // selected.
    progress_->SetRange(0, list_->Count() - 1);

    buttons_ = Add<OsdColourButtons>("Colour Buttons", 0, 84, 100, 14);
    buttons_->SetLabel(0, "Up");
    buttons_->SetLabel(1, "Down");
}

void OsdTestDialog::Show() {
    buttons_->SetLabel(3, lang::Text(kCloseLabel));
    OsdDialog::Show();
}

void OsdTestDialog::FollowSelection() { progress_->SetValue(list_->Selection()); }

void OsdTestDialog::Draw(QPainter& painter) {
    FollowSelection();
    OsdDialog::Draw(painter);
}

int OsdTestDialog::Command(int code) {
    switch (code) {
    case app::cmd::kRed: list_->SelectPrevious(); break;
    case app::cmd::kGreen: list_->SelectNext(); break;
    // Yellow is reported as handled without a refresh, so the base class never sees it and nothing
    // changes.
    case app::cmd::kYellow: return 1;
    case app::cmd::kBlue: Hide(); break;
    default: return OsdDialog::Command(code);
    }
    // Red, green and blue all fall through to here: refresh, then report the command as handled.
    Refresh();
    return 1;
}

int OsdTestDialog::CommandParam(int code, int value) {
    // A chosen line is this dialog's business alone.
    if (code == app::cmdi::kOsdListChoice) return 1;
    return OsdDialog::CommandParam(code, value);
}

void OsdTestDialog::OnNotify(uint32_t flags, int event, const void* data, int size) {
    // A hidden dialog ignores every event, the colour keys included.
    if (!IsShown()) return;
    switch (event) {
    case app::osd::kRed: Command(app::cmd::kRed); return;
    case app::osd::kGreen: Command(app::cmd::kGreen); return;
    case app::osd::kYellow: Command(app::cmd::kYellow); return;
    case app::osd::kBlue: Command(app::cmd::kBlue); return;
    default: break;
    }
    // Any key keeps the dialog up for its whole time-out again.
    if (event >= app::osd::kKeyUnused && event <= app::osd::kBack) SetCountdown(Timeout());
    list_->OnNotify(flags, event, data, size);
    buttons_->OnNotify(flags, event, data, size);
}

} // namespace telvana::osd
