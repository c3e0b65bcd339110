/*
 * Builds the channel information line as one large single-line text. The line is rewritten on each
 * current-channel event, and the dialog repaints only while it is visible.
 */
#include "telvana/osd/dialogs/channel_info_dialog.h"

#include "telvana/osd/dialogs/broadcast_text.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"

#include <cstring>

namespace telvana::osd {

ChannelInfoDialog::ChannelInfoDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "Chan Info Dlg", 1, 1, 30, 10) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.background);
    text_ = Add<OsdText>("Channel", 0, 0, 100, 100);
    text_->SetFontSize(2);
    text_->SetAlignment(align::kLine);
}

const std::string& ChannelInfoDialog::Text() const { return text_->Text(); }

void ChannelInfoDialog::OnNotify(uint32_t, int event, const void* data, int size) {
    if (event != app::evt::kCurrentChannel) return;
    const app::ChannelTable* table = nullptr;
    // The event carries a pointer to the channel table, so exactly a pointer's worth of bytes is
    // copied. Shorter or missing data leaves the pointer null, and the event is ignored.
    if (data && size >= static_cast<int>(sizeof table)) std::memcpy(&table, data, sizeof table);
    if (!table || table->currentIndex < 0 || table->currentIndex >= app::kMaxChannels) return;
    // Numbers count from one, so index 0 shows as " 1 <name>".
    text_->SetText(" " + std::to_string(table->currentIndex + 1) + " " +
                   DecodeBroadcastText(table->names[table->currentIndex]));
    if (IsShown()) Refresh();
}

} // namespace telvana::osd
