#pragma once
// The controller's periodic work on Qt timers of the user-interface thread:
// 100 ms kernel and stream source, 500 ms number entry, "ttxtimer" teletext
// and OSD, "tvtimer" signal watch, 1 s timer recordings.
#include <QObject>
#include <QTimer>

namespace telvana::app {

class TvController;

class ControllerTimers final : public QObject {
public:
    explicit ControllerTimers(TvController& controller, QObject* parent = nullptr);
    void Start();
    void Stop();

private:
    TvController& controller_;
    QTimer tick100_, numberEntry_, teletext_, signal_, second_;
};

} // namespace telvana::app
