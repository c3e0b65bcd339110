#include "telvana/src/main_window.h"

#include "telvana/osd/osd_manager.h"
#include "telvana/src/commands.h"
#include "telvana/src/language_menu.h"
#include "telvana/src/tv_controller.h"

#include <QCloseEvent>
#include <algorithm>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>

namespace telvana::app {
namespace {

constexpr KeyBinding kKeys[] = {
    {Qt::Key_PageUp, 0, cmd::kChannelUp, 0},
    {Qt::Key_PageDown, 0, cmd::kChannelDown, 0},
    {Qt::Key_Up, 0, cmd::kChannelUp, 0},
    {Qt::Key_Down, 0, cmd::kChannelDown, 0},
    {Qt::Key_Left, 0, cmd::kLeft, 0},
    {Qt::Key_Right, 0, cmd::kRight, 0},
    {Qt::Key_Return, 0, cmd::kSelect, 0},
    {Qt::Key_Enter, 0, cmd::kSelect, 0},
    {Qt::Key_Escape, 0, cmd::kBack, 0},
    {Qt::Key_Plus, 0, cmd::kVolumeUp, 0},
    {Qt::Key_Minus, 0, cmd::kVolumeDown, 0},
    {Qt::Key_M, 0, cmd::kMute, 0},
    {Qt::Key_A, 0, cmd::kYellow, 0},
    {Qt::Key_S, 1, cmdi::kAudioKey, -1},
    {Qt::Key_B, 1, cmdi::kSelectChannel, -1},
    {Qt::Key_0, 1, cmdi::kDigit, 0},
    {Qt::Key_1, 1, cmdi::kDigit, 1},
    {Qt::Key_2, 1, cmdi::kDigit, 2},
    {Qt::Key_3, 1, cmdi::kDigit, 3},
    {Qt::Key_4, 1, cmdi::kDigit, 4},
    {Qt::Key_5, 1, cmdi::kDigit, 5},
    {Qt::Key_6, 1, cmdi::kDigit, 6},
    {Qt::Key_7, 1, cmdi::kDigit, 7},
    {Qt::Key_8, 1, cmdi::kDigit, 8},
    {Qt::Key_9, 1, cmdi::kDigit, 9},
    // Recording and playback, as on the viewer's function keys.
    {Qt::Key_R, 0, cmd::kRecord, 0},
    {Qt::Key_Space, 0, cmd::kPause, 0},
    {Qt::Key_Pause, 0, cmd::kPause, 0},
    {Qt::Key_F2, 0, cmd::kPause, 0},
    {Qt::Key_F4, 0, cmd::kPlay, 0},
    {Qt::Key_X, 0, cmd::kStop, 0},
    {Qt::Key_F1, 0, cmd::kSlower, 0},
    {Qt::Key_F3, 0, cmd::kSlowMotion, 0},
    {Qt::Key_F5, 0, cmd::kFaster, 0},
    {Qt::Key_BracketLeft, 0, cmd::kGoToStart, 0},
    {Qt::Key_BracketRight, 0, cmd::kGoToEnd, 0},
    {Qt::Key_Comma, 2, cmdi::kSeek, -kSeekStepMs},
    {Qt::Key_Period, 2, cmdi::kSeek, kSeekStepMs},
    {Qt::Key_P, 0, cmd::kScreenshot, 0},
    {Qt::Key_L, 1, cmdi::kSelectList, -1}, // the recordings
};

QString ChannelName(const char* name) {
    // A length byte, then the characters as broadcast; a leading byte below
    // 0x20 selects the character table (treated here as Latin-1).
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    int length = bytes[0];
    int start = 1;
    if (length > 0 && bytes[1] < 0x20) {
        ++start;
        --length;
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes + start), length);
}

} // namespace

VideoArea::VideoArea(QWidget* parent) : VideoWidget(parent) {
    setMinimumSize(320, 180);
}

