#pragma once

#include <QObject>
#include <QThread>

#include "app/Ports.hpp"

namespace zorvimate {

/// The app model's threads over the Qt event loop: the main thread is the
/// thread that creates the dispatcher (the application's), the worker is one
/// QThread that runs its tasks one at a time, in order. Create and destroy it
/// on the main thread; destroying it lets the worker finish the task in hand
/// and drops the ones still queued.
class QtDispatcher final : public Dispatcher {
public:
    QtDispatcher();
    ~QtDispatcher() override;
    QtDispatcher(const QtDispatcher&) = delete;
    QtDispatcher& operator=(const QtDispatcher&) = delete;

    void postToMain(std::function<void()> task) override;
    void runOnWorker(std::function<void()> task) override;
    std::shared_ptr<Cancellable> afterOnMain(double seconds, std::function<void()> task) override;
    [[nodiscard]] bool onMainThread() const override;

    /// Stops taking worker tasks and waits for the one in hand; called by the
    /// destructor, and earlier by a clean shutdown that wants the worker idle.
    void stopWorker();

private:
    QObject mainContext_;
    QThread worker_;
    QObject* workerContext_;
};

}  // namespace zorvimate
