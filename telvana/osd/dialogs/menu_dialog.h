#pragma once
// OsdMenuDialog: what every menu of the OSD has in common. A title line, a
// list box under it, the bar of the four colour buttons at the bottom and a
// picture from the skin under all of them; the skin's colours passed down to
// every child. Blue closes the menu; the other colour keys, whether pressed
// on the remote (OSD key events) or clicked on the bar, reach OnColour. Keys
// and clicks that the list box acts on go to it, and a line chosen there
// arrives as OnChoice instead of reaching the controller.
//
// The picture's first stored pixel gives its transparent colour: where the
// skin leaves it (beside its panels and in the video window it keeps open
// on the right), the video shows. Without the picture the title, list and
// bar keep filled backgrounds of their own and the video shows beside the
// list. The list takes the left 63 % so that it stays off that window.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_skin.h"

#include <string>
#include <vector>

namespace telvana::osd {

class OsdColourButtons;
class OsdText;

// The colour command (16 red, 17 green, 19 yellow, 18 blue) of a colour
// key's OSD event (2305..2308); -1 for any other event.
int ColourCommandOfKey(int event);

struct MenuLayout {
    std::string name;       // the dialog's element name
    std::string listName;   // the list box's element name
    std::string background; // skin picture, "OsdIcons\..."
    int titleText = 0;      // text number of the title; 0: none
    int lines = 16;
};

class OsdMenuDialog : public OsdDialog {
public:
    OsdMenuDialog(OsdElement* parent, const OsdSkin& skin, const MenuLayout& layout);

    // Texts are looked up each time the menu opens: the language may have
    // changed since.
    void Show() override;
    int Command(int code) override;
    int CommandParam(int code, int value) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    OsdListBox* List() const { return list_; }
    OsdColourButtons* Buttons() const { return buttons_; }
    OsdText* Title() const { return title_; }

protected:
    // 16 red, 17 green, 19 yellow: what the menu does (blue always closes).
    virtual void OnColour(int) {}
    // A line of the list was chosen.
    virtual void OnChoice(int) {}
    // Events other than keys and clicks; heard whether shown or not, so that
    // a list sent before the menu opens is there when it does.
    virtual void OnData(int, const void*, int) {}
    // The menu's own texts for the current language (the title and the
    // close button's are the base's).
    virtual void UpdateTexts() {}
    // Hides the menu and paints it away.
    void CloseMenu();
    // The list's lines replaced by `items`; the selection kept when it is
    // still inside, else on the first line.
    void FillList(const std::vector<OsdListBox::Item>& items);

private:
    void UseBackground(const std::string& fileName);

    OsdText* title_ = nullptr;
    OsdListBox* list_ = nullptr;
    OsdColourButtons* buttons_ = nullptr;
    int titleText_ = 0;
};

} // namespace telvana::osd
