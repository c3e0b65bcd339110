#include "telvana/src/controller_timers.h"

#include "telvana/src/tv_controller.h"

namespace telvana::app {

ControllerTimers::ControllerTimers(TvController& controller, QObject* parent) : QObject(parent), controller_(controller) {
    tick100_.setInterval(100);
    tick100_.setTimerType(Qt::PreciseTimer);
    numberEntry_.setInterval(500);
    teletext_.setInterval(controller.Settings().ttxTimerMs);
    signal_.setInterval(controller.Settings().tvTimerMs);
    second_.setInterval(1000);
    connect(&tick100_, &QTimer::timeout, this, [this] { controller_.Tick100ms(); });
    connect(&numberEntry_, &QTimer::timeout, this, [this] { controller_.TickNumberEntry(); });
    connect(&teletext_, &QTimer::timeout, this, [this] { controller_.TickTeletext(); });
    connect(&signal_, &QTimer::timeout, this, [this] { controller_.TickSignal(); });
    connect(&second_, &QTimer::timeout, this, [this] { controller_.TickSecond(); });
}

void ControllerTimers::Start() {
    numberEntry_.start();
    tick100_.start();
    teletext_.start();
    signal_.start();
    second_.start();
}

void ControllerTimers::Stop() {
    tick100_.stop();
    numberEntry_.stop();
    teletext_.stop();
    signal_.stop();
    second_.stop();
}

} // namespace telvana::app
