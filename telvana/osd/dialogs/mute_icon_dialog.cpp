#include "telvana/osd/dialogs/mute_icon_dialog.h"

#include "telvana/osd/osd_controls.h"

namespace telvana::osd {

MuteIconDialog::MuteIconDialog(OsdElement* parent) : OsdDialog(parent, "Mute Icon", 90, 5, 5, 5) {
    auto* speaker = Add<OsdPicture>("Mute Picture", 0, 0, 100, 100, "OsdIcons\\speaker_0.bmp");
    speaker->SetTransparent(true);
    // Without a skin a red ball stands in, so that muting stays visible.
    speaker->SetStandIn(0x0000FF);
}

} // namespace telvana::osd
