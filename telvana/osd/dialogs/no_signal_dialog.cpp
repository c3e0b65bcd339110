/*
 * Decides from controller events when the no-signal notice shows. OnNotify reads each event's
 * first word where one is needed. The list-number event sets live_, and every other path shows the
 * notice only while live_ holds. Appear and Disappear act only on a change of state and repaint
 * after it, so repeated reports cost nothing.
 */
#include "telvana/osd/dialogs/no_signal_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

#include <cstring>

namespace telvana::osd {
namespace {
constexpr int kZeroReportsBeforeShowing = 4;

bool FirstWord(const void* data, int size, int& word) {
    if (!data || size < static_cast<int>(sizeof word)) return false;
    std::memcpy(&word, data, sizeof word);
    return true;
}
} // namespace

NoSignalDialog::NoSignalDialog(OsdElement* parent, const OsdSkin& skin) : OsdDialog(parent, "No Signal", 10, 45, 80, 10) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.noSignalBackground);
    text_ = Add<OsdText>("No Signal Text", 0, 0, 100, 100, lang::Text(166));
    text_->SetFontSize(2);
    text_->SetAlignment(align::kTitle);
}

const std::string& NoSignalDialog::Text() const { return text_->Text(); }

void NoSignalDialog::Appear() {
    if (IsShown()) return;
    Show();
    Refresh();
}

void NoSignalDialog::Disappear() {
    if (!IsShown()) return;
    Hide();
    Refresh();
}

void NoSignalDialog::TakeSignal(const void* data, int size) {
    int level = 0;
    if (!live_) {
        Disappear();
        return;
    }
    if (!FirstWord(data, size, level)) return;
    if (level != 0) {
        zeroReports_ = 0;
        Disappear();
    } else if (++zeroReports_ > kZeroReportsBeforeShowing) {
        Appear();
    }
}

void NoSignalDialog::OnNotify(uint32_t, int event, const void* data, int size) {
    int value = 0;
    switch (event) {
    case app::evt::kFavouritesListNumber:
        // Only list numbers 0 and 1 count as live; a short event keeps the old value.
        if (FirstWord(data, size, value)) live_ = value == 0 || value == 1;
        if (!live_) Disappear();
        break;
    case app::evt::kNoSignal:
        if (live_) Appear();
        break;
    case app::evt::kSignalBack:
        if (live_) Disappear();
        break;
    case app::evt::kSignalStatus: TakeSignal(data, size); break;
    case app::evt::kNoSignalText:
        if (FirstWord(data, size, value)) text_->SetText(lang::Text(value == 1 ? 6000 : 166));
        if (IsShown()) Refresh();
        break;
    default: break;
    }
}

} // namespace telvana::osd
