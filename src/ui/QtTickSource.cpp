#include "ui/QtTickSource.hpp"

#include <QMetaObject>

namespace zorvimate {

QtTickSource::QtTickSource(std::chrono::milliseconds interval) {
    timer_.setTimerType(Qt::VeryCoarseTimer);
    timer_.setSingleShot(true);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
}

void QtTickSource::start(std::function<void(std::function<void()> done)> onTick) {
    onTick_ = std::move(onTick);
    timer_.start();
}

void QtTickSource::fire() {
    // The completion re-arms on the timer's thread, whichever thread ends the tick.
    QTimer* timer = &timer_;
    onTick_([timer] { QMetaObject::invokeMethod(timer, [timer] { timer->start(); }, Qt::QueuedConnection); });
}

}  // namespace zorvimate
