#pragma once
// The replay information (slot 105): a band at the foot of the picture
// while a recording plays, with how far it has played ("%d/%d min" and a
// bar), the speed icon and the mute icon. It goes when playback stops.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

#include <string>

namespace telvana::osd {

class OsdText;
class OsdPicture;
class OsdProgressBar;

class ReplayInfoDialog final : public OsdDialog {
public:
    ReplayInfoDialog(OsdElement* parent, const OsdSkin& skin);

    int Command(int code) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    const std::string& PositionText() const;
    const std::string& SpeedIcon() const { return speedFile_; }

private:
    void TakePosition(const void* data, int size);
    void FollowFlags(uint32_t flags);

    OsdProgressBar* bar_ = nullptr;
    OsdText* position_ = nullptr;
    OsdPicture* speed_ = nullptr;
    OsdPicture* mute_ = nullptr;
    std::string speedFile_;
};

} // namespace telvana::osd
