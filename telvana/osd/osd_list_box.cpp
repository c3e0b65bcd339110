/*
 * Keeps a vector of text items and shows a window of lines_ of them through OsdText children, with
 * a selection index and a first-visible index top_. Key, wheel and click events arriving through
 * OnNotify move the selection or choose an item, and choosing sends a command with the item index.
 * Each draw runs PrepareLines first, which recomputes top_ with ScrollTop and copies texts,
 * colours, clickability and inversion into the lines. The dialog then draws its children, and the
 * box adds timer marks, a selection frame, a scroll bar and arrows with QPainter. Hit tests and
 * LineOf read the lines as the last draw left them.
 */
#include "telvana/osd/osd_list_box.h"

#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

#include <algorithm>
#include <cstring>

namespace telvana::osd {

OsdListBox::OsdListBox(OsdElement* parent, std::string name, int x, int y, int width, int height, int lines,
                       int indent)
    : OsdDialog(parent, std::move(name), x, y, width, height), lines_(std::clamp(lines, 1, kMaxLines)),
      textColour_(parent ? parent->ForegroundColour() : 0xFFFFFF),
      listBackground_(parent ? parent->BackgroundColour() : 0xFFFFFF) {
    // The height is split into lines_ + 2 equal rows: the top row holds the upper mark, the bottom
    // row holds the lower mark, and each line gets one row between them. With 8 lines, row is 10,
    // so the marks sit at 0 and 90 and the lines at 10 to 80.
    const int row = 100 / (lines_ + 2);
    upperMark_ = Add<OsdElement>("Upper Mark", 5, 0, 90, row);
    lowerMark_ = Add<OsdElement>("Lower Mark", 5, row * (lines_ + 1), 90, row);
    for (int k = 0; k < lines_; ++k) {
        // Each line starts 5 past the indent and is 92 - indent wide, so every line ends at 97
        // whatever the indent. PrepareLines replaces the colours set here on every draw.
        OsdText* line = Add<OsdText>("line" + std::to_string(k), indent + 5, (k + 1) * row, 92 - indent, row);
        line->SetAlignment(align::kLine);
        line->SetFontSize(0);
        line->SetBackground(Background::None);
        line->SetForegroundColour(0xFFFFFF);
        line->SetBackgroundColour(0xB46464);
        lineTexts_.push_back(line);
    }
    Show();
}

// A selection inside the kept window leaves t alone. Above it, t moves so the selection sits m
// lines from the bottom: n = 10, m = 2, t = 20, s = 21 gives t = 14 and a window of 14..23. Below
// it, t moves so the selection sits m lines from the top, but not past the end: t = 0, s = 8 gives
// t = 6, or 2 when c = 12. The final max covers c < n, where c - n is negative.
int OsdListBox::ScrollTop(int s, int t, int m, int n, int c) {
    // With no selection the list shows from its first item.
    if (s < 0) return 0;
    if (s < t + m) t = std::max(0, s + m - n + 1);
    if (s > t + n - m - 1) {
        t = s - m;
        if (t + n > c) t = c - n;
    }
    return std::max(0, t);
}

void OsdListBox::AddItem(std::string text, uint32_t flags) { items_.push_back(Item{std::move(text), flags}); }

// The lines are emptied at once so they hold no stale text before the next draw.
void OsdListBox::Clear() {
    items_.clear();
    selection_ = -1;
    top_ = 0;
    for (OsdText* line : lineTexts_) line->SetText({});
}

std::string OsdListBox::SelectedText() const {
    return selection_ >= 0 && selection_ < Count() ? items_[selection_].text : std::string();
}

// Nothing is redrawn here, so the caller has to refresh.
int OsdListBox::SetSelection(int index) {
    if (index < -1 || index >= Count()) return -1;
    selection_ = index;
    return selection_;
}

// An out-of-range index, including -1 when a select key arrives with no selection, does nothing
// and sends nothing.
void OsdListBox::Choose(int index) {
    if (items_.empty() || index < 0 || index >= Count()) return;
    selection_ = index;
    CommandParam(app::cmdi::kOsdListChoice, index);
    Refresh();
}

void OsdListBox::SelectPrevious() {
    if (items_.empty()) return;
    // From the first item or from no selection, the selection wraps to the last item, or stays at
    // 0 with kStopAtEnds.
    if (selection_ <= 0) selection_ = (style_ & list_style::kStopAtEnds) ? 0 : Count() - 1;
    else --selection_;
}

void OsdListBox::SelectNext() {
    if (items_.empty()) return;
    // With no selection, -1 is below Count() - 1, so the first item is selected. At the last item
    // the selection wraps to 0 unless kStopAtEnds holds it.
    if (selection_ >= Count() - 1) selection_ = (style_ & list_style::kStopAtEnds) ? Count() - 1 : 0;
    else ++selection_;
}

// The margin is at most half of the remaining lines so that ScrollTop can always place the
// selection: 5 lines allow 0 to 2, and one line allows only 0.
void OsdListBox::SetMargin(int margin) { margin_ = std::clamp(margin, 0, (lines_ - 1) / 2); }

void OsdListBox::SetListColours(ColourRef text, ColourRef background) {
    textColour_ = text;
    listBackground_ = background;
}

void OsdListBox::SetLineBackground(Background mode) {
    for (OsdText* line : lineTexts_) line->SetBackground(mode);
}

void OsdListBox::SetLineFontSize(int index) {
    for (OsdText* line : lineTexts_) line->SetFontSize(index);
}

void OsdListBox::SetLineAlignment(uint32_t alignment) {
    for (OsdText* line : lineTexts_) line->SetAlignment(alignment);
}

OsdRect OsdListBox::LineOf(int item) const {
    // top_ is the one from the last PrepareLines, so an item scrolled in since then is still
    // reported as outside.
    if (item < top_ || item >= top_ + lines_ || item >= Count()) return {};
    return lineTexts_[item - top_]->Rect();
}

// Every line has the same width, and the constructor makes at least one line, so front() always
// exists.
int OsdListBox::LineWidth() const { return lineTexts_.front()->Rect().width(); }

std::pair<int, int> OsdListBox::VisibleRange() const {
    // With no items and top_ at 0 this gives {0, -1}.
    return {top_, std::min(Count(), top_ + lines_) - 1};
}

int OsdListBox::ItemAtPoint(int x, int y) const {
    // Only lines that PrepareLines marked clickable, those holding an item, can be hit.
    for (int k = 0; k < lines_; ++k)
        if (lineTexts_[k]->Clickable() && lineTexts_[k]->Rect().contains(x, y)) return top_ + k;
    return -1;
}

void OsdListBox::OnClick(int x, int y, bool chooseOnly) {
    // The marks act only when PrepareLines made them clickable, which needs kArrows or an active
    // scroll bar. chooseOnly skips the marks so that only an item can be chosen. A click on a mark
    // moves the selection one step without choosing.
    if (!chooseOnly && upperMark_->Clickable() && upperMark_->Rect().contains(x, y)) {
        SelectPrevious();
        Refresh();
    } else if (!chooseOnly && lowerMark_->Clickable() && lowerMark_->Rect().contains(x, y)) {
        SelectNext();
        Refresh();
    } else if (const int item = ItemAtPoint(x, y); item >= 0) {
        Choose(item);
    }
}

void OsdListBox::OnNotify(uint32_t, int event, const void* data, int size) {
    if (!IsShown()) return;
    // Up to three ints are copied out of the payload, so nothing is read past size, and any
    // missing words stay 0.
    int words[3] = {0, 0, 0};
    if (data && size > 0) std::memcpy(words, data, std::min<size_t>(sizeof words, static_cast<size_t>(size)));
    const bool hasPoint = data && size >= static_cast<int>(2 * sizeof(int));
    switch (event) {
    case app::osd::kUp: SelectPrevious(); break;
    case app::osd::kDown: SelectNext(); break;
    case app::osd::kPageUp:
        // A page is lines_ single steps, so without kStopAtEnds a page may wrap around the ends.
        for (int i = 0; i < lines_; ++i) SelectPrevious();
        break;
    case app::osd::kPageDown:
        for (int i = 0; i < lines_; ++i) SelectNext();
        break;
    case app::osd::kRight:
    // Choose refreshes by itself, so these cases return instead of reaching the Refresh below.
    case app::osd::kSelect: Choose(selection_); return;
    case app::evt::kOsdClick:
        // OnClick refreshes when it moves or chooses, so a click on nothing redraws nothing.
        if (hasPoint) OnClick(words[0], words[1], false);
        return;
    case app::evt::kOsdChoosePoint:
        if (hasPoint) OnClick(words[0], words[1], true);
        return;
    case app::evt::kOsdWheel:
        // The wheel needs a third int, its delta: a positive delta moves up, and zero or negative
        // moves down.
        if (!data || size < static_cast<int>(3 * sizeof(int))) return;
        if (words[2] > 0) SelectPrevious();
        else SelectNext();
        break;
    // Events the list does not handle cause no redraw.
    default: return;
    }
    Refresh();
}

// ---------------------------------------------------------------- drawing

void OsdListBox::PrepareLines() {
    // top_ is fixed here, at draw time, and not when the selection moves.
    top_ = ScrollTop(selection_, top_, margin_, lines_, Count());
    const bool invert = style_ & list_style::kInvertSelection;
    for (int k = 0; k < lines_; ++k) {
        OsdText* line = lineTexts_[k];
        const int item = top_ + k;
        // Lines past the last item get empty text and stop taking clicks.
        const bool present = item < Count();
        line->SetClickable(present);
        line->SetText(present ? items_[item].text : std::string());
        const ColourRef colour =
            present && (items_[item].flags & item_flag::kMarkedText) ? markedColour_ : textColour_;
        line->SetForegroundColour(colour);
        line->SetBackgroundColour(listBackground_);
        // Inversion is a bit in the line's alignment, set or cleared so that the other alignment
        // bits survive.
        const bool selected = present && invert && item == selection_;
        line->SetAlignment(selected ? (line->Alignment() | align::kInverted) : (line->Alignment() & ~align::kInverted));
    }
    // The marks take clicks under the same condition that makes DrawScrollBar draw arrows.
    const bool marksClickable = (style_ & list_style::kArrows) || Scrolling();
    upperMark_->SetClickable(marksClickable);
    lowerMark_->SetClickable(marksClickable);
}

void OsdListBox::Draw(QPainter& painter) {
    // A hidden box with an erase pending still draws, so the dialog can paint over its old area.
    if (!IsShown() && !IsErasePending()) return;
    PrepareLines();
    OsdDialog::Draw(painter);
    // When Hidden() reports true, only the dialog's own drawing is done.
    if (Hidden()) return;
    // save and restore keep the antialiasing, pen and brush set below from reaching the rest of
    // the tree's drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    DrawItemMarks(painter);
    if (style_ & list_style::kSelectionFrame) DrawSelectionFrame(painter);
    DrawScrollBar(painter);
    painter.restore();
}

void OsdListBox::DrawItemMarks(QPainter& painter) {
    constexpr uint32_t kMarks = item_flag::kWholeEventTimer | item_flag::kTimerStarts | item_flag::kTimerEnds |
                                item_flag::kRunning;
    // Only lines holding an item are checked, and items without any mark flag are skipped.
    for (int k = 0; k < lines_ && top_ + k < Count(); ++k) {
        const uint32_t flags = items_[top_ + k].flags;
        if (!(flags & kMarks)) continue;
        const OsdRect& line = lineTexts_[k]->Rect();
        const int diameter = std::min(line.left - upperMark_->Rect().left, line.height() * 3 / 4);
        if (diameter <= 0) continue;
        const QRect circle(upperMark_->Rect().left + diameter / 4, line.top + (line.height() - diameter) / 2,
                           diameter, diameter);
        // Any of the three timer flags gives a blue circle, and a running item without one gives a
        // green circle.
        const bool timer = flags & (item_flag::kWholeEventTimer | item_flag::kTimerStarts | item_flag::kTimerEnds);
        const QColor colour = toQColor(timer ? 0x0000FF : 0x00FF00);
        painter.setPen(QPen(colour, 2, Qt::DotLine));
        painter.setBrush(colour);
        painter.drawEllipse(circle);
        // A timer that only starts or only ends within the event keeps half a circle.
        if (flags & item_flag::kTimerStarts)
            painter.fillRect(QRect(circle.left() - 1, circle.top() - 1, circle.width() + 2, circle.height() / 2 + 1),
                             toQColor(listBackground_));
        else if (flags & item_flag::kTimerEnds)
            painter.fillRect(QRect(circle.left() - 1, circle.center().y() + 1, circle.width() + 2,
                                   circle.height() / 2 + 1),
                             toQColor(listBackground_));
    }
}

void OsdListBox::DrawSelectionFrame(QPainter& painter) {
    // The frame is drawn only when the selection is inside the window and names an item.
    if (selection_ < top_ || selection_ >= top_ + lines_ || selection_ >= Count()) return;
    const OsdRect& line = lineTexts_[selection_ - top_]->Rect();
    const OsdRect& mark = upperMark_->Rect();
    painter.setPen(QPen(toQColor(selectionFrameColour_), 1));
    painter.setBrush(Qt::NoBrush);
    // The frame runs from 6 pixels left of the upper mark to the mark's right edge and covers the
    // selected line's height.
    painter.drawRoundedRect(QRect(mark.left - 6, line.top, mark.right - (mark.left - 6) - 1, line.height() - 1), 6, 6);
}

void OsdListBox::DrawScrollBar(QPainter& painter) {
    const bool withBar = Scrolling();
    const OsdRect& upper = upperMark_->Rect();
    const OsdRect& lower = lowerMark_->Rect();
    // The track lies in the gap between the lines' right edge and the box's right edge, inset by
    // an eighth of the gap on each side. It spans from the upper mark's bottom to the lower mark's
    // top.
    const int linesRight = lineTexts_.empty() ? upper.right : lineTexts_.front()->Rect().right;
    const int gap = Rect().right - linesRight;
    const QRect track(linesRight + gap / 8, upper.bottom, gap - 2 * (gap / 8), lower.top - upper.bottom);
    // A track of 4 pixels or less either way, or an empty list, gets no bar, but arrows can still
    // be drawn below.
    if (withBar && track.width() > 4 && track.height() > 4 && Count() > 0) {
        const QColor colour = toQColor(scrollColour_);
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track, 6, 6);
        const int height = track.height();
        // The thumb covers the window's share of the track: a track 200 high with 50 items, top_
        // 10 and 10 lines puts it from 40 to 80 below the track's top. The products are done in 64
        // bits, and the thumb keeps at least 2 pixels from each end.
        const int thumbTop = track.top() + std::max<int>(2, static_cast<int64_t>(height) * top_ / Count());
        const int thumbBottom = std::min<int>(track.bottom() - 2,
                                              track.top() + static_cast<int64_t>(height) * (top_ + lines_) / Count());
        if (thumbBottom > thumbTop) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawRoundedRect(QRect(track.left() + 2, thumbTop, track.width() - 4, thumbBottom - thumbTop), 3, 3);
        }
    }
    // Arrows come with kArrows or with an active bar, the same condition that makes the marks
    // clickable.
    if ((style_ & list_style::kArrows) || withBar) DrawArrows(painter, withBar, track);
}

