#pragma once
// OsdDialog: the base of everything the OSD opens and closes. A dialog is
// drawn while shown and once more after it was hidden (erase-pending), so
// that the composition that follows a Hide paints it away before the OSD is
// removed.
//
// Timed dialogs count down in OSD ticks (the controller's 500 ms timer
// drives OsdManager::Tick; tests call it directly): shown with a time-out
// of N ticks, a dialog hides at the (N + 1)-th tick after it was shown.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_element.h"

#include <string>

namespace telvana::osd {

class OsdPicture;

class OsdDialog : public OsdElement {
public:
    OsdDialog(OsdElement* parent, std::string name, int x, int y, int width, int height);

    void Draw(QPainter& painter) override;

    virtual void Show();
    virtual void Hide();
    // One OSD tick of a timed dialog: hides it when its countdown has run
    // out, else counts down; then refreshes. Does nothing without a time-out.
    virtual void Tick();
    bool IsShown() const { return shown_; }
    bool IsErasePending() const { return erasePending_; }
    // A picture under all other children; the children lose their own
    // backgrounds so that it shows through.
    void SetBackgroundBitmap(const std::string& fileName);
    void SetViewMode(int mode) { viewMode_ = mode; }
    int ViewMode() const { return viewMode_; }

    // The colour command (16 red, 17 green, 19 yellow, 18 blue) an OSD
    // colour key event stands for; 0 for any other event.
    static int ColourCommandOf(int event);

    // 0: never times out.
    void SetTimeout(int ticks) { timeout_ = ticks; }
    int Timeout() const { return timeout_; }
    int Countdown() const { return countdown_; }
    void SetCountdown(int ticks) { countdown_ = ticks; }

private:
    bool shown_ = false;
    bool erasePending_ = false;
    int viewMode_ = 1;
    int timeout_ = 0;
    int countdown_ = 0;
};

} // namespace telvana::osd
