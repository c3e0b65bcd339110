#pragma once
// The zap list (slot 101): the names of the current favourites list beside
// the picture, the current channel selected. Entries without a name are
// left out, so a line number is not a channel index: every line remembers
// the channel it shows, and choosing a line switches to that channel.
//
// It goes by itself after "zaplist timeout" OSD ticks; moving through the
// list restarts the countdown, right ends it at the next tick.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"

#include <vector>

namespace telvana::osd {

class OsdListBox;

class ZapListDialog final : public OsdDialog {
public:
    explicit ZapListDialog(OsdElement* parent);

    int CommandParam(int code, int value) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    OsdListBox* List() const { return list_; }
    // The channel index shown on `line`, -1 for no such line.
    int ChannelOfLine(int line) const;

private:
    void Fill(const void* table, int size);
    void SelectChannel(int channel);

    OsdListBox* list_ = nullptr;
    std::vector<int> lineChannels_;
};

} // namespace telvana::osd
