#include "ui/QtDispatcher.hpp"

#include <atomic>
#include <cmath>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace zorvimate {

namespace {

// Cancelling only sets the flag: the timer may be firing on the main thread
// while another thread cancels, and the flag is read when it fires.
class TimerHandle final : public Cancellable {
public:
    void cancel() override { cancelled_.store(true); }
    [[nodiscard]] bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace

QtDispatcher::QtDispatcher() : workerContext_(new QObject) {
    worker_.setObjectName("worker");
    workerContext_->moveToThread(&worker_);
    // The context is deleted on its own thread once the worker's loop ends.
    QObject::connect(&worker_, &QThread::finished, workerContext_, &QObject::deleteLater);
    worker_.start();
}

QtDispatcher::~QtDispatcher() { stopWorker(); }

void QtDispatcher::stopWorker() {
    if (!worker_.isRunning()) return;
    worker_.quit();
    worker_.wait();
}

void QtDispatcher::postToMain(std::function<void()> task) {
    QMetaObject::invokeMethod(&mainContext_, std::move(task), Qt::QueuedConnection);
}

void QtDispatcher::runOnWorker(std::function<void()> task) {
    QMetaObject::invokeMethod(workerContext_, std::move(task), Qt::QueuedConnection);
}

std::shared_ptr<Cancellable> QtDispatcher::afterOnMain(double seconds, std::function<void()> task) {
    auto handle = std::make_shared<TimerHandle>();
    const auto milliseconds = static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0));
    // The timer is made on the main thread whichever thread asks.
    postToMain([this, handle, milliseconds, task = std::move(task)]() mutable {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, &mainContext_, [handle, task = std::move(task)] {
            if (!handle->cancelled()) task();
        });
    });
    return handle;
}

bool QtDispatcher::onMainThread() const { return QThread::currentThread() == mainContext_.thread(); }

}  // namespace zorvimate
