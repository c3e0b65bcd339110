#pragma once
// The volume bar (slot 118): shown on every volume change, gone after
// "volume timeout" OSD ticks. It may show beside a menu.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"

namespace telvana::osd {

class OsdProgressBar;

class VolumeDialog final : public OsdDialog {
public:
    explicit VolumeDialog(OsdElement* parent);
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;
    int Volume() const;

private:
    OsdProgressBar* bar_ = nullptr;
};

} // namespace telvana::osd
