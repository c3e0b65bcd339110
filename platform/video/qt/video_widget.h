#pragma once
// The video surface as a Qt widget: the picture scaled into the widget with
// its aspect ratio kept (black around it), the OSD painting laid over it so
// that its key-coloured pixels let the picture through.
//
// presentFrame() and the OSD calls may come from any thread (the decoder's
// and the OSD source's): they convert and store under a lock and ask the
// GUI thread for a repaint, which then only draws.
#include "platform/video/video_surface.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

namespace telvana::video {

class VideoWidget : public QWidget, public VideoSurface {
    Q_OBJECT
public:
    explicit VideoWidget(QWidget* parent = nullptr);

    void presentFrame(const Yuy2Frame& frame) override;
    void clearFrame() override;
    Size outputSize() const override;
    void paintOsd(std::shared_ptr<const OsdPainting> painting) override;
    void placeOsd(const OsdPlacement& placement) override;
    uint32_t colourKey() const override { return colourKey_; }
    void setColourKey(uint32_t rgb) { colourKey_ = rgb & 0xFFFFFF; }

    // Pictures shown since creation.
    uint64_t framesPresented() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void requestRepaint();

    mutable std::mutex mutex_;
    Rgb32Image picture_; // drawn through a QImage that borrows its pixels
    std::vector<uint32_t> scratch_;
    uint32_t aspectX_ = 0, aspectY_ = 0;
    uint64_t frames_ = 0;
    OsdPlacement placement_;
    std::shared_ptr<const OsdPainting> painting_;
    QImage osdImage_; // the painting with its key transparent
    std::atomic<int32_t> width_{0}, height_{0};
    std::atomic<uint32_t> colourKey_{kDefaultColourKey};
};

// An Rgb32Image as a QImage of the same pixels (a copy).
QImage toQImage(const Rgb32Image& image, QImage::Format format = QImage::Format_RGB32);

} // namespace telvana::video
