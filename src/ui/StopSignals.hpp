#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QObject>

namespace zorvimate {

/// Turns SIGINT and SIGTERM into a stop of the program that does not wait
/// for the main thread: the handler itself only sets `arrived()` and writes
/// one byte to a socket; a thread of its own then queues `onStop` for the
/// main thread's event loop (the same orderly path as "Quit") and runs
/// `atOnce` at once, which ends what is in flight, so it must be safe from
/// any thread. One per process; create and destroy it on the main thread.
class StopSignals {
public:
    StopSignals(std::function<void(int signal)> atOnce, std::function<void(int signal)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Set the moment a stop signal arrives, before any thread has acted on
    /// it, and never cleared: what must not take the program for one that
    /// runs on (a later start handing over) reads it. Lives for the whole process.
    [[nodiscard]] static const std::atomic<bool>& arrived();

private:
    void watch();

    std::function<void(int)> atOnce_;
    std::function<void(int)> onStop_;
    /// Lives on the main thread: `onStop` runs in its event loop, and not at
    /// all once this object is gone.
    std::unique_ptr<QObject> mainContext_;
    /// Readable once the destructor wants the thread to end.
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace zorvimate