void VideoArea::SetCaption(const QString& text, bool overPicture) {
    if (text == caption_ && overPicture == captionOverPicture_) return;
    caption_ = text;
    captionOverPicture_ = overPicture;
    update();
}

void VideoArea::AwaitPicture(std::string label) {
    {
        std::lock_guard<std::mutex> guard(labelMutex_);
        awaitedLabel_ = std::move(label);
    }
    pictureShown_ = false;
    awaiting_ = true;
    update();
}

void VideoArea::AwaitPictureAfterNewData(std::string label) {
    {
        std::lock_guard<std::mutex> guard(labelMutex_);
        awaitedLabel_ = std::move(label);
    }
    awaiting_ = false;
    awaitNewData_ = true;
}

void VideoArea::HoldPicture(std::string label) {
    {
        std::lock_guard<std::mutex> guard(labelMutex_);
        awaitedLabel_ = std::move(label);
    }
    frozen_ = false;
    hold_ = kHoldArmed;
}

void VideoArea::FreezePicture() {
    hold_ = kHoldArmed;
    frozen_ = true;
}

void VideoArea::NewServiceData() {
    if (awaitNewData_.exchange(false)) awaiting_ = true;
}

void VideoArea::presentFrame(const video::Yuy2Frame& frame) {
    if (frozen_) return;
    // A picture the surface refused (incomplete) is no picture.
    const uint64_t before = framesPresented();
    VideoWidget::presentFrame(frame);
    if (framesPresented() == before) return;
    pictureShown_ = true;
    // A picture that was on its way before the flush does not end the hold.
    int held = kHoldingThroughFlush;
    hold_.compare_exchange_strong(held, kNoHold);
    if (!awaiting_.exchange(false)) return;
    std::string label;
    {
        std::lock_guard<std::mutex> guard(labelMutex_);
        label = awaitedLabel_;
    }
    if (onFirstPicture) onFirstPicture(label);
}

void VideoArea::clearFrame() {
    if (hold_ != kNoHold) {
        hold_ = kHoldingThroughFlush;
        awaiting_ = true; // the next picture is the one the change brought
        return;
    }
    pictureShown_ = false;
    VideoWidget::clearFrame();
}

void VideoArea::paintEvent(QPaintEvent* event) {
    VideoWidget::paintEvent(event);
    if (caption_.isEmpty() || (pictureShown_ && !captionOverPicture_)) return;
    QPainter painter(this);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, caption_);
}

void VideoArea::resizeEvent(QResizeEvent* event) {
    VideoWidget::resizeEvent(event);
    if (onResized) onResized();
}

// The OSD is the largest 4:3 rectangle of the picture area, centred in it
// as the kernel's OSD source places it.
void VideoArea::SendOsdPointer(int command, QPointF position, int wheel, int count) {
    if (!onOsdPointer) return;
    const telvana::osd::OsdSize osd = telvana::osd::FitOsd(width(), height());
    const int words[3] = {static_cast<int>(position.x()) - (width() / 2 - osd.width / 2),
                          static_cast<int>(position.y()) - (height() / 2 - osd.height / 2), wheel};
    onOsdPointer(command, words, count);
}

void VideoArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) SendOsdPointer(cmdd::kRelayOsdChoosePoint, event->position(), 0, 2);
    VideoWidget::mousePressEvent(event);
}

void VideoArea::mouseDoubleClickEvent(QMouseEvent* event) {
    // Not passed on: the base would take it for one more press.
    if (event->button() == Qt::LeftButton) SendOsdPointer(cmdd::kRelayOsdClick, event->position(), 0, 2);
    event->accept();
}

void VideoArea::wheelEvent(QWheelEvent* event) {
    SendOsdPointer(cmdd::kRelayOsdWheel, event->position(), event->angleDelta().y(), 3);
    VideoWidget::wheelEvent(event);
}

