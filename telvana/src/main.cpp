// telvana: the television program.
//
// Command line: "/exit" ends a running Telvana (or, with none running, this
// start); "/uninstall" removes the filter modules' registration. An empty
// command line registers the modules beside the program (so that a fresh
// home folder can show pictures at once); any other text starts normally.
#include "telvana/src/controller_timers.h"
#include "telvana/src/device_watch.h"
#include "telvana/src/main_window.h"
#include "telvana/src/real_ports.h"
#include "telvana/src/single_instance.h"
#include "telvana/src/tv_controller.h"
#include "telvana/src/widget_prompt.h"

#include <QApplication>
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

} // namespace

int main(int argc, char** argv) {
    const int signalDescriptor = BlockTerminationSignals();
    QApplication application(argc, argv);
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
    bool exitRequested = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.find("/uninstall") != std::string::npos && NxDvrUninstallFilter(nullptr) < 0)
            std::fputs("telvana: /uninstall: the filter modules could not all be unregistered\n", stderr);
        if (arg.find("/exit") != std::string::npos) exitRequested = true;
    }

    SingleInstance instance;
    if (!instance.Acquire()) {
        instance.SendToFirst(exitRequested ? "/exit" : "");
        std::fputs("telvana: already running\n", stderr);
        return 0;
    }
    if (exitRequested) return 0;
    if (argc == 1 && NxDvrInstallFilter(nullptr) < 0)
        std::fputs("telvana: the filter modules could not be registered: no picture\n", stderr);

    KorvexKernel kernel;
    StrevanSource source;
    IniSettings settings;
    WidgetPrompt prompt;
    TvController controller(kernel, source, settings, prompt);
    MainWindow window(controller);
    prompt.SetParent(&window);

    // The kernel takes the window as a video::VideoSurface pointer: the cast
    // picks that base out of the widget.
    VideoArea* video = window.Video();
    controller.SetViewerWindow(static_cast<telvana::video::VideoSurface*>(video));
    video->onResized = [&controller] { controller.ViewerGeometryChanged(); };
    // One line per tune, with the wall clock, so that start-up and zap times
    // can be measured from outside, split at the tune: before it the
    // receiver and the service's tables, after it the kernel and decoder.
    const auto wallMs = [] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    };
    std::atomic<long long> tunedAt{0}; // read on the decoder's thread
    controller.onTuned = [video, wallMs, &tunedAt](const char* serviceName) {
        tunedAt = wallMs();
        video->AwaitPicture(serviceName);
    };
    video->onFirstPicture = [wallMs, &tunedAt](const std::string& serviceName) {
        const long long now = wallMs();
        std::fprintf(stderr, "telvana: first picture of %s at %lld ms, %lld ms after its tune\n",
                     serviceName.c_str(), now, now - tunedAt.load());
    };

    controller.onCloseRequest = [&window] {
        window.AllowClose();
        window.close();
        QApplication::quit();
    };
    instance.onMessage = [&controller](const std::string& message) {
        if (message == "/exit") controller.Command(cmd::kExit);
    };

    const int result = controller.Start();
    if (result != TvController::kStarted) {
        controller.Shutdown();
        return result;
    }

    DeviceWatch devices;
    devices.onRemoved = [&controller](const std::string& path) { controller.OnDeviceRemoved(path); };
    devices.onArrived = [&controller](const std::string& path) { controller.OnDeviceArrived(path); };
    if (!devices.Start()) std::fputs("telvana: no udev: receivers plugged in later are not noticed\n", stderr);

    ControllerTimers timers(controller);
    timers.Start();
    window.show();
    application.setQuitOnLastWindowClosed(false);
    const int status = QApplication::exec();
    timers.Stop();
    controller.Shutdown();
    return status;
}
