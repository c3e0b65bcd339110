#pragma once
// The EPG details (slot 107): the frame of the detailed information of one
// event, opened by command 78 from the EPG schedule or the TV information.
// What it shows of the event (header, times, long description) belongs to
// the programme guide's views and is filled in there; here it is the
// titled page that blue closes.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

namespace telvana::osd {

class EpgDetailsDialog final : public OsdDialog {
public:
    EpgDetailsDialog(OsdElement* parent, const OsdSkin& skin);
    int Command(int code) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;
};

} // namespace telvana::osd