MainWindow::MainWindow(ControlHub& controller) : ControlHub(&controller) {
    setWindowTitle(QStringLiteral("Telvana"));
    video_ = new VideoArea(this);
    setCentralWidget(video_);
    video_->onOsdPointer = [this](int command, const int* words, int count) {
        CommandData(command, const_cast<int*>(words), count * static_cast<int>(sizeof(int)));
    };
    status_ = new QLabel(this);
    // It shows service names as broadcast: markup in one must stay text.
    status_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_, 1);
    BuildMenu();
    resize(720, 460);
    ShowStatus();
}

const KeyBinding* MainWindow::FindKey(int key) {
    for (const KeyBinding& binding : kKeys)
        if (binding.key == key) return &binding;
    return nullptr;
}

void MainWindow::BuildMenu() {
    const auto add = [this](QMenu* menu, const QString& text, const QKeySequence& shortcut, auto action) {
        QAction* item = menu->addAction(text);
        if (!shortcut.isEmpty()) item->setShortcut(shortcut);
        connect(item, &QAction::triggered, this, action);
    };
    language_ = lang::CurrentLanguageSupport();
    languages_ = new LanguageMenu(*language_, this);
    menuBar()->addMenu(languages_);
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Telvana"));
    add(file, QStringLiteral("&Quit"), QKeySequence::Quit, [this] { Command(cmd::kExit); });
    QMenu* channel = menuBar()->addMenu(QStringLiteral("&Channel"));
    add(channel, QStringLiteral("&Next"), {}, [this] { Command(cmd::kChannelUp); });
    add(channel, QStringLiteral("&Previous"), {}, [this] { Command(cmd::kChannelDown); });
    add(channel, QStringLiteral("&Back to the last channel"), {}, [this] { CommandParam(cmdi::kSelectChannel, -1); });
    add(channel, QStringLiteral("&TV list"), {}, [this] { CommandParam(cmdi::kSelectList, 0); });
    add(channel, QStringLiteral("&Radio list"), {}, [this] { CommandParam(cmdi::kSelectList, 1); });
    QMenu* sound = menuBar()->addMenu(QStringLiteral("&Sound"));
    add(sound, QStringLiteral("Volume &up"), {}, [this] { Command(cmd::kVolumeUp); });
    add(sound, QStringLiteral("Volume &down"), {}, [this] { Command(cmd::kVolumeDown); });
    add(sound, QStringLiteral("&Mute"), {}, [this] { Command(cmd::kMute); });
    add(sound, QStringLiteral("Next audio &track"), {}, [this] { CommandParam(cmdi::kAudioKey, -1); });
    BuildRecordingMenu();
}

// The entries name their keys; the keys themselves go through the key table.
void MainWindow::BuildRecordingMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Recording"));
    const auto add = [this, menu](const QString& text, auto action) {
        connect(menu->addAction(text), &QAction::triggered, this, action);
    };
    add(QStringLiteral("&Record\tR"), [this] { Command(cmd::kRecord); });
    add(QStringLiteral("&Time-shift / pause\tSpace"), [this] { Command(cmd::kPause); });
    add(QStringLiteral("&Play\tF4"), [this] { Command(cmd::kPlay); });
    add(QStringLiteral("&Stop\tX"), [this] { Command(cmd::kStop); });
    add(QStringLiteral("Seek &back 10 s\t,"), [this] { SeekBy(-kSeekStepMs); });
    add(QStringLiteral("Seek &forward 10 s\t."), [this] { SeekBy(kSeekStepMs); });
    add(QStringLiteral("&Faster\tF5"), [this] { Command(cmd::kFaster); });
    add(QStringLiteral("S&lower\tF1"), [this] { Command(cmd::kSlower); });
    add(QStringLiteral("Slow &motion\tF3"), [this] { Command(cmd::kSlowMotion); });
    add(QStringLiteral("Go to s&tart\t["), [this] { Command(cmd::kGoToStart); });
    add(QStringLiteral("Go to &end (live)\t]"), [this] { Command(cmd::kGoToEnd); });
    add(QStringLiteral("Scree&nshot\tP"), [this] { Command(cmd::kScreenshot); });
    add(QStringLiteral("Recordings &list\tL"), [this] { CommandParam(cmdi::kSelectList, -1); });
    add(QStringLiteral("&Open recordings folder"), [this] { Command(cmd::kOpenRecordingsFolder); });
}