void OsdListBox::DrawArrows(QPainter& painter, bool withBar, const QRect& track) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(scrollColour_));
    if (withBar) {
        // With a bar, the arrows sit just beyond the track's ends, each as tall as two thirds of
        // the track width.
        const int middle = track.left() + track.width() / 2, rise = track.width() * 2 / 3;
        const int up = track.top() - 2, down = track.bottom() + 1;
        const QPoint upward[3] = {{track.left() + 3, up}, {track.right() - 3, up}, {middle, up - rise}};
        const QPoint downward[3] = {{track.left() + 3, down}, {track.right() - 3, down}, {middle, down + rise}};
        painter.drawPolygon(upward, 3);
        painter.drawPolygon(downward, 3);
        return;
    }
    // Without a bar, each mark holds a triangle a quarter of its width wide that spans its middle
    // half of height. The upper and lower marks are told apart by comparing addresses with
    // upperMark_->Rect(); the upper one points up and the lower one down.
    for (const OsdRect* mark : {&upperMark_->Rect(), &lowerMark_->Rect()}) {
        const int middle = mark->left + mark->width() / 2, half = mark->width() / 8;
        const int tip = mark == &upperMark_->Rect() ? mark->top + mark->height() / 4 : mark->bottom - mark->height() / 4;
        const int base = mark == &upperMark_->Rect() ? mark->bottom - mark->height() / 4 : mark->top + mark->height() / 4;
        const QPoint triangle[3] = {{middle - half, base}, {middle + half, base}, {middle, tip}};
        painter.drawPolygon(triangle, 3);
    }
}

} // namespace telvana::osd
