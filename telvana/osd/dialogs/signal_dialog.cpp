/*
 * Shows signal strength, quality and tuning details from three controller records, each copied in
 * only when the event carries enough bytes. The constructor runs every Take method with no data,
 * so all lines hold zero or '-' values before the first report, and it starts with details hidden.
 * Records update the texts whether or not the dialog is shown, and it repaints only while shown.
 * Show and Hide keep counted_ in step with the controller's request count through the base class's
 * CommandParam.
 */
#include "telvana/osd/dialogs/signal_dialog.h"

#include "strevan/records.h"
#include "strevan/stream_device.h"
#include "telvana/lang/language.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

#include <algorithm>
#include <cstring>

namespace telvana::osd {
namespace {

// Detail lines, in the order shown.
enum Detail {
    // The enumerators double as indices into detailLines_, so their count, 17, must equal
    // kDetailLines. The first eight are set from the transponder record and the rest from the
    // service record.
    kFrequency, kConstellation, kInversion, kBandwidth, kCodeRateHigh, kCodeRateLow, kGuardInterval, kHierarchy,
    kNetwork, kTransportStream, kService, kVideo, kAudio, kTeletextPid, kSubtitle, kPcr, kAc3,
};

std::string Labelled(const std::string& label, long value) { return label + ": " + std::to_string(value); }

std::string PidLine(const std::string& label, uint16_t pid) {
    // A PID equal to kNoPid shows as "label: -" instead of its number.
    return pid == telvana::strevan::kNoPid ? label + ": -" : Labelled(label, pid);
}

template <class T>
bool Take(const void* data, int size, T& into) {
    // A short or absent record leaves `into` untouched, so callers start from a value-initialised
    // record.
    if (!data || size < static_cast<int>(sizeof into)) return false;
    std::memcpy(&into, data, sizeof into);
    return true;
}

} // namespace

SignalDialog::SignalDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "TV Signal Dialog", 0, 0, 100, 100) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.background);
    auto* title = Add<OsdText>("Title", 0, 0, 100, 8, lang::Text(5000));
    title->SetFontSize(2);
    title->SetAlignment(align::kTitle);
    strength_ = Add<OsdText>("Strength", 4, 10, 40, 6);
    strength_->SetAlignment(align::kLine);
    strengthBar_ = Add<OsdProgressBar>("Strength Bar", 46, 11, 50, 4);
    quality_ = Add<OsdText>("Quality", 4, 17, 40, 6);
    quality_->SetAlignment(align::kLine);
    qualityBar_ = Add<OsdProgressBar>("Quality Bar", 46, 18, 50, 4);
    for (OsdProgressBar* bar : {strengthBar_, qualityBar_}) {
        bar->SetForegroundColour(skin.progressBackground);
        bar->SetBackgroundColour(skin.progressForeground);
    }
    for (int line = 0; line < kDetailLines; ++line) {
        detailLines_[line] = Add<OsdText>("Detail " + std::to_string(line), 4 + line / 9 * 48, 26 + line % 9 * 6, 46, 6);
        detailLines_[line]->SetAlignment(align::kLine);
    }
    buttons_ = Add<OsdColourButtons>("Colour Buttons", 0, 87, 100, 14);
    buttons_->SetLabel(3, lang::Text(53507));
    TakeSignal(nullptr, 0);
    TakeTransponder(nullptr, 0);
    TakeService(nullptr, 0);
    ShowDetails(false);
}

const std::string& SignalDialog::StrengthText() const { return strength_->Text(); }
const std::string& SignalDialog::DetailLine(int line) const { return detailLines_.at(line)->Text(); }

void SignalDialog::Show() {
    if (!counted_) {
        counted_ = true;
        OsdDialog::CommandParam(app::cmdi::kSignalRequests, 1);
    }
    OsdDialog::Show();
}

void SignalDialog::Hide() {
    OsdDialog::Hide();
    if (counted_) {
        counted_ = false;
        OsdDialog::CommandParam(app::cmdi::kSignalRequests, -1);
    }
}

void SignalDialog::ShowDetails(bool on) {
    details_ = on;
    for (OsdText* line : detailLines_) line->SetHidden(!on);
    // Button 0's label follows the state, with one text for details on and another for off.
    buttons_->SetLabel(0, lang::Text(on ? 5018 : 5017));
}

