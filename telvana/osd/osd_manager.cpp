/*
 * Roots the OSD tree: dialogs are created into a fixed array of slots, and OnNotify turns each hub
 * event into opening, closing or switching dialogs before passing the event on to them in a fixed
 * order. Open keeps at most one menu shown and records it as current_, and FollowMute hides the
 * mute icon while a menu is open. Every change ends in Refresh, which either drops the kernel's
 * OSD when nothing is visible or draws the whole tree into canvas_, copies it into the next of two
 * DIB buffers and hands that buffer's record to the kernel. Resize sets the tree's size, frees
 * buffers of the wrong size and drops cached fonts, so the next Refresh rebuilds them.
 */
#include "telvana/osd/osd_manager.h"

#include "telvana/osd/dialogs/menu_dialogs.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_test_dialog.h"
#include "telvana/src/commands.h"

#include <algorithm>
#include <cstring>

namespace telvana::osd {
namespace {

namespace evt = app::evt;

// Slots of the menus: at most one of them is open at a time.
bool IsMenuSlot(int slotNumber) {
    // Slots 100 to 117 count as menus except channel information, so the test dialog counts as
    // one. Callers skip empty slots.
    return slotNumber >= kFirstSlot && slotNumber <= 117 && slotNumber != slot::kChannelInformation;
}

// Events that open the dialog of a slot when it is closed and close the
// current dialog when it is open.
struct ToggleEvent {
    int event;
    int slot;
};
// The lookup stops at the first matching entry, so each event toggles exactly one slot.
constexpr ToggleEvent kToggles[] = {
    {evt::kZapList, slot::kZapList},
    {evt::kTvInformation, slot::kTvInformation},
    {evt::kReplayInformation, slot::kReplayInformation},
    {evt::kEpgSchedule, slot::kEpgSchedule},
    {evt::kTimerListToggle, slot::kTimerList},
    {evt::kMainMenu, slot::kMainMenu},
    {evt::kRecordingsMenu, slot::kRecordings},
    {evt::kRadioFavouritesMenu, slot::kRadioFavourites},
    {evt::kTvFavouritesMenu, slot::kTvFavourites},
    {evt::kAudioLanguageMenu, slot::kAudioLanguage},
    {evt::kTimerProgramming, slot::kTimerProgramming},
    {evt::kEpgDetails, slot::kEpgDetails},
    {evt::kVideoSelection, slot::kVideoSelection},
};

// The order in which the dialogs hear an event, as long as the current
// dialog stays the same; the three that may show beside a menu hear it
// always.
constexpr int kDispatchOrder[] = {101, 100, 102, 103, 104, 105, 106, 107, 108, 110, 112, 111, 114, 115, 116, 109};
// These hear every event after the ordered pass, whatever that pass did to current_.
constexpr int kAlwaysHear[] = {slot::kChannelInformation, slot::kVolume, slot::kNoSignal};

} // namespace

// The wider side is cut to 4:3, with the products taken in 64 bits. 1920x1080 gives 1440x1080, and
// 800x800 gives 800x600. A zero or negative side gives 0x0, which Compose refuses to draw.
OsdSize FitOsd(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    if (int64_t(width) * 3 < int64_t(height) * 4) height = static_cast<int>(int64_t(width) * 3 / 4);
    else width = static_cast<int>(int64_t(height) * 4 / 3);
    return {width, height};
}

OsdManager::OsdManager(app::ControlHub& controller, app::KernelPort& kernel, OsdSkin skin)
    : OsdElement("Osd Base"), kernel_(kernel), skin_(std::move(skin)), listener_(controller, *this) {
    SetBackground(Background::ColourKey);
    uint32_t key = 0;
    // The key colour comes from the kernel when it answers without error; otherwise key_ keeps 0.
    if (kernel_.GetOsdColorKey(&key) >= 0) key_ = key;
    AddStandardDialogs();
    // The OSD starts removed, and nothing is shown until a Refresh finds something visible.
    RemoveOsd();
}

OsdManager::~OsdManager() {
    // The kernel is told to drop the bitmap before the DIBs behind the record it was handed are
    // freed.
    RemoveOsd();
    FreeBuffers();
}

void OsdManager::AddStandardDialogs() {
    AddDialog<OsdTestDialog>(slot::kTestDialog, skin_);
    auto* mute = AddDialog<OsdDialog>(slot::kMuteIcon, "Mute Icon", 90, 5, 5, 5);
    auto* speaker = mute->Add<OsdPicture>("Mute Picture", 0, 0, 100, 100, "OsdIcons\\speaker_0.bmp");
    speaker->SetTransparent(true);
    speaker->SetStandIn(0x0000FF);
    CreateMenuDialogs(*this);
}

OsdDialog* OsdManager::Dialog(int slotNumber) const {
    // Out-of-range numbers give null, and so does any slot that AddDialog never filled.
    if (slotNumber < kFirstSlot || slotNumber > kLastSlot) return nullptr;
    return slots_[slotNumber - kFirstSlot];
}

template <class F>
void OsdManager::ForEachMenu(F&& action) const {
    // Menus are visited in ascending slot order, with empty slots skipped.
    for (int number = kFirstSlot; number <= 117; ++number)
        if (IsMenuSlot(number))
            if (OsdDialog* dialog = Dialog(number)) action(dialog);
}

// ---------------------------------------------------------------- commands go to the controller

int OsdManager::Command(int code) { return listener_.Command(code); }
// Commands from the tree go out through the listener, which is attached to the controller's hub,
// and its result is returned.
int OsdManager::CommandParam(int code, int value) { return listener_.CommandParam(code, value); }
int OsdManager::CommandData(int code, void* data, int size) { return listener_.CommandData(code, data, size); }

// ---------------------------------------------------------------- open and close

void OsdManager::Open(OsdDialog* dialog) {
    // Opening a dialog first hides every menu, and also the channel-information and volume dialogs
    // with their countdowns reset to 0. This way at most one menu shows.
    ForEachMenu([](OsdDialog* menu) { menu->Hide(); });
    for (int number : {slot::kChannelInformation, slot::kVolume}) {
        if (OsdDialog* info = Dialog(number)) {
            info->SetCountdown(0);
            info->Hide();
        }
    }
    // Open(nullptr) only hides, and current_ keeps its previous value.
    if (!dialog) return;
    dialog->Show();
    current_ = dialog;
}

void OsdManager::Close(OsdDialog* dialog) {
    // A given dialog is only hidden, and current_ is left as it was. Null closes everything
    // through Open(nullptr).
    if (dialog) {
        dialog->Hide();
        return;
    }
    Open(nullptr);
}

void OsdManager::Toggle(OsdDialog* dialog) {
    if (!dialog) return;
    // When the dialog is shown, it is current_ that gets closed. A hidden dialog is opened and
    // becomes current.
    if (dialog->IsShown()) Close(current_);
    else Open(dialog);
    Refresh();
}

bool OsdManager::AnyMenuOpen() const {
    bool open = false;
    // Every menu is visited; the || only skips IsShown once a shown menu has been found.
    ForEachMenu([&open](OsdDialog* menu) { open = open || menu->IsShown(); });
    return open;
}

bool OsdManager::AnyErasePending() const {
    // Unlike the menu checks, this one looks at every filled slot.
    return std::any_of(slots_.begin(), slots_.end(), [](OsdDialog* d) { return d && d->IsErasePending(); });
}

bool OsdManager::AnyInfoShown() const {
    for (int number : {slot::kTvInformation, slot::kSignal, slot::kReplayInformation})
        if (OsdDialog* dialog = Dialog(number); dialog && dialog->IsShown()) return true;
    return false;
}

void OsdManager::Tick() {
    // Only these four dialogs count down, and only while they are shown.
    for (int number : {slot::kChannelInformation, slot::kZapList, slot::kVolume, slot::kTestDialog})
        if (OsdDialog* dialog = Dialog(number); dialog && dialog->IsShown()) dialog->Tick();
}

// ---------------------------------------------------------------- size, composition, hand-over

void OsdManager::Resize(int viewerWidth, int viewerHeight) {
    // A bitmap is at most as large as a DIB may be; on a larger viewer the
    // OSD stays that size, centred.
    const OsdSize size = FitOsd(std::min(viewerWidth, DIB_MAX_WIDTH), std::min(viewerHeight, DIB_MAX_HEIGHT));
    // Only buffer 0 is checked, because Compose fills buffer 0 first after FreeBuffers and both
    // buffers are freed together. A size change therefore frees both, and the next Compose
    // allocates at the new size. The OSD is removed first so the kernel holds no record of a freed
    // DIB.
    if (buffers_[0].pixels && (buffers_[0].pixels->biWidth != size.width || buffers_[0].pixels->biHeight != size.height)) {
        RemoveOsd();
        FreeBuffers();
    }
    // Font pixel sizes follow the OSD height, so the cached fonts are dropped and RootFont
    // rebuilds them on demand.
    for (auto& font : fonts_) font.reset();
    SetRect(OsdRect{0, 0, size.width, size.height});
    uint32_t key = 0;
    // The key colour is asked for again and kept only when the kernel answers without error.
    if (kernel_.GetOsdColorKey(&key) >= 0) key_ = key;
    Refresh();
}

const QFont& OsdManager::RootFont(int index) {
    // Each index caches one font, sized to a fraction of the OSD height. At 1080 pixels high this
    // gives 36, 38 and 51 pixels for indices 0, 1 and 2. The minimums keep at least 1, 2 or 4
    // pixels on a tiny OSD.
    index = std::clamp(index, 0, 2);
    if (!fonts_[index]) {
        static constexpr int kDivisor[3] = {30, 28, 21};
        static constexpr int kMinimum[3] = {1, 2, 4};
        static constexpr QFont::Weight kWeight[3] = {QFont::Light, QFont::DemiBold, QFont::Bold};
        QFont font;
        // The skin's face where it is installed, else DejaVu Sans.
        font.setFamilies({QString::fromStdString(skin_.fontFace), QStringLiteral("DejaVu Sans")});
        font.setPixelSize(std::max(kMinimum[index], Rect().height() / kDivisor[index]));
        font.setWeight(kWeight[index]);
        font.setStyleStrategy(QFont::PreferAntialias);
        fonts_[index] = font;
    }
    return *fonts_[index];
}

bool OsdManager::SomethingToShow() const {
    // These four are not menus, so they are checked here, alongside any open menu or pending
    // erase.
    for (int number : {slot::kMuteIcon, slot::kNoSignal, slot::kVolume, slot::kChannelInformation})
        if (OsdDialog* dialog = Dialog(number); dialog && dialog->IsShown()) return true;
    return AnyMenuOpen() || AnyErasePending();
}

void OsdManager::Refresh() {
    if (!SomethingToShow()) {
        RemoveOsd();
        return;
    }
    // A bitmap that cannot be made leaves the previous OSD as it was.
    if (!Compose()) return;
    HandOver();
    // That was the last dialog painted away: nothing is left to show.
    if (!SomethingToShow()) RemoveOsd();
}

bool OsdManager::Compose() {
    const OsdSize size = Size();
    // With no size set yet, or an empty viewer, there is nothing to draw into.
    if (size.width <= 0 || size.height <= 0) return false;
    Buffer& buffer = buffers_[nextBuffer_];
    if (!buffer.pixels) {
        // Each buffer's DIB is made on first use at the current size and kept until FreeBuffers.
        // The record describing it is set at the same time.
        buffer.pixels = NewDIB(size.width, size.height, 32, nullptr);
        if (!buffer.pixels) return false;
        buffer.record = osdrel::OsdBitmap{buffer.pixels, size.width, size.height};
    }
    // The canvas is remade only when the size has changed.
    if (canvas_.width() != size.width || canvas_.height() != size.height)
        canvas_ = QImage(size.width, size.height, QImage::Format_RGB32);
    {
        // The painter is scoped so that it ends before the image is read below.
        QPainter painter(&canvas_);
        Draw(painter);
    }
    // QImage's RGB32 rows are the DIB's 32-bit pixels (blue first) in the
    // opposite row order.
    auto* rows = reinterpret_cast<uint8_t*>(buffer.pixels) + buffer.pixels->biSize;
    const uint32_t stride = GetDIBStride(buffer.pixels);
    for (int y = 0; y < size.height; ++y)
        std::memcpy(rows + size_t(size.height - 1 - y) * stride, canvas_.constScanLine(y), size_t(size.width) * 4);
    return true;
}

void OsdManager::HandOver() {
    // The kernel gets the record of the buffer just composed, and the index flips so the next
    // Compose draws into the other buffer.
    kernel_.SetOsdBitmap(&buffers_[nextBuffer_].record);
    nextBuffer_ ^= 1;
}

void OsdManager::RemoveOsd() { kernel_.SetOsdBitmap(nullptr); }

void OsdManager::FreeBuffers() {
    for (Buffer& buffer : buffers_) {
        // FreeDIB is given the pointer's address, and the whole Buffer is then reset so its record
        // no longer describes freed pixels.
        FreeDIB(&buffer.pixels);
        buffer = Buffer{};
    }
    // Buffer 0 is composed next, which the size check in Resize relies on.
    nextBuffer_ = 0;
}

// ---------------------------------------------------------------- events

void OsdManager::FollowMute(uint32_t flags) {
    OsdDialog* mute = Dialog(slot::kMuteIcon);
    if (!mute) return;
    // While muted, the icon shows only when no menu is open; when unmuted it is hidden. Refresh
    // runs only when the icon's state changes.
    if (flags & app::state::kMuted) {
        if (AnyMenuOpen()) {
            if (!mute->IsShown()) return;
            mute->Hide();
            Refresh();
        } else if (!mute->IsShown()) {
            mute->Show();
            Refresh();
        }
    } else if (mute->IsShown()) {
        mute->Hide();
        Refresh();
    }
}

bool OsdManager::ToggleForEvent(int event, const void* data, int size) {
    // Returns true for any toggle event, even when its slot is empty; Toggle ignores null.
    for (const ToggleEvent& toggle : kToggles) {
        if (toggle.event != event) continue;
        Toggle(Dialog(toggle.slot));
        return true;
    }
    if (event == evt::kOsdTestDialog) {
        auto* dialog = static_cast<OsdTestDialog*>(Dialog(slot::kTestDialog));
        int ticks = 0;
        // The first int of the payload is the timeout, with negative values taken as 0. With no
        // payload it is 0.
        if (data && size >= static_cast<int>(sizeof(int))) std::memcpy(&ticks, data, sizeof ticks);
        dialog->SetTimeout(std::max(0, ticks));
        Toggle(dialog);
        return true;
    }
    if (event == evt::kSignalInformation) {
        OsdDialog* signal = Dialog(slot::kSignal);
        if (!signal) return true;
        const bool opening = !signal->IsShown();
        // The signal requests are switched on before the dialog opens.
        if (opening) CommandParam(app::cmdi::kSignalRequests, 1);
        Toggle(signal); // its Hide sends the -1
        return true;
    }
    return false;
}

void OsdManager::OnNotify(uint32_t flags, int event, const void* data, int size) {
    // The first call applies a mute change even for events that change nothing else.
    FollowMute(flags);
    if (event == evt::kViewerSize) {
        int viewer[2] = {0, 0};
        // The payload must hold two ints, width then height; a shorter one is ignored.
        if (data && size >= static_cast<int>(sizeof viewer)) {
            std::memcpy(viewer, data, sizeof viewer);
            Resize(viewer[0], viewer[1]);
        }
    } else if (event == evt::kCurrentChannel) {
        OsdDialog* teletext = Dialog(slot::kTeletext);
        OsdDialog* information = Dialog(slot::kChannelInformation);
        // Channel information appears on a channel change unless teletext is shown, and no Refresh
        // is called here.
        if (information && !(teletext && teletext->IsShown())) information->Show();
    } else if (event == evt::kLiveEnded || event == evt::kLiveListSelected) {
        // kLiveEnded moves from TV information to replay information, and kLiveListSelected moves
        // the other way, but only when the first dialog is shown.
        OsdDialog* from = Dialog(event == evt::kLiveEnded ? slot::kTvInformation : slot::kReplayInformation);
        OsdDialog* to = Dialog(event == evt::kLiveEnded ? slot::kReplayInformation : slot::kTvInformation);
        if (from && to && from->IsShown()) {
            Open(to);
            Refresh();
        }
    } else {
        ToggleForEvent(event, data, size);
    }
    // A menu this event opened covers the mute icon at once.
    FollowMute(flags);
    // The dialogs hear every event, including those already handled above.
    Dispatch(flags, event, data, size);
    // kBack reaches the dialogs first, and only then closes the current dialog.
    if (event == app::osd::kBack && current_) {
        Close(current_);
        Refresh();
    }
}

void OsdManager::Dispatch(uint32_t flags, int event, const void* data, int size) {
    // current_ is captured so the ordered pass stops once a dialog's handling changes current_, as
    // Open does. Dialogs later in the order then never hear this event.
    OsdDialog* const current = current_;
    for (int number : kDispatchOrder) {
        if (current_ != current) break;
        if (OsdDialog* dialog = Dialog(number)) dialog->OnNotify(flags, event, data, size);
    }
    for (int number : kAlwaysHear)
        if (OsdDialog* dialog = Dialog(number)) dialog->OnNotify(flags, event, data, size);
}

} // namespace telvana::osd
