#include "telvana/src/commands.h"
#include "telvana/src/main_window.h"
#include "telvana/src/tv_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QLabel>
#include <QStatusBar>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Font configuration keeps a cache of its own for the life of the process;
// the leak checker of the sanitizer build is told so.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace telvana::app {
namespace {

QApplication& Application() {
    static int argc = 1;
    static char name[] = "main_window_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own statics are gone before ours, and
    // an application torn down after them crashes.
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *application;
}

// Stands in for the controller: keeps what reaches it.
class CommandSink final : public ControlHub {
public:
    struct Sent {
        int kind, code, value;
        bool operator==(const Sent&) const = default;
    };
    int Command(int code) override { return sent.push_back({0, code, 0}), 1; }
    int CommandParam(int code, int value) override { return sent.push_back({1, code, value}), 1; }
    int CommandData(int code, void* data, int size) override {
        const int* words = static_cast<const int*>(data);
        data_.push_back({code, std::vector<int>(words, words + size / static_cast<int>(sizeof(int)))});
        return 1;
    }
    std::vector<Sent> sent;
    struct Data {
        int code;
        std::vector<int> words;
    };
    std::vector<Data> data_;
};

// A base, so that the application exists before the window member.
struct WithApplication {
    WithApplication() { Application(); }
};

class MainWindowTest : public ::testing::Test, private WithApplication {
protected:
    void Press(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
    }
    CommandSink controller;
    MainWindow window{controller};
};

TEST_F(MainWindowTest, KeysReachTheControllerAsNumberedCommands) {
    struct Case {
        int key;
        CommandSink::Sent sent;
    };
    const Case cases[] = {
        {Qt::Key_PageUp, {0, cmd::kChannelUp, 0}},   {Qt::Key_PageDown, {0, cmd::kChannelDown, 0}},
        {Qt::Key_Plus, {0, cmd::kVolumeUp, 0}},      {Qt::Key_Minus, {0, cmd::kVolumeDown, 0}},
        {Qt::Key_M, {0, cmd::kMute, 0}},             {Qt::Key_S, {1, cmdi::kAudioKey, -1}},
        {Qt::Key_A, {0, cmd::kYellow, 0}},           {Qt::Key_B, {1, cmdi::kSelectChannel, -1}},
        {Qt::Key_0, {1, cmdi::kDigit, 0}},           {Qt::Key_7, {1, cmdi::kDigit, 7}},
        {Qt::Key_R, {0, cmd::kRecord, 0}},           {Qt::Key_Space, {0, cmd::kPause, 0}},
        {Qt::Key_F4, {0, cmd::kPlay, 0}},            {Qt::Key_X, {0, cmd::kStop, 0}},
        {Qt::Key_F1, {0, cmd::kSlower, 0}},          {Qt::Key_F5, {0, cmd::kFaster, 0}},
        {Qt::Key_F3, {0, cmd::kSlowMotion, 0}},      {Qt::Key_P, {0, cmd::kScreenshot, 0}},
        {Qt::Key_BracketLeft, {0, cmd::kGoToStart, 0}}, {Qt::Key_BracketRight, {0, cmd::kGoToEnd, 0}},
        {Qt::Key_L, {1, cmdi::kSelectList, -1}},
    };
    for (const Case& c : cases) {
        controller.sent.clear();
        Press(c.key);
        ASSERT_EQ(controller.sent.size(), 1u) << c.key;
        EXPECT_EQ(controller.sent[0], c.sent) << c.key;
    }
    controller.sent.clear();
    Press(Qt::Key_F12);
    EXPECT_TRUE(controller.sent.empty()) << "keys without a binding send nothing";
}

// Seeks are absolute: a step is taken from the position last heard and
// kept inside the recording.
TEST_F(MainWindowTest, SeekKeysStepFromThePositionLastHeard) {
    const char* name = "Rec";
    const PlaybackPosition position{name, 30000, 25000};
    window.OnNotify(state::kPlaying, evt::kPlaybackPosition, &position, sizeof position);
    struct Case {
        int key;
        int target;
    };
    for (const Case& c : {Case{Qt::Key_Comma, 15000}, Case{Qt::Key_Period, 30000}}) {
        controller.sent.clear();
        Press(c.key);
        ASSERT_EQ(controller.sent.size(), 1u);
        EXPECT_EQ(controller.sent[0], (CommandSink::Sent{1, cmdi::kSeek, c.target})) << c.key;
    }
    const PlaybackPosition start{name, 30000, 4000};
    window.OnNotify(state::kPlaying, evt::kPlaybackPosition, &start, sizeof start);
    controller.sent.clear();
    Press(Qt::Key_Comma);
    EXPECT_EQ(controller.sent.at(0), (CommandSink::Sent{1, cmdi::kSeek, 0}));
}

TEST_F(MainWindowTest, ClicksAndWheelOverThePictureReachTheOsdInItsOwnPixels) {
    VideoArea* video = window.Video();
    video->resize(800, 450); // the OSD: 600 x 450, from x = 100
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(130, 40), QPointF(130, 40), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(video, &press);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(400, 200), QPointF(400, 200), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(video, &twice);
    QWheelEvent wheel(QPointF(700, 449), QPointF(700, 449), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(video, &wheel);
    ASSERT_EQ(controller.data_.size(), 3u);
    EXPECT_EQ(controller.data_[0].code, cmdd::kRelayOsdChoosePoint);
    EXPECT_EQ(controller.data_[0].words, (std::vector<int>{30, 40}));
    EXPECT_EQ(controller.data_[1].code, cmdd::kRelayOsdClick);
    EXPECT_EQ(controller.data_[1].words, (std::vector<int>{300, 200}));
    EXPECT_EQ(controller.data_[2].code, cmdd::kRelayOsdWheel);
    EXPECT_EQ(controller.data_[2].words, (std::vector<int>{600, 449, -120}));
}

TEST_F(MainWindowTest, ClosingTheWindowIsTheExitCommand) {
    QCloseEvent first;
    QApplication::sendEvent(&window, &first);
    EXPECT_FALSE(first.isAccepted()) << "the controller decides";
    ASSERT_EQ(controller.sent.size(), 1u);
    EXPECT_EQ(controller.sent[0].code, cmd::kExit);

    window.AllowClose();
    QCloseEvent second;
    QApplication::sendEvent(&window, &second);
    EXPECT_TRUE(second.isAccepted());
    EXPECT_EQ(controller.sent.size(), 1u);
}

TEST_F(MainWindowTest, StatusShowsTheChannelVolumeAndSignalFromEvents) {
    auto table = std::make_unique<ChannelTable>();
    table->count = 2;
    table->currentIndex = 1;
    std::memcpy(table->names[1], "\x05" "Alpha", 6);
    const ChannelTable* pointer = table.get();
    const auto status = [this] { return window.statusBar()->findChild<QLabel*>()->text().toStdString(); };

    window.OnNotify(0, evt::kCurrentChannel, &pointer, sizeof pointer);
    int volume = 64;
    window.OnNotify(0, evt::kVolume, &volume, sizeof volume);
    EXPECT_NE(status().find("2  Alpha"), std::string::npos) << status();
    EXPECT_NE(status().find("volume 64"), std::string::npos) << status();

    window.OnNotify(state::kMuted, evt::kNoSignal, nullptr, 0);
    EXPECT_NE(status().find("muted"), std::string::npos) << status();
    EXPECT_NE(status().find("no signal"), std::string::npos) << status();
    window.OnNotify(0, evt::kSignalBack, nullptr, 0);
    EXPECT_EQ(status().find("no signal"), std::string::npos) << status();
}

// Service names are chosen by the broadcaster: markup in one is shown as
// typed, never laid out (this image alone would push the status bar
// thousands of pixels wide).
TEST_F(MainWindowTest, MarkupInAServiceNameStaysText) {
    const std::string name = "<img src=\"missing.png\" width=4000 height=3000><b>One</b>";
    auto table = std::make_unique<ChannelTable>();
    table->count = 1;
    table->currentIndex = 0;
    table->names[0][0] = static_cast<char>(name.size());
    std::memcpy(table->names[0] + 1, name.data(), name.size());
    const ChannelTable* pointer = table.get();
    window.OnNotify(0, evt::kCurrentChannel, &pointer, sizeof pointer);

    const QLabel* status = window.statusBar()->findChild<QLabel*>();
    EXPECT_NE(status->text().toStdString().find(name), std::string::npos);
    EXPECT_LT(status->sizeHint().width(), 2000) << "the name was laid out as markup";
    EXPECT_LT(status->sizeHint().height(), 200) << "the name was laid out as markup";
}

// A flat grey picture of 32 x 16 pixels (Y 128, no colour).
struct GreyPicture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(32 * 16 * 2, 128);
    video::Yuy2Frame Frame(size_t keep) const {
        video::Yuy2Frame frame;
        frame.data = std::span<const uint8_t>(bytes.data(), std::min(keep, bytes.size()));
        frame.width = 32;
        frame.height = 16;
        return frame;
    }
};

// Whether any pixel of the middle stripe of `image` is near white: the
// caption's text, since the test picture is flat grey and the border black.
bool CaptionVisible(const QImage& image) {
    for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 200) return true;
    return false;
}

