/*
 * Draws the common controls: single-line texts, skin pictures, progress bars and a strip of four
 * colour buttons. Pictures are read from the folder the root manager reports, converted from the
 * loaded DIB into a 32-bit image, and stretched over the element each time it is drawn. The
 * colour-button strip builds its four ball pictures and labels as children in its constructor. A
 * click event is hit-tested against each ball, and every ball under the point sends its colour
 * command up the tree.
 */
#include "telvana/osd/osd_controls.h"

#include "telvana/osd/osd_manager.h"
#include "telvana/src/commands.h"
#include "utilon/bitmap.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <cstring>

namespace telvana::osd {
namespace {

// A skin picture as 32-bit pixels; null for a missing file or a depth
// other than 24 or 32 bits.
QImage LoadSkinPicture(const std::string& path) {
    // A failed load returns a null image, and Loaded then reports false.
    DIB* dib = LoadDIB(path.c_str());
    if (!dib) return {};
    QImage picture;
    if (dib->biBitCount == 24 || dib->biBitCount == 32) {
        picture = QImage(dib->biWidth, dib->biHeight, QImage::Format_RGB32);
        for (int y = 0; y < dib->biHeight; ++y)
            for (int x = 0; x < dib->biWidth; ++x)
                picture.setPixel(x, y, 0xFF000000u | GetDIBPixel(dib, x, y, nullptr, nullptr, nullptr));
    }
    // The DIB is freed on both paths, including an unsupported depth, where the returned image
    // stays null.
    FreeDIB(&dib);
    return picture;
}

// Fonts exist only with a GUI application; a headless controller (its
// tests) composes without texts.
bool TextCanBeDrawn() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

} // namespace

// ---------------------------------------------------------------- text

OsdText::OsdText(OsdElement* parent, std::string name, int x, int y, int width, int height, std::string text)
    : OsdElement(parent, std::move(name), x, y, width, height), text_(std::move(text)) {}

void OsdText::DrawContent(QPainter& painter) {
    const QRect area = Rect().toQRect();
    if (area.isEmpty()) return;
    // An inverted text fills its area with the foreground colour and writes in the background
    // colour.
    const bool inverted = Alignment() & align::kInverted;
    if (inverted) painter.fillRect(area, toQColor(ForegroundColour()));
    // The inverted fill is drawn even when there is no text, or when fonts are unavailable.
    if (text_.empty() || !TextCanBeDrawn()) return;
    painter.save();
    painter.setClipRect(area);
    QFont font = Font(FontSize());
    // A line lower than the font (a long list in a small box) gets a font
    // that fits it rather than showing the tops of its letters.
    if (const int fontHeight = QFontMetrics(font).height(); fontHeight > area.height() && font.pixelSize() > 0)
        font.setPixelSize(std::max(1, font.pixelSize() * area.height() / fontHeight));
    painter.setFont(font);
    painter.setPen(toQColor(inverted ? BackgroundColour() : ForegroundColour()));
    int flags = Qt::TextSingleLine;
    flags |= Alignment() & align::kCentreHorizontally ? Qt::AlignHCenter : Qt::AlignLeft;
    flags |= Alignment() & align::kCentreVertically ? Qt::AlignVCenter : Qt::AlignTop;
    // Text that is too wide ends in an ellipsis at the right, because one line never wraps.
    const QString text =
        painter.fontMetrics().elidedText(QString::fromStdString(text_), Qt::ElideRight, area.width());
    painter.drawText(area, flags, text);
    painter.restore();
}

// ---------------------------------------------------------------- picture

OsdPicture::OsdPicture(OsdElement* parent, std::string name, int x, int y, int width, int height,
                       std::string fileName)
    : OsdElement(parent, std::move(name), x, y, width, height) {
    SetBackground(Background::None);
    if (!fileName.empty()) Load(fileName);
}

void OsdPicture::Load(const std::string& fileName) {
    std::string relative = fileName;
    // Backslashes become slashes so that names written with either separator build the same path.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Skin file names never climb out of the skin's folder.
    if (relative.find("..") != std::string::npos) return;
    OsdManager* root = Root();
    // On any early return the previous picture is kept, not cleared.
    if (!root || root->SkinFolder().empty()) return;
    picture_ = LoadSkinPicture(root->SkinFolder() + "/" + relative);
}

void OsdPicture::DrawContent(QPainter& painter) {
    const QRect area = Rect().toQRect();
    if (area.isEmpty()) return;
    if (picture_.isNull()) {
        if (!hasStandIn_) return;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(standIn_));
        const int side = std::min(area.width(), area.height());
        // The circle is centred on the shorter side; a 40 x 20 area gives a 20-pixel circle offset
        // 10 pixels from the left.
        painter.drawEllipse(QRect(area.left() + (area.width() - side) / 2, area.top() + (area.height() - side) / 2,
                                  side, side));
        painter.restore();
        return;
    }
    QImage shown = picture_;
    if (transparent_) {
        // The first stored pixel of a bottom-up file is the bottom-left one.
        shown = picture_.convertToFormat(QImage::Format_ARGB32);
        // Pixels that exactly match this colour become fully transparent (value 0); the conversion
        // runs again on every draw.
        const QRgb clear = picture_.pixel(0, picture_.height() - 1);
        for (int y = 0; y < shown.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(shown.scanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                if (row[x] == clear) row[x] = 0;
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, shown);
    painter.restore();
}

// ---------------------------------------------------------------- progress bar

OsdProgressBar::OsdProgressBar(OsdElement* parent, std::string name, int x, int y, int width, int height)
    : OsdElement(parent, std::move(name), x, y, width, height) {}

int OsdProgressBar::BarWidth(int minimum, int maximum, int value, int innerWidth) {
    // An empty range or a zero-width frame gives no bar, which also avoids dividing by zero below.
    if (maximum == minimum || innerWidth <= 0) return 0;
    // Taking the smaller and larger bound accepts a reversed range; for 0..100 with innerWidth 92,
    // value 50 gives 46, and value 150 is held to 100 and gives 92.
    const int64_t low = std::min(minimum, maximum), high = std::max(minimum, maximum);
    const int64_t held = std::clamp<int64_t>(value, low, high);
    // 64 bits: a range near the int limits must not overflow the product.
    const int64_t width = (held - low) * innerWidth / (high - low);
    return static_cast<int>(std::clamp<int64_t>(width, 0, innerWidth));
}

void OsdProgressBar::DrawContent(QPainter& painter) {
    const OsdRect& r = Rect();
    if (r.width() <= 0 || r.height() <= 0) return;
    painter.fillRect(r.toQRect(), toQColor(ForegroundColour()));
    // The frame is filled in the foreground colour, and the bar sits 4 pixels inside it on every
    // side in the background colour.
    const int innerWidth = r.width() - 8, innerHeight = r.height() - 8;
    const int bar = BarWidth(minimum_, maximum_, value_, innerWidth);
    if (bar <= 0 || innerHeight <= 0) return;
    painter.fillRect(QRect(r.left + 4, r.top + 4, bar, innerHeight), toQColor(BackgroundColour()));
}

// ---------------------------------------------------------------- colour buttons

namespace {
struct Ball {
    const char* file;
    ColourRef colour;
    int x;
};
// The x values are percent positions of each ball inside the strip, one ball per quarter.
constexpr Ball kBalls[4] = {
    {"OsdIcons\\red_ball.bmp", 0x0000FF, 11},
    {"OsdIcons\\green_ball.bmp", 0x00FF00, 36},
    {"OsdIcons\\yellow_ball.bmp", 0x00FFFF, 61},
    {"OsdIcons\\blue_ball.bmp", 0xFF0000, 86},
};
} // namespace

OsdColourButtons::OsdColourButtons(OsdElement* parent, std::string name, int x, int y, int width, int height)
    : OsdElement(parent, std::move(name), x, y, width, height) {
    for (int i = 0; i < 4; ++i) {
        // Each ball is 4 percent wide and 40 percent high at 24 percent down; clickable, so
        // HitTest can return it.
        balls_[i] = Add<OsdPicture>("Colour Ball", kBalls[i].x, 24, 4, 40, kBalls[i].file);
        balls_[i]->SetTransparent(true);
        balls_[i]->SetStandIn(kBalls[i].colour);
        balls_[i]->SetClickable(true);
        // Each label spans its own quarter of the strip below the balls.
        labels_[i] = Add<OsdText>("Colour Label", i * 25, 59, 25, 40);
        labels_[i]->SetAlignment(align::kTitle);
        labels_[i]->SetFontSize(0);
    }
}

int OsdColourButtons::CommandOf(int button) {
    static constexpr int kCommands[4] = {app::cmd::kRed, app::cmd::kGreen, app::cmd::kYellow, app::cmd::kBlue};
    // Any button outside 0..3 gives -1.
    return button >= 0 && button < 4 ? kCommands[button] : -1;
}

void OsdColourButtons::SetLabel(int button, std::string text) {
    if (button >= 0 && button < 4) labels_[button]->SetText(std::move(text));
}

const std::string& OsdColourButtons::Label(int button) const {
    // The static empty string keeps the returned reference valid for a button out of range.
    static const std::string none;
    return button >= 0 && button < 4 ? labels_[button]->Text() : none;
}

void OsdColourButtons::OnNotify(uint32_t, int event, const void* data, int size) {
    // Clicks are ignored while the strip is hidden or when the payload is shorter than two ints
    // (x, y).
    if ((event != app::evt::kOsdClick && event != app::evt::kOsdChoosePoint) || Hidden() || !data ||
        size < static_cast<int>(2 * sizeof(int)))
        return;
    int point[2];
    // Copying the point out avoids relying on how the payload is aligned.
    std::memcpy(point, data, sizeof point);
    for (int i = 0; i < 4; ++i)
        if (balls_[i]->HitTest(point[0], point[1]) == balls_[i]) Command(CommandOf(i));
}

} // namespace telvana::osd
