// The Qt side of `telvana-cli watch`: the window, its 100 ms timer and the
// event loop. Built as lib/telvana-cli-window.so; see watch_window.h.
#include "platform/video/qt/video_widget.h"
#include "tools/telvana-cli/watch_window.h"

#include <QApplication>
#include <QTimer>

#include <chrono>

extern "C" __attribute__((visibility("default"))) int TelvanaCliRunWatchWindow(telvana::cli::WatchWindowCalls* calls) {
    if (!calls || !calls->start || !calls->tick || !calls->stop) return 1;
    static int qtArgc = 1;
    static char qtName[] = "telvana-cli";
    static char* qtArgv[] = {qtName, nullptr};
    QApplication application(qtArgc, qtArgv);
    telvana::video::VideoWidget widget;
    widget.setWindowTitle("Telvana");
    widget.resize(720, 576);
    widget.show();
    if (!calls->start(widget)) {
        calls->stop();
        return 1;
    }
    // The application's 100 ms timer, on the same thread as every other call.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [calls] { calls->tick(); });
    ticker.start(100);
    if (calls->seconds > 0)
        QTimer::singleShot(std::chrono::seconds(calls->seconds), &application, &QApplication::quit);
    application.exec();
    ticker.stop();
    calls->stop();
    calls->framesPresented = widget.framesPresented();
    return 0;
}
