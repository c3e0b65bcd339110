// telvana: the television program.
//
// Command line: "/exit" ends a running Telvana (or, with none running, this
// start); "/uninstall" removes the filter modules' registration; "/cmd N [P]"
// hands numbered command N (parameter P) to the running Telvana and fails
// when none runs. An empty
// command line registers the modules beside the program (so that a fresh
// home folder can show pictures at once); any other text starts normally.
#include "telvana/src/controller_timers.h"
#include "telvana/src/device_watch.h"
#include "telvana/src/export_jobs.h"
#include "telvana/src/language_menu.h"
#include "telvana/src/language_setup.h"
#include "telvana/src/main_window.h"
#include "telvana/src/real_ports.h"
#include "telvana/src/single_instance.h"
#include "telvana/src/start_request.h"
#include "telvana/src/tv_controller.h"
#include "telvana/src/widget_prompt.h"

#include "korvex/korvex_hooks.h"
#include "utilon/printable_text.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace telvana::app;

namespace {

// SIGINT, SIGTERM and SIGHUP end the program through its event loop, so
// that settings are written and the receiver let go as on a normal exit.
// Blocked before any thread starts, so that every thread inherits the mask
// and only the descriptor hears them.
int BlockTerminationSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0) return -1;
    return signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
}