void SignalDialog::TakeSignal(const void* data, int size) {
    // Right after tuning the report holds the level alone.
    SIGNAL_STATUS status{};
    // The level is copied on its own first, so a report holding only the level still sets it. The
    // full copy then overwrites both values when the report is complete; otherwise quality stays
    // 0.
    if (data && size >= static_cast<int>(sizeof status.level)) std::memcpy(&status.level, data, sizeof status.level);
    Take(data, size, status);
    strength_->SetText(Labelled(lang::Text(5001), status.level));
    quality_->SetText(Labelled(lang::Text(5002), status.quality));
    // The texts show the raw values, while the bars clamp them to 0..100: a level of 130 reads 130
    // and fills the bar.
    strengthBar_->SetValue(std::clamp(status.level, 0, 100));
    qualityBar_->SetValue(std::clamp(status.quality, 0, 100));
}

void SignalDialog::TakeTransponder(const void* data, int size) {
    TRANSPONDER_DESCR transponder{};
    Take(data, size, transponder);
    detailLines_[kFrequency]->SetText(Labelled("kHz", static_cast<long>(transponder.frequency)));
    detailLines_[kConstellation]->SetText(Labelled(lang::Text(5016), transponder.constellation));
    detailLines_[kInversion]->SetText(Labelled(lang::Text(5009), transponder.spare));
    detailLines_[kBandwidth]->SetText(Labelled(lang::Text(5011), transponder.bandwidth));
    detailLines_[kCodeRateHigh]->SetText(Labelled(lang::Text(5012), transponder.code_rate_hp));
    detailLines_[kCodeRateLow]->SetText(Labelled(lang::Text(5013), transponder.code_rate_lp));
    detailLines_[kGuardInterval]->SetText(Labelled(lang::Text(5014), transponder.guard_interval));
    detailLines_[kHierarchy]->SetText(Labelled(lang::Text(5015), transponder.hierarchy));
}

void SignalDialog::TakeService(const void* data, int size) {
    _SERVICE_INFO info{};
    // Without a full record every byte is set to 0xFF rather than left zero, so the 16-bit
    // identifiers read 0xFFFF before PidLine formats them.
    if (!Take(data, size, info)) std::memset(&info, 0xFF, sizeof info);
    detailLines_[kNetwork]->SetText(PidLine(lang::Text(5003), info.original_network_id));
    detailLines_[kTransportStream]->SetText(PidLine(lang::Text(5004), info.transport_stream_id));
    detailLines_[kService]->SetText(PidLine(lang::Text(5005), info.service_id));
    detailLines_[kVideo]->SetText(PidLine("Video PID", info.video_pid[0]));
    detailLines_[kAudio]->SetText(PidLine("Audio PID", info.audio_pid[0]));
    detailLines_[kTeletextPid]->SetText(PidLine(lang::Text(5006), info.teletext_pid));
    detailLines_[kSubtitle]->SetText(PidLine(lang::Text(5007), info.subtitle_pid[0]));
    detailLines_[kPcr]->SetText(PidLine(lang::Text(5008), info.pcr_pid));
    detailLines_[kAc3]->SetText(PidLine("AC-3 PID", info.ac3_pid));
}

int SignalDialog::Command(int code) {
    switch (code) {
    case app::cmd::kRed: ShowDetails(!details_); break;
    case app::cmd::kBlue: Hide(); break;
    case app::cmd::kGreen:
    // Green and yellow are consumed with no effect and no repaint.
    case app::cmd::kYellow: return 1;
    default: return OsdDialog::Command(code);
    }
    // Red and blue both change what is shown, so they repaint.
    Refresh();
    return 1;
}

void SignalDialog::OnNotify(uint32_t flags, int event, const void* data, int size) {
    switch (event) {
    case app::evt::kSignalStatus: TakeSignal(data, size); break;
    case app::evt::kCurrentTransponder: TakeTransponder(data, size); break;
    case app::evt::kSignalServiceInfo: TakeService(data, size); break;
    default:
        // While hidden, events other than the three records are ignored. While shown, an event
        // with a colour command acts as that key, and any other event goes to the button bar.
        if (!IsShown()) return;
        if (const int colour = ColourCommandOf(event)) Command(colour);
        else buttons_->OnNotify(flags, event, data, size);
        return;
    }
    if (IsShown()) Refresh();
}

} // namespace telvana::osd