TEST_F(MainWindowTest, FirstPictureAfterEachTuneIsReportedOnceAndHidesTheCaption) {
    VideoArea& area = *window.Video();
    area.resize(320, 180);
    std::vector<std::string> reported;
    area.onFirstPicture = [&reported](const std::string& label) { reported.push_back(label); };
    const GreyPicture grey;

    area.presentFrame(grey.Frame(grey.bytes.size()));
    EXPECT_TRUE(reported.empty()) << "pictures before any tune are not a tune's first";

    area.SetCaption(QStringLiteral("1  Alpha One"));
    area.AwaitPicture("Alpha One");
    EXPECT_TRUE(CaptionVisible(area.grab().toImage())) << "the caption shows while the picture is awaited";
    area.presentFrame(grey.Frame(grey.bytes.size() / 2));
    EXPECT_TRUE(reported.empty()) << "a picture the surface refuses is not shown";
    area.presentFrame(grey.Frame(grey.bytes.size()));
    area.presentFrame(grey.Frame(grey.bytes.size()));
    EXPECT_EQ(reported, std::vector<std::string>{"Alpha One"});
    QApplication::processEvents();
    EXPECT_FALSE(CaptionVisible(area.grab().toImage())) << "the picture replaces the caption";

    area.SetCaption(QStringLiteral("No signal"), true);
    EXPECT_TRUE(CaptionVisible(area.grab().toImage())) << "a lost signal is told over the picture";
    area.SetCaption(QStringLiteral("2  Alpha Two"));
    area.AwaitPicture("Alpha Two");
    area.presentFrame(grey.Frame(grey.bytes.size()));
    EXPECT_EQ(reported, (std::vector<std::string>{"Alpha One", "Alpha Two"}));
}

