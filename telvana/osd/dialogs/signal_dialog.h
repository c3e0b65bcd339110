#pragma once
// The signal information (slot 104): strength and quality as numbers and
// bars, and with details on (red) the transponder's tuning and the tuned
// service's identifiers and PIDs.
//
// While it is open the controller broadcasts signal reports; it counts the
// dialogs that want them. The dialog adds itself to that count when it is
// shown and takes itself off when it is hidden: each exactly once, however
// often Show or Hide is called, so the count returns to where it was and
// the reports stop.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

#include <array>
#include <string>

namespace telvana::osd {

class OsdText;
class OsdProgressBar;
class OsdColourButtons;

class SignalDialog final : public OsdDialog {
public:
    static constexpr int kDetailLines = 17;

    SignalDialog(OsdElement* parent, const OsdSkin& skin);

    void Show() override;
    void Hide() override;
    int Command(int code) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    bool DetailsShown() const { return details_; }
    const std::string& StrengthText() const;
    const std::string& DetailLine(int line) const;

private:
    void TakeSignal(const void* data, int size);
    void TakeTransponder(const void* data, int size);
    void TakeService(const void* data, int size);
    void ShowDetails(bool on);

    OsdText* strength_ = nullptr;
    OsdText* quality_ = nullptr;
    OsdProgressBar* strengthBar_ = nullptr;
    OsdProgressBar* qualityBar_ = nullptr;
    OsdColourButtons* buttons_ = nullptr;
    std::array<OsdText*, kDetailLines> detailLines_{};
    bool details_ = false;
    bool counted_ = false; // this dialog is in the controller's request count
};

} // namespace telvana::osd
