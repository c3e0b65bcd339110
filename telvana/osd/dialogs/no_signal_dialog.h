#pragma once
// The no-signal notice (slot 120): "Bad or no signal" across the middle of
// the picture while live television has no data, or the first-start hint
// to scan. It may show beside a menu.
//
// While live it shows at once when the controller reports the data flow
// gone, and also after more than four signal reports in a row with a zero
// level; a report with a level, or the data flow coming back, hides it.
// Outside live television it stays hidden.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

namespace telvana::osd {

class OsdText;

class NoSignalDialog final : public OsdDialog {
public:
    NoSignalDialog(OsdElement* parent, const OsdSkin& skin);
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;
    const std::string& Text() const;

private:
    void Appear();
    void Disappear();
    void TakeSignal(const void* data, int size);

    OsdText* text_ = nullptr;
    bool live_ = false;
    int zeroReports_ = 0;
};

} // namespace telvana::osd