// Seeks are absolute: the step is taken from the last position heard.
void MainWindow::SeekBy(int deltaMs) {
    const int64_t target = std::clamp<int64_t>(int64_t(positionMs_) + deltaMs, 0, lengthMs_);
    CommandParam(cmdi::kSeek, static_cast<int>(target));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    const KeyBinding* binding = FindKey(event->key());
    if (!binding) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    if (binding->kind == 0) {
        Command(binding->code);
    } else if (binding->kind == 2) {
        SeekBy(binding->value);
    } else {
        CommandParam(binding->code, binding->value);
    }
    event->accept();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeAllowed_) {
        event->accept();
        return;
    }
    // The window's close button is the exit command: the controller may ask
    // first and then allows the close.
    event->ignore();
    Command(cmd::kExit);
}

void MainWindow::OnNotify(uint32_t flags, int event, const void* data, int size) {
    muted_ = flags & state::kMuted;
    recorderFlags_ = flags & (state::kPlaying | state::kRecording | state::kTimeShift | state::kSpeedMask);
    switch (event) {
    case evt::kCurrentChannel:
        if (data && size == sizeof(const ChannelTable*)) {
            const ChannelTable* table = *static_cast<const ChannelTable* const*>(data);
            if (table->count > 0 && table->currentIndex >= 0 && table->currentIndex < table->count)
                channelName_ = QStringLiteral("%1  %2").arg(table->currentIndex + 1).arg(ChannelName(table->names[table->currentIndex]));
        }
        break;
    case evt::kVolume:
        if (data && size == sizeof(int)) volume_ = *static_cast<const int*>(data);
        break;
    case evt::kAudioPosition:
        if (data && size == sizeof(int)) audioPosition_ = *static_cast<const int*>(data);
        break;
    case evt::kPlaybackPosition:
        if (data && size == sizeof(PlaybackPosition)) {
            const auto& position = *static_cast<const PlaybackPosition*>(data);
            lengthMs_ = position.lengthMs;
            positionMs_ = position.positionMs;
        }
        break;
    case evt::kNoSignal: noSignal_ = true; break;
    case evt::kSignalBack: noSignal_ = false; break;
    default: break;
    }
    ShowStatus();
}

void MainWindow::ShowStatus() {
    const QString sound = muted_ ? QStringLiteral("muted") : QStringLiteral("volume %1").arg(volume_);
    status_->setText(QStringLiteral("%1   %2   audio %3%4%5")
                         .arg(channelName_.isEmpty() ? QStringLiteral("no channel") : channelName_, sound)
                         .arg(audioPosition_ + 1)
                         .arg(noSignal_ ? QStringLiteral("   no signal") : QString())
                         .arg(RecorderText()));
    if (noSignal_) video_->SetCaption(QStringLiteral("No signal"), true);
    else video_->SetCaption(channelName_);
}

} // namespace telvana::app

namespace telvana::app {

QString MainWindow::RecorderText() const {
    QString text;
    if (recorderFlags_ & state::kTimeShift) text += QStringLiteral("   time-shift");
    else if (recorderFlags_ & state::kRecording) text += QStringLiteral("   REC");
    if (recorderFlags_ & state::kPlaying) {
        text += recorderFlags_ & state::kPaused ? QStringLiteral("   paused") : QStringLiteral("   playing");
        text += QStringLiteral(" %1/%2 s").arg(positionMs_ / 1000).arg(lengthMs_ / 1000);
    }
    return text;
}

} // namespace telvana::app
