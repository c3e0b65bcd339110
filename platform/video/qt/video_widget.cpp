/*
 * Shows decoded pictures and the OSD in a Qt widget. presentFrame, paintOsd and placeOsd may run
 * on other threads: each updates state under mutex_ and then asks the GUI thread to repaint, and
 * paintEvent reads that state under the same lock. The OSD is turned into an alpha image once per
 * painting, and paintEvent draws black, then the picture fitted by its aspect, then the OSD on
 * top.
 */
#include "platform/video/qt/video_widget.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <cstring>

namespace telvana::video {

QImage toQImage(const Rgb32Image& image, QImage::Format format) {
    if (image.empty()) return {};
    QImage result(image.width, image.height, format);
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(result.scanLine(y), image.pixels.data() + size_t(y) * size_t(image.width),
                    size_t(image.width) * 4);
    return result;
}

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel is drawn in paintEvent; Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    // width_ and height_ mirror the widget size so outputSize() reads plain members; resizeEvent
    // keeps them current.
    width_ = width();
    height_ = height();
}

void VideoWidget::presentFrame(const Yuy2Frame& frame) {
    if (!frame.complete()) return;
    uint32_t ax = 0, ay = 0;
    visibleAspect(frame, &ax, &ay);
    {
        std::lock_guard lock(mutex_);
        // Converted in place under the lock: paintEvent reads the same
        // buffer, and no picture-sized allocation happens per frame.
        if (!yuy2ToRgb32(frame, picture_, scratch_)) return;
        aspectX_ = ax;
        aspectY_ = ay;
        ++frames_;
    }
    requestRepaint();
}

void VideoWidget::clearFrame() {
    {
        std::lock_guard lock(mutex_);
        // A zero-sized picture makes paintEvent draw only black and the OSD.
        picture_.reshape(0, 0);
    }
    requestRepaint();
}

Size VideoWidget::outputSize() const { return {width_, height_}; }

void VideoWidget::paintOsd(std::shared_ptr<const OsdPainting> painting) {
    // The conversion runs before the lock is taken, so paintEvent is not held up by it; a null
    // painting clears the OSD image.
    QImage image = painting ? toQImage(keyToTransparent(*painting), QImage::Format_ARGB32) : QImage();
    {
        std::lock_guard lock(mutex_);
        painting_ = std::move(painting);
        osdImage_ = std::move(image);
    }
    requestRepaint();
}

void VideoWidget::placeOsd(const OsdPlacement& placement) {
    {
        std::lock_guard lock(mutex_);
        placement_ = placement;
    }
    requestRepaint();
}

uint64_t VideoWidget::framesPresented() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void VideoWidget::requestRepaint() {
    // update() belongs to the GUI thread; a queued call also coalesces
    // bursts of frames into one paint.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
    width_ = event->size().width();
    height_ = event->size().height();
    QWidget::resizeEvent(event);
}

void VideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black fills the margins; the widget is marked opaque, so nothing else clears them.
    painter.fillRect(rect(), Qt::black);
    std::lock_guard lock(mutex_);
    const Rect area{0, 0, width(), height()};
    if (!picture_.empty()) {
        // This QImage wraps picture_'s memory without copying, so it is valid only while the lock
        // is held and picture_ is unchanged.
        const QImage picture(reinterpret_cast<const uchar*>(picture_.pixels.data()), picture_.width,
                             picture_.height, picture_.width * 4, QImage::Format_RGB32);
        const Rect target = fitAspect(uint32_t(picture_.width), uint32_t(picture_.height), aspectX_, aspectY_, area);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(target.left, target.top, target.width(), target.height()), picture);
    }
    if (!osdImage_.isNull() && !placement_.empty()) {
        const Rect target = placementRect(placement_, width(), height());
        // Smoothing would blend the key into the OSD's edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(target.left, target.top, target.width(), target.height()), osdImage_);
    }
}

} // namespace telvana::video
