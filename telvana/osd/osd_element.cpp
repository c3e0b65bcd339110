/*
 * Implements the element tree: placement in percent of the parent, child ownership in fixed slots,
 * and drawing in the order background, frame, content, children. Draw places an element before it
 * checks whether the element is hidden, and each element's rectangle comes from its parent's
 * rectangle after the parent is placed. Commands and refreshes climb parent by parent. The root is
 * found by walking up from an element and casting the top element to the manager, which supplies
 * the colour key and the fonts.
 */
#include "telvana/osd/osd_element.h"

#include "telvana/osd/osd_manager.h"

#include <QImage>

namespace telvana::osd {

OsdRect PlaceInPercent(const OsdRect& parent, int x, int y, int width, int height) {
    const int pw = parent.width(), ph = parent.height();
    OsdRect rect;
    // Integer percent of the parent, offset by the parent's corner: a parent 800 pixels wide with
    // x 25 and width 50 gives left 200 and right 600 relative to the parent's left edge.
    rect.left = parent.left + x * pw / 100;
    rect.top = parent.top + y * ph / 100;
    rect.right = rect.left + width * pw / 100;
    rect.bottom = rect.top + height * ph / 100;
    return rect;
}

QImage CheckerboardTile(ColourRef key, ColourRef colour) {
    QImage tile(8, 8, QImage::Format_RGB32);
    const QRgb keyPixel = toQColor(key).rgb(), colourPixel = toQColor(colour).rgb();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile.setPixel(x, y, (x & 1) == (y & 1) ? keyPixel : colourPixel);
    return tile;
}

OsdElement::OsdElement(std::string name) : name_(std::move(name)) {}

OsdElement::OsdElement(OsdElement* parent, std::string name, int x, int y, int width, int height)
    : parent_(parent), name_(std::move(name)), x_(x), y_(y), width_(width), height_(height) {
    // The font size is copied once, at construction; later changes to the parent do not reach
    // existing children.
    if (parent_) fontSize_ = parent_->fontSize_;
}

OsdElement::~OsdElement() = default;

bool OsdElement::Adopt(std::unique_ptr<OsdElement> child) {
    // The first empty slot wins; when all slots are full, the child is destroyed on return and Add
    // yields null.
    for (auto& slot : children_) {
        if (slot) continue;
        slot = std::move(child);
        return true;
    }
    return false;
}

void OsdElement::MoveToBottom(OsdElement* child) {
    for (size_t slot = 0; slot < children_.size(); ++slot) {
        if (children_[slot].get() != child) continue;
        std::unique_ptr<OsdElement> moved = std::move(children_[slot]);
        // Slots below the child move up by one, so their order is kept; for a child in slot 3,
        // slots 0, 1 and 2 move to 1, 2 and 3. A child that is not found leaves the slots
        // unchanged.
        for (size_t i = slot; i > 0; --i) children_[i] = std::move(children_[i - 1]);
        children_[0] = std::move(moved);
        return;
    }
}

OsdElement* OsdElement::Find(const std::string& name) {
    // The search is depth first: the element itself, then each child's subtree in slot order, so
    // the first match wins.
    if (name_ == name) return this;
    for (auto& child : children_)
        if (child)
            if (OsdElement* found = child->Find(name)) return found;
    return nullptr;
}

OsdManager* OsdElement::Root() {
    OsdElement* top = this;
    while (top->parent_) top = top->parent_;
    // A top element that is not a manager gives null, and then the colour key is 0 and the font is
    // the default.
    return dynamic_cast<OsdManager*>(top);
}

ColourRef OsdElement::ColourKey() {
    OsdManager* root = Root();
    return root ? root->Key() : 0;
}

const QFont& OsdElement::Font(int index) {
    // The static fallback keeps the returned reference valid when there is no root.
    static const QFont fallback;
    OsdManager* root = Root();
    return root ? root->RootFont(index) : fallback;
}

// The rectangle changes only at the next Place, that is, during the next Draw.
void OsdElement::SetPosition(int x, int y, int width, int height) {
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
}

void OsdElement::SetColoursDeep(ColourRef foreground, ColourRef background) {
    foregroundColour_ = foreground;
    backgroundColour_ = background;
    for (auto& child : children_)
        if (child) child->SetColoursDeep(foreground, background);
}

void OsdElement::Place() {
    // The root has no parent and keeps the rectangle given through SetRect.
    if (parent_) rect_ = PlaceInPercent(parent_->rect_, x_, y_, width_, height_);
}

void OsdElement::Draw(QPainter& painter) {
    // A hidden element is still placed, but its children are not, because drawing stops before
    // them.
    Place();
    if (hidden_) return;
    DrawBackground(painter);
    DrawFrame(painter);
    DrawContent(painter);
    DrawChildren(painter);
}

void OsdElement::DrawBackground(QPainter& painter) {
    const QRect area = rect_.toQRect();
    switch (background_) {
    case Background::None: break;
    case Background::Fill: painter.fillRect(area, toQColor(backgroundColour_)); break;
    case Background::Checkerboard: {
        // The tile is anchored at the bitmap's origin, so neighbouring
        // elements keep one pattern.
        QBrush brush(CheckerboardTile(ColourKey(), backgroundColour_));
        painter.save();
        painter.setBrushOrigin(0, 0);
        painter.fillRect(area, brush);
        painter.restore();
        break;
    }
    case Background::ColourKey: painter.fillRect(area, toQColor(ColourKey())); break;
    }
}

void OsdElement::DrawFrame(QPainter& painter) {
    if (!frame_ || rect_.width() <= 0 || rect_.height() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(toQColor(frameColour_), 1));
    painter.setBrush(Qt::NoBrush);
    // Width and height minus 1 keep the 1-pixel outline inside the element's rectangle.
    painter.drawRect(QRect(rect_.left, rect_.top, rect_.width() - 1, rect_.height() - 1));
    painter.restore();
}

void OsdElement::DrawChildren(QPainter& painter) {
    for (auto& child : children_)
        if (child) child->Draw(painter);
}

// Each call without a parent gives -1.
int OsdElement::Command(int code) { return parent_ ? parent_->Command(code) : -1; }
int OsdElement::CommandParam(int code, int value) { return parent_ ? parent_->CommandParam(code, value) : -1; }
int OsdElement::CommandData(int code, void* data, int size) {
    return parent_ ? parent_->CommandData(code, data, size) : -1;
}

void OsdElement::Refresh() {
    if (parent_) parent_->Refresh();
}

void OsdElement::OnNotify(uint32_t, int, const void*, int) {}

OsdElement* OsdElement::HitTest(int x, int y) {
    // A hidden element hides its whole subtree from clicks.
    if (hidden_) return nullptr;
    // Children are asked in slot order, so where children overlap, the lowest slot, which is drawn
    // underneath, is hit first.
    for (auto& child : children_)
        if (child)
            if (OsdElement* hit = child->HitTest(x, y)) return hit;
    // The right and bottom edges are excluded, as in OsdRect::contains.
    return clickable_ && rect_.contains(x, y) ? this : nullptr;
}

} // namespace telvana::osd
