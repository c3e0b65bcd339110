/*
 * Shows a bar of the current volume each time a volume event arrives, opening the dialog if
 * needed.
 */
#include "telvana/osd/dialogs/volume_dialog.h"

#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

#include <cstring>

namespace telvana::osd {
namespace {
constexpr ColourRef kBarColour = 0x9D5852;
} // namespace

VolumeDialog::VolumeDialog(OsdElement* parent) : OsdDialog(parent, "Osd Volume", 20, 90, 60, 5) {
    bar_ = Add<OsdProgressBar>("Volume Bar", 0, 0, 100, 100);
    bar_->SetRange(50, 100);
    // The frame is drawn in the foreground colour, the bar in the background one.
    bar_->SetForegroundColour(0xFFFFFF);
    bar_->SetBackgroundColour(kBarColour);
}

int VolumeDialog::Volume() const { return bar_->Value(); }

void VolumeDialog::OnNotify(uint32_t, int event, const void* data, int size) {
    // Other events, a null payload and payloads shorter than an int are ignored, leaving the bar
    // and its visibility unchanged.
    if (event != app::evt::kVolume || !data || size < static_cast<int>(sizeof(int))) return;
    int volume = 0;
    std::memcpy(&volume, data, sizeof volume);
    bar_->SetValue(volume);
    // Every volume event shows the dialog, even when it is already open.
    Show();
    Refresh();
}

} // namespace telvana::osd
