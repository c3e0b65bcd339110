#pragma once
// OsdManager: the root of the OSD tree ("Osd Base"). It owns the dialogs
// (in slots 100 to 120), decides which one is open, composes everything
// visible into one bitmap and hands that to the kernel, or tells the kernel
// to remove the OSD when nothing is shown. It listens to the controller's
// hub: events open, close and feed the dialogs; keys reach the open one.
//
// The bitmap: the tree is drawn with QPainter on a QImage of the OSD's size
// (the largest 4:3 rectangle of the viewer at its top-left corner), then
// copied into one of two DIBs that take turns. The kernel's OSD source reads
// the bitmap it was given on its own thread until it is given the next one;
// drawing into the other DIB never touches what it may be reading.
//
// Ownership: made and destroyed by the controller's OSD concern; it must
// not outlive the controller hub it listens to nor the kernel port.
// Destruction removes the OSD from the kernel.
//
// Threads: the user-interface thread only.
#include "filters/osdrel/osd_control.h"
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"
#include "telvana/src/control_hub.h"
#include "telvana/src/ports.h"

#include <QFont>
#include <QImage>

#include <array>
#include <optional>

namespace telvana::osd {

inline constexpr int kFirstSlot = 100;
inline constexpr int kLastSlot = 120;

// Slots of the dialogs.
namespace slot {
inline constexpr int kTestDialog = 100; // until the main menu exists
inline constexpr int kZapList = 101;
inline constexpr int kTeletext = 102;
inline constexpr int kTvInformation = 103;
inline constexpr int kSignal = 104;
inline constexpr int kReplayInformation = 105;
inline constexpr int kEpgSchedule = 106;
inline constexpr int kEpgDetails = 107;
inline constexpr int kTimerList = 108;
inline constexpr int kMainMenu = 109;
inline constexpr int kRecordings = 110;
inline constexpr int kRadioFavourites = 111;
inline constexpr int kTvFavourites = 112;
inline constexpr int kChannelInformation = 113;
inline constexpr int kAudioLanguage = 114;
inline constexpr int kVideoSelection = 115;
inline constexpr int kTimerProgramming = 116;
inline constexpr int kVolume = 118;
inline constexpr int kMuteIcon = 119;
inline constexpr int kNoSignal = 120;
} // namespace slot

// The OSD's size for a viewer of width x height: the largest 4:3 rectangle.
struct OsdSize {
    int width = 0, height = 0;
    bool operator==(const OsdSize&) const = default;
};
OsdSize FitOsd(int width, int height);

class OsdManager final : public OsdElement {
public:
    OsdManager(app::ControlHub& controller, app::KernelPort& kernel, OsdSkin skin = {});
    ~OsdManager() override;

    // A dialog of type T made as a child and put in `slot` (100..120).
    template <class T, class... Args>
    T* AddDialog(int slotNumber, Args&&... args) {
        T* dialog = Add<T>(std::forward<Args>(args)...);
        if (dialog && slotNumber >= kFirstSlot && slotNumber <= kLastSlot) slots_[slotNumber - kFirstSlot] = dialog;
        return dialog;
    }
    OsdDialog* Dialog(int slotNumber) const;
    OsdDialog* Current() const { return current_; }

    // The root's Draw composes and hands over: see Refresh.
    void Refresh() override;
    int Command(int code) override;
    int CommandParam(int code, int value) override;
    int CommandData(int code, void* data, int size) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    void RemoveOsd();
    // The OSD timer: the timed dialogs that are shown count down.
    void Tick();
    void Open(OsdDialog* dialog);
    void Close(OsdDialog* dialog); // null: every dialog
    void Toggle(OsdDialog* dialog);
    bool AnyMenuOpen() const;
    bool AnyErasePending() const;
    bool AnyInfoShown() const;

    // The viewer's client size (event 768 carries it).
    void Resize(int viewerWidth, int viewerHeight);
    OsdSize Size() const { return {Rect().width(), Rect().height()}; }
    // The last composition, as handed to the kernel.
    const QImage& Canvas() const { return canvas_; }
    ColourRef Key() const { return key_; }
    const QFont& RootFont(int index);
    const OsdSkin& Skin() const { return skin_; }
    const std::string& SkinFolder() const { return skin_.folder; }

private:
    // The hub the manager listens with, attached to the controller's.
    class Listener final : public app::ControlHub {
    public:
        Listener(app::ControlHub& controller, OsdManager& manager) : ControlHub(&controller), manager_(manager) {}
        void OnNotify(uint32_t flags, int event, const void* data, int size) override {
            manager_.OnNotify(flags, event, data, size);
        }
        int OsdHitTest(int x, int y) override { return manager_.HitTest(x, y) ? 1 : 0; }

    private:
        OsdManager& manager_;
    };

    struct Buffer {
        DIB* pixels = nullptr;
        osdrel::OsdBitmap record{};
    };

    void AddStandardDialogs();
    bool SomethingToShow() const;
    bool Compose();
    void HandOver();
    void FreeBuffers();
    void FollowMute(uint32_t flags);
    bool ToggleForEvent(int event, const void* data, int size);
    void Dispatch(uint32_t flags, int event, const void* data, int size);
    template <class F>
    void ForEachMenu(F&& action) const;

    app::KernelPort& kernel_;
    OsdSkin skin_;
    std::array<OsdDialog*, kLastSlot - kFirstSlot + 1> slots_{};
    OsdDialog* current_ = nullptr;
    ColourRef key_ = 0;
    QImage canvas_;
    std::array<Buffer, 2> buffers_{};
    int nextBuffer_ = 0;
    std::array<std::optional<QFont>, 3> fonts_;
    Listener listener_; // last: it may call back as soon as it is attached
};

} // namespace telvana::osd
