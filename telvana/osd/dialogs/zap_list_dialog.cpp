/*
 * Keeps a list of named channels next to a line-to-channel map, so that a chosen line leads back
 * to its channel index. A channel-list event rebuilds both, and a current-channel event moves the
 * selection and closes a shown list. While the list is shown, navigation events restart its
 * countdown and go on to the list box; right zeroes the countdown instead. A list choice arrives
 * through CommandParam, which passes a channel-select command up the tree and hides the dialog.
 */
#include "telvana/osd/dialogs/zap_list_dialog.h"

#include "telvana/osd/dialogs/broadcast_text.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"

#include <algorithm>
#include <cstring>

namespace telvana::osd {
namespace {
constexpr int kLines = 17;
constexpr ColourRef kLineBackground = 0xB46464;
constexpr ColourRef kLineText = 0xFFFFFF;
} // namespace

ZapListDialog::ZapListDialog(OsdElement* parent) : OsdDialog(parent, "Zap List Dialog", 75, 30, 25, 40) {
    list_ = Add<OsdListBox>("Zap Listbox", 0, 0, 100, 100, kLines, 2);
    list_->SetListColours(kLineText, kLineBackground);
    list_->SetLineBackground(Background::Fill);
    list_->SetStyle(list_style::kInvertSelection);
}

int ZapListDialog::ChannelOfLine(int line) const {
    return line >= 0 && line < static_cast<int>(lineChannels_.size()) ? lineChannels_[line] : -1;
}

void ZapListDialog::Fill(const void* data, int size) {
    list_->Clear();
    lineChannels_.clear();
    // Both were cleared first, so a missing or short table leaves an empty list rather than lines
    // that point at channels of an earlier table.
    if (!data || size < static_cast<int>(sizeof(app::ChannelTable))) return;
    const auto* table = static_cast<const app::ChannelTable*>(data);
    // Holding the count to the table's capacity keeps a bad count from reading past the names
    // array; a negative count gives no lines.
    const int count = std::clamp(table->count, 0, app::kMaxChannels);
    for (int channel = 0; channel < count; ++channel) {
        std::string name = DecodeBroadcastText(table->names[channel]);
        if (name.empty()) continue;
        list_->AddItem(std::move(name));
        lineChannels_.push_back(channel);
    }
    // A current channel without a line gives selection -1.
    SelectChannel(table->currentIndex);
}

void ZapListDialog::SelectChannel(int channel) {
    const auto line = std::find(lineChannels_.begin(), lineChannels_.end(), channel);
    list_->SetSelection(line == lineChannels_.end() ? -1 : static_cast<int>(line - lineChannels_.begin()));
}

int ZapListDialog::CommandParam(int code, int value) {
    if (code != app::cmdi::kOsdListChoice) return OsdDialog::CommandParam(code, value);
    // The choice value is a line number; a line outside the map gives -1, and then no channel is
    // selected but the list still closes.
    const int channel = ChannelOfLine(value);
    if (channel >= 0) OsdDialog::CommandParam(app::cmdi::kSelectChannel, channel);
    Hide();
    Refresh();
    return 1;
}

void ZapListDialog::OnNotify(uint32_t flags, int event, const void* data, int size) {
    switch (event) {
    case app::evt::kChannelList: Fill(data, size); return;
    case app::evt::kCurrentChannel: {
        const app::ChannelTable* table = nullptr;
        // The event carries the table's address rather than the table itself, so only a
        // pointer-sized payload is copied out; a shorter payload leaves the selection unchanged.
        if (data && size >= static_cast<int>(sizeof table)) std::memcpy(&table, data, sizeof table);
        if (table) SelectChannel(table->currentIndex);
        if (IsShown()) {
            Hide();
            Refresh();
        }
        return;
    }
    default: break;
    }
    // Everything below this point is navigation, which matters only while the list is visible.
    if (!IsShown()) return;
    switch (event) {
    case app::osd::kRight:
        // Tick hides a dialog whose countdown is 0, so the list closes at the next tick; right is
        // not passed on to the list box.
        SetCountdown(0);
        return;
    case app::osd::kUp:
    case app::osd::kDown:
    case app::osd::kPageUp:
    case app::osd::kPageDown:
    case app::evt::kOsdClick:
    // These events restart the full countdown and then fall through to the list box.
    case app::evt::kOsdWheel: SetCountdown(Timeout()); break;
    default: break;
    }
    list_->OnNotify(flags, event, data, size);
}

} // namespace telvana::osd
