#pragma once
// The channel information (slot 113): " <number> <name>" in the top left
// corner after every channel change, gone after "chaninfo timeout" OSD
// ticks. It may show beside a menu.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

namespace telvana::osd {

class OsdText;

class ChannelInfoDialog final : public OsdDialog {
public:
    ChannelInfoDialog(OsdElement* parent, const OsdSkin& skin);
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;
    const std::string& Text() const;

private:
    OsdText* text_ = nullptr;
};

} // namespace telvana::osd
