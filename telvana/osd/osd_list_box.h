#pragma once
// OsdListBox: a list of text items shown a window of n lines at a time,
// with a selection the keys and the mouse move. The window follows the
// selection a page at a time (ScrollTop). Item texts come from broadcasts
// and users and are kept as std::string.
//
// A list box is a dialog of its own (shown, hidden, given a background like
// one); it is shown when made. Its owner passes it the key and mouse events
// it should act on through OnNotify.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace telvana::osd {

class OsdText;

namespace list_style {
inline constexpr uint32_t kArrows = 0x1;
inline constexpr uint32_t kStopAtEnds = 0x4;
inline constexpr uint32_t kScrollBar = 0x8;
inline constexpr uint32_t kInvertSelection = 0x10;
inline constexpr uint32_t kSelectionFrame = 0x20;
} // namespace list_style

namespace item_flag {
inline constexpr uint32_t kWholeEventTimer = 0x1;
inline constexpr uint32_t kTimerStarts = 0x2;
inline constexpr uint32_t kTimerEnds = 0x4;
inline constexpr uint32_t kRunning = 0x10;
inline constexpr uint32_t kMarkedText = 0x10000;
} // namespace item_flag

class OsdListBox : public OsdDialog {
public:
    static constexpr int kMaxLines = 32;

    struct Item {
        std::string text; // UTF-8
        uint32_t flags = 0;
    };

    // `lines` (1..32) lines, each indented by `indent` percent.
    OsdListBox(OsdElement* parent, std::string name, int x, int y, int width, int height, int lines, int indent);

    void Draw(QPainter& painter) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    void AddItem(std::string text, uint32_t flags = 0);
    // No items, no selection, the window at the top, every line emptied.
    void Clear();
    int Selection() const { return selection_; }
    std::string SelectedText() const;
    // -1 clears the selection; any other index must name an item. Returns
    // the new selection, or -1 (and nothing changes) for an index refused.
    int SetSelection(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    const Item& ItemAt(int index) const { return items_.at(index); }
    // Selects the item and tells the parent (command 56 with the index).
    void Choose(int index);
    void SelectPrevious();
    void SelectNext();
    void SetStyle(uint32_t style) { style_ = style; }
    // 0 .. (lines - 1) / 2 lines kept visible around the selection.
    void SetMargin(int margin);
    void SetListColours(ColourRef text, ColourRef background);
    void SetScrollColour(ColourRef colour) { scrollColour_ = colour; }
    void SetSelectionFrameColour(ColourRef colour) { selectionFrameColour_ = colour; }
    void SetMarkedTextColour(ColourRef colour) { markedColour_ = colour; }
    // The same for every line.
    void SetLineBackground(Background mode);
    void SetLineFontSize(int index);
    void SetLineAlignment(uint32_t alignment);
    int Lines() const { return lines_; }
    // Where the line showing `item` is (as of the last draw): its rectangle,
    // or an empty one when the item is not in the window.
    OsdRect LineOf(int item) const;
    // The width a line's text may take (as of the last draw).
    int LineWidth() const;
    // First and last item index shown (last = first - 1 when empty).
    std::pair<int, int> VisibleRange() const;
    int FirstVisible() const { return top_; }
    // The item under a point, -1 when no line with an item is there (as of
    // the last draw).
    int ItemAtPoint(int x, int y) const;

    // The first visible item for selection s, previous first item t, margin
    // m, n lines and c items: the window moves only when the selection
    // leaves it, and then by a page.
    static int ScrollTop(int s, int t, int m, int n, int c);

private:
    void PrepareLines();
    void DrawItemMarks(QPainter& painter);
    void DrawScrollBar(QPainter& painter);
    void DrawSelectionFrame(QPainter& painter);
    void DrawArrows(QPainter& painter, bool withBar, const QRect& track);
    bool Scrolling() const { return (style_ & list_style::kScrollBar) && Count() > lines_; }
    void OnClick(int x, int y, bool chooseOnly);

    int lines_;
    OsdElement* upperMark_ = nullptr;
    OsdElement* lowerMark_ = nullptr;
    std::vector<OsdText*> lineTexts_;
    std::vector<Item> items_;
    int selection_ = -1;
    int top_ = 0;
    int margin_ = 0;
    uint32_t style_ = 0x21;
    ColourRef textColour_;
    ColourRef listBackground_;
    ColourRef markedColour_ = 0x0000FF;
    ColourRef scrollColour_ = 0xFFFFFF;
    ColourRef selectionFrameColour_ = 0xFFFFFF;
};

} // namespace telvana::osd
