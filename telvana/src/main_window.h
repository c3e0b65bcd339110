#pragma once
// The main window: the picture area in the middle (the surface the kernel's
// viewer draws on), a plain menu and a status line. It is a
// view like any other: what the user does reaches the controller only as a
// numbered command through the window's hub, and what it shows comes from
// the controller's events.
#include "platform/video/qt/video_widget.h"
#include "telvana/lang/language_support.h"
#include "telvana/src/control_hub.h"

#include <QLabel>
#include <QMainWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace telvana::app {

class LanguageMenu;

// Where the picture goes: the video surface handed to the kernel's viewer.
// Until the first picture of a tuned service arrives (and while the signal
// is lost) a caption names what is coming.
class VideoArea final : public video::VideoWidget {
public:
    explicit VideoArea(QWidget* parent = nullptr);
    // `overPicture`: shown even when a picture is there (no signal).
    void SetCaption(const QString& text, bool overPicture = false);
    // The next picture presented is the first of a newly tuned service: it
    // is reported once, with `label`, through onFirstPicture.
    void AwaitPicture(std::string label);
    // The same for a tune about to be handed to the kernel: the first
    // picture presented after the next NewServiceData() (the first block of
    // the new service reached the decoder) is reported. Pictures presented
    // before it, even after the tune's flush, are the old service's (one
    // the decoder had in hand at the flush may still come).
    void AwaitPictureAfterNewData(std::string label);
    // Playback is about to change (pause, resume, seek): the picture shown
    // stays, through the decoder's flush, until the next one is presented
    // (which is reported with `label`), so that a paused picture stands
    // still rather than going black.
    void HoldPicture(std::string label);
    // Pause: the picture shown stands from now on; pictures still coming
    // (the decoder's pipeline drains after the pause) are not shown until
    // the next HoldPicture.
    void FreezePicture();
    // Any thread.
    void NewServiceData();

    // Called on the presenting thread (the decoder's): must not touch widgets.
    std::function<void(const std::string& label)> onFirstPicture;
    // Called on the user-interface thread after every size change.
    std::function<void()> onResized;
    // A click, double click or wheel turn over the picture, for the OSD:
    // the data command that relays it (513, 514, 517) and its words (x and
    // y in the OSD's pixels, then the wheel's turn), `count` of them.
    std::function<void(int command, const int* words, int count)> onOsdPointer;

    void presentFrame(const video::Yuy2Frame& frame) override;
    void clearFrame() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void SendOsdPointer(int command, QPointF position, int wheel, int count);

    QString caption_;
    bool captionOverPicture_ = false;
    std::mutex labelMutex_;
    std::string awaitedLabel_;
    std::atomic<bool> awaiting_{false};
    std::atomic<bool> awaitNewData_{false};
    std::atomic<bool> pictureShown_{false};
    // Armed by HoldPicture; the flush's clear is swallowed and the hold then
    // lasts until the next picture.
    enum { kNoHold, kHoldArmed, kHoldingThroughFlush };
    std::atomic<int> hold_{kNoHold};
    std::atomic<bool> frozen_{false};
};

inline constexpr int kSeekStepMs = 10000;

// One key: what it sends.
struct KeyBinding {
    int key;       // Qt::Key
    int kind;      // 0 command, 1 command with `value`, 2 seek by `value` ms
    int code;
    int value;
};

class MainWindow final : public QMainWindow, public ControlHub {
public:
    explicit MainWindow(ControlHub& controller);

    void OnNotify(uint32_t flags, int event, const void* data, int size) override;
    // Lets the next close go through: the controller has agreed to exit.
    void AllowClose() { closeAllowed_ = true; }
    VideoArea* Video() const { return video_; }
    // The language menu, first in the menu bar.
    LanguageMenu* Languages() const { return languages_; }
    // The key table the window uses, for the key help and tests.
    static const KeyBinding* FindKey(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenu();
    void BuildRecordingMenu();
    void SeekBy(int deltaMs);
    QString RecorderText() const;
    void ShowStatus();

    VideoArea* video_;
    LanguageMenu* languages_ = nullptr;
    std::shared_ptr<lang::LanguageSupport> language_; // outlives languages_
    QLabel* status_;
    QString channelName_;
    int volume_ = 100;
    bool muted_ = false;
    bool noSignal_ = false;
    int audioPosition_ = 0;
    bool closeAllowed_ = false;
    uint32_t recorderFlags_ = 0;
    uint32_t lengthMs_ = 0;   // of the last playback position heard
    uint32_t positionMs_ = 0;
};

} // namespace telvana::app