long long WallMs() {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// One line per step from the launch or a channel switch to the first
// picture, with the wall clock, so that start-up and zap times can be split
// up from outside (bench/telvana_bench.sh).
void LogStep(const char* step) { std::fprintf(stderr, "telvana: step %s at %lld ms\n", step, WallMs()); }

// Where playback stands, once a second while playing, so that time-shift
// and playback can be followed from outside.
class PlaybackLog final : public telvana::app::ControlHub {
public:
    using ControlHub::ControlHub;
    void OnNotify(uint32_t, int event, const void* data, int size) override {
        if (event != telvana::app::evt::kPlaybackPosition || size != sizeof(telvana::app::PlaybackPosition)) return;
        const auto& position = *static_cast<const telvana::app::PlaybackPosition*>(data);
        std::fprintf(stderr, "telvana: playback at %u of %u ms at %lld ms\n", position.positionMs,
                     position.lengthMs, WallMs());
    }
};

// The kernel's first block of a new service: from here on a picture is the
// new service's.
void OnFirstBlock(void* video) {
    LogStep("first block to decoder");
    static_cast<VideoArea*>(video)->NewServiceData();
}

// The stream source's work (a service's tables are in) is done on the
// user-interface thread as soon as it is queued, not at the next 100 ms
// tick: one queued call at a time, whichever thread queued the work.
struct SourceWake {
    QObject* receiver = nullptr;
    TvController* controller = nullptr;
    std::atomic<bool> pending{false};

    static void Queued(void* context) {
        auto* wake = static_cast<SourceWake*>(context);
        if (wake->pending.exchange(true)) return;
        QMetaObject::invokeMethod(
            wake->receiver,
            [wake] {
                wake->pending = false;
                wake->controller->ProcessSourceWork();
            },
            Qt::QueuedConnection);
    }
};

// "/cmd N [P]": needs no window system, only the running Telvana. 0 when it
// took the command; 1 when none runs or it cannot be reached.
int SendCommand(int argc, char** argv, const NumberedCommand& command) {
    QCoreApplication application(argc, argv);
    SingleInstance instance;
    if (instance.Acquire()) {
        std::fputs("telvana: /cmd: no Telvana is running to take the command\n", stderr);
        return 1;
    }
    if (instance.SendToFirst(CommandMessage(command))) return 0;
    std::fputs("telvana: /cmd: the running Telvana could not be reached\n", stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    LogStep("main");
    if (const StartRequest request = ReadStartRequest(argc, argv); !request.refusal.empty()) {
        std::fprintf(stderr, "telvana: %s\n", request.refusal.c_str());
        return 2;
    } else if (request.command) {
        return SendCommand(argc, argv, *request.command);
    }
    // A file-size limit must end a recording's write with EFBIG, not the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const int signalDescriptor = BlockTerminationSignals();
    QApplication application(argc, argv);
    LogStep("qt ready");
    // Declared before the stream source, so that it outlives every call
    // queued to it from the source's threads.
    QObject wakeReceiver;
    SourceWake wake;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalDescriptor >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalDescriptor, QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [signalDescriptor] {
            signalfd_siginfo info;
            while (::read(signalDescriptor, &info, sizeof info) == sizeof info) {
            }
            QApplication::quit();
        });
    }
    const StartRequest request = ReadStartRequest(argc, argv);
    if (request.uninstall && NxDvrUninstallFilter(nullptr) < 0)
        std::fputs("telvana: /uninstall: the filter modules could not all be unregistered\n", stderr);
    const bool exitRequested = request.exit;

    SingleInstance instance;
    if (!instance.Acquire()) {
        // The lock's holder without a socket is the timer runner of
        // telvana-cli: it records the timers while it runs, so Telvana
        // stays out rather than record them a second time.
        if (!instance.SendToFirst(exitRequested ? "/exit" : "")) {
            std::fputs("telvana: the instance lock is held by a program that does not answer "
                       "('telvana-cli timers --run' recording timers?): not started\n", stderr);
            return 1;
        }
        std::fputs("telvana: already running\n", stderr);
        return 0;
    }
    if (exitRequested) return 0;
    if (argc == 1 && NxDvrInstallFilter(nullptr) < 0)
        std::fputs("telvana: the filter modules could not be registered: no picture\n", stderr);

    // Before the controller: its OSD dialogs take their texts when built.
    const auto language = StartLanguageSupport();
    KorvexKernel kernel;
    StrevanSource source;
    LogStep("stream source built");
    IniSettings settings;
    WidgetPrompt prompt;
    ExportJobs exports; // outlives the controller, which starts and ends its jobs
    TvController controller(kernel, source, settings, prompt);
    controller.Recordings().SetExportPort(exports);
    wake.receiver = &wakeReceiver;
    wake.controller = &controller;
    source.Source().SetWorkQueuedHook(&SourceWake::Queued, &wake);
    MainWindow window(controller);
    PlaybackLog playbackLog(&controller);
    LogStep("window built");
    prompt.SetParent(&window);
    window.Languages()->onChosen = StoreLanguage;

    // The kernel takes the window as a video::VideoSurface pointer: the cast
    // picks that base out of the widget.
    VideoArea* video = window.Video();
    controller.SetViewerWindow(static_cast<telvana::video::VideoSurface*>(video));
    // The OSD is laid out on the picture area's size (event 768).
    const auto sendViewerSize = [&controller, video] {
        int size[2] = {video->width(), video->height()};
        controller.CommandData(cmdd::kRelayViewerSize, size, sizeof size);
    };
    video->onResized = [&controller, sendViewerSize] {
        controller.ViewerGeometryChanged();
        sendViewerSize();
    };
    // One line per tune, with the wall clock, so that start-up and zap times
    // can be measured from outside, split at the tune: before it the
    // receiver and the service's tables, after it the kernel and decoder.
    // The first block of the new service arms the wait, so that neither a
    // last picture of the old service counts nor a new one shown during the
    // tune's flush wait is missed.
    std::atomic<long long> tunedAt{0}; // read on the decoder's thread
    controller.onKernelTune = [video, &tunedAt](const char* serviceName) {
        tunedAt = WallMs();
        video->AwaitPictureAfterNewData(serviceName);
    };
    controller.onStep = LogStep;
    // Recordings and time-shift: the picture stays through each change of
    // playback until the next one comes, which is logged like a zap's.
    controller.Recordings().onOpenFolder = [](const std::string& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };
    controller.Recordings().onPictureChange = [video, &tunedAt](const char* change, bool freeze) {
        tunedAt = WallMs();
        if (freeze) video->FreezePicture();
        else video->HoldPicture(change);
    };
    telvana::korvex::setFirstBlockObserver(OnFirstBlock, video);
    video->onFirstPicture = [&tunedAt](const std::string& serviceName) {
        const long long now = WallMs();
        std::fprintf(stderr, "telvana: first picture of %s at %lld ms, %lld ms after its tune\n",
                     telvana::utilon::printableText(serviceName).c_str(), now, now - tunedAt.load());
    };

    controller.onCloseRequest = [&window] {
        window.AllowClose();
        window.close();
        QApplication::quit();
    };
    instance.onMessage = [&controller](const std::string& message) {
        if (message == "/exit") controller.Command(cmd::kExit);
        else if (const auto command = ReadCommandMessage(message)) PostCommand(controller, *command);
    };

    // The window first, as the control panel comes before the kernel: the
    // user sees the program at once, and the first tune (whose decoder flush
    // holds this thread for a moment) no longer delays it.
    application.setQuitOnLastWindowClosed(false);
    window.show();
    LogStep("window shown");
    const int result = controller.Start();
    if (result != TvController::kStarted) {
        controller.Shutdown();
        source.Source().SetWorkQueuedHook(nullptr, nullptr);
        return result;
    }

    sendViewerSize();

    DeviceWatch devices;
    devices.onRemoved = [&controller](const std::string& path) { controller.OnDeviceRemoved(path); };
    devices.onArrived = [&controller](const std::string& path) { controller.OnDeviceArrived(path); };
    if (!devices.Start()) std::fputs("telvana: no udev: receivers plugged in later are not noticed\n", stderr);

    ControllerTimers timers(controller);
    timers.Start();
    const int status = QApplication::exec();
    StoreLanguage(language->Current());
    timers.Stop();
    controller.Shutdown();
    source.Source().SetWorkQueuedHook(nullptr, nullptr);
    return status;
}