// A paused picture stands still: the clear of the kernel's flush for a
// change of playback leaves the picture, the next picture is reported, and
// a later flush clears as before.
TEST_F(MainWindowTest, AHeldPictureOutlastsTheFlushUntilTheNextOne) {
    VideoArea& area = *window.Video();
    area.resize(320, 180);
    std::vector<std::string> reported;
    area.onFirstPicture = [&reported](const std::string& label) { reported.push_back(label); };
    const GreyPicture grey;
    area.SetCaption(QStringLiteral("1  Alpha One"));
    area.presentFrame(grey.Frame(grey.bytes.size()));

    area.HoldPicture("time-shift");
    area.presentFrame(grey.Frame(grey.bytes.size())); // live, before the flush
    area.clearFrame();
    EXPECT_GT(area.framesPresented(), 0u);
    EXPECT_FALSE(CaptionVisible(area.grab().toImage())) << "the picture stays";
    EXPECT_GT(qGray(area.grab().toImage().pixel(160, 90)), 60) << "not a black area";
    EXPECT_TRUE(reported.empty());

    area.presentFrame(grey.Frame(grey.bytes.size()));
    EXPECT_EQ(reported, std::vector<std::string>{"time-shift"});
    area.clearFrame(); // no change of playback pending: the flush clears
    EXPECT_TRUE(CaptionVisible(area.grab().toImage()));
}

// Pause: pictures the decoder still had in hand when the key came are not
// shown; the picture stands until playback changes again.
TEST_F(MainWindowTest, AFrozenPictureStandsUntilPlaybackChangesAgain) {
    VideoArea& area = *window.Video();
    area.resize(320, 180);
    std::vector<std::string> reported;
    area.onFirstPicture = [&reported](const std::string& label) { reported.push_back(label); };
    const GreyPicture grey;
    area.presentFrame(grey.Frame(grey.bytes.size()));
    const uint64_t before = area.framesPresented();

    area.FreezePicture();
    area.presentFrame(grey.Frame(grey.bytes.size()));
    area.clearFrame();
    area.presentFrame(grey.Frame(grey.bytes.size()));
    EXPECT_EQ(area.framesPresented(), before) << "nothing after the key is shown";
    EXPECT_GT(qGray(area.grab().toImage().pixel(160, 90)), 60) << "the picture stays";

    area.HoldPicture("playback resumed");
    area.clearFrame();
    area.presentFrame(grey.Frame(grey.bytes.size()));
    EXPECT_EQ(area.framesPresented(), before + 1);
    EXPECT_EQ(reported, std::vector<std::string>{"playback resumed"});
}

// Armed before the kernel's tune: what the surface still shows of the old
// service, even after the tune's flush, does not count; the first picture
// after the new service's first data does, once.
TEST_F(MainWindowTest, PictureAwaitedAfterNewDataIgnoresTheOldService) {
    VideoArea& area = *window.Video();
    area.resize(320, 180);
    std::vector<std::string> reported;
    area.onFirstPicture = [&reported](const std::string& label) { reported.push_back(label); };
    const GreyPicture grey;
    area.AwaitPictureAfterNewData("Alpha Two");
    area.presentFrame(grey.Frame(grey.bytes.size()));
    area.clearFrame();
    area.presentFrame(grey.Frame(grey.bytes.size())); // in the decoder's hands at the flush
    EXPECT_TRUE(reported.empty()) << "still the old service";
    area.NewServiceData();
    area.presentFrame(grey.Frame(grey.bytes.size()));
    area.NewServiceData(); // no new tune: nothing more to report
    area.presentFrame(grey.Frame(grey.bytes.size()));
    EXPECT_EQ(reported, std::vector<std::string>{"Alpha Two"});
}

TEST_F(MainWindowTest, PictureAreaReportsEverySizeChange) {
    window.show(); // hidden widgets get their size changes only when shown
    VideoArea& area = *window.Video();
    std::vector<video::Size> sizes;
    area.onResized = [&] { sizes.push_back(area.outputSize()); };
    area.resize(400, 300);
    area.resize(640, 360);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].width, 640) << "the surface knows its new size when the viewer is told";
    EXPECT_EQ(sizes[1].height, 360);
}

} // namespace
} // namespace telvana::app
