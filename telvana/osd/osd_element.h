#pragma once
// OsdElement: one node of the retained tree the OSD is drawn from. Every
// element is placed in percent of its parent's rectangle, so the whole tree
// follows the viewer's size; the root (OsdManager) sets its own rectangle
// in pixels and owns what all elements draw with (painter target, fonts,
// colour key).
//
// Ownership: a parent owns its children (up to 64, drawn in slot order);
// children are made with Add<T>(), which puts them in the first free slot.
// Commands travel up the tree to the root, which hands them to the
// controller; a dialog may intercept them on the way.
//
// Threads: the user-interface thread only.
#include <QColor>
#include <QFont>
#include <QPainter>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace telvana::osd {

class OsdManager;

struct OsdRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    QRect toQRect() const { return QRect(left, top, width(), height()); }
    bool operator==(const OsdRect&) const = default;
};

// Colours are kept as the settings store gives them: red in the low byte.
using ColourRef = uint32_t;
inline QColor toQColor(ColourRef colour) {
    return QColor(int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16 & 0xFF));
}

enum class Background { None = 0, Fill = 1, Checkerboard = 2, ColourKey = 3 };

// Bits of the text alignment word.
namespace align {
inline constexpr uint32_t kCentreHorizontally = 0x2;
inline constexpr uint32_t kCentreVertically = 0x20;
inline constexpr uint32_t kInverted = 0x100;
inline constexpr uint32_t kTitle = 0x22; // 34
inline constexpr uint32_t kLine = 0x21;  // 33
} // namespace align

class OsdElement {
public:
    static constexpr int kChildSlots = 64;

    // Position in percent (0..100) of the parent's rectangle. The font size
    // index is inherited from the parent (the root's is 1).
    OsdElement(OsdElement* parent, std::string name, int x, int y, int width, int height);
    virtual ~OsdElement();
    OsdElement(const OsdElement&) = delete;
    OsdElement& operator=(const OsdElement&) = delete;

    // The virtual operations, in the order the dialogs build on.
    virtual void Draw(QPainter& painter);
    virtual int Command(int code);
    virtual int CommandParam(int code, int value);
    virtual int CommandData(int code, void* data, int size);
    virtual void Refresh();
    virtual void OnNotify(uint32_t flags, int event, const void* data, int size);
    virtual OsdElement* HitTest(int x, int y);

    // A child of type T in the first free slot; null when all 64 are taken.
    template <class T, class... Args>
    T* Add(Args&&... args) {
        auto child = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = child.get();
        return Adopt(std::move(child)) ? raw : nullptr;
    }
    // Moves a child to slot 0 (drawn first, under all others).
    void MoveToBottom(OsdElement* child);
    OsdElement* Child(int slot) const { return children_.at(slot).get(); }
    OsdElement* Find(const std::string& name);

    const std::string& Name() const { return name_; }
    OsdElement* Parent() const { return parent_; }
    OsdManager* Root();
    const OsdRect& Rect() const { return rect_; }

    void SetPosition(int x, int y, int width, int height);
    void SetHidden(bool hidden) { hidden_ = hidden; }
    bool Hidden() const { return hidden_; }
    void SetClickable(bool clickable) { clickable_ = clickable; }
    bool Clickable() const { return clickable_; }
    void SetBackground(Background mode) { background_ = mode; }
    Background BackgroundMode() const { return background_; }
    void SetBackgroundColour(ColourRef colour) { backgroundColour_ = colour; }
    ColourRef BackgroundColour() const { return backgroundColour_; }
    void SetForegroundColour(ColourRef colour) { foregroundColour_ = colour; }
    ColourRef ForegroundColour() const { return foregroundColour_; }
    void SetFrame(bool on, ColourRef colour = 0xFFFFFF) {
        frame_ = on;
        frameColour_ = colour;
    }
    void SetFontSize(int index) { fontSize_ = index < 0 ? 0 : index > 2 ? 2 : index; }
    int FontSize() const { return fontSize_; }
    void SetAlignment(uint32_t alignment) { alignment_ = alignment; }
    uint32_t Alignment() const { return alignment_; }
    // Gives this element's and every descendant's colours at once.
    void SetColoursDeep(ColourRef foreground, ColourRef background);

    // The colour key the root drew with; 0 without a root.
    ColourRef ColourKey();
    const QFont& Font(int index);

protected:
    // For the root only: it has no parent to be placed in.
    explicit OsdElement(std::string name);
    void SetRect(const OsdRect& rect) { rect_ = rect; }
    // Steps of Draw, for elements that draw more than the base.
    void Place();
    void DrawBackground(QPainter& painter);
    void DrawFrame(QPainter& painter);
    void DrawChildren(QPainter& painter);
    // What an element draws between its frame and its children.
    virtual void DrawContent(QPainter&) {}

private:
    bool Adopt(std::unique_ptr<OsdElement> child);

    OsdElement* parent_ = nullptr;
    std::string name_;
    std::array<std::unique_ptr<OsdElement>, kChildSlots> children_;
    int x_ = 0, y_ = 0, width_ = 100, height_ = 100; // percent of the parent
    OsdRect rect_;
    bool hidden_ = false;
    bool clickable_ = false;
    Background background_ = Background::None;
    ColourRef backgroundColour_ = 0xFFFFFF;
    ColourRef foregroundColour_ = 0xFFFFFF;
    ColourRef frameColour_ = 0xFFFFFF;
    bool frame_ = false;
    int fontSize_ = 1;
    uint32_t alignment_ = align::kTitle;
};

// The rectangle of a child at x, y, width, height percent of `parent`.
OsdRect PlaceInPercent(const OsdRect& parent, int x, int y, int width, int height);

// The 8 x 8 tile of a checkerboard background: the key where column and
// row have the same parity, the colour elsewhere (0x00RRGGBB pixels).
QImage CheckerboardTile(ColourRef key, ColourRef colour);

} // namespace telvana::osd
