#pragma once
// The mute icon (slot 119): a speaker in the top right corner while the
// sound is off and no menu is open. The manager shows and hides it from
// the mute bit of the state flags.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"

namespace telvana::osd {

class MuteIconDialog final : public OsdDialog {
public:
    explicit MuteIconDialog(OsdElement* parent);
};

} // namespace telvana::osd
