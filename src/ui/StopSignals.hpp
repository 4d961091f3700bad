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
/// Where the signals are held back (`holdBack`), its own thread is the one
/// that takes them, and a stop that came before it was in place is taken as
/// soon as it is.
class StopSignals {
public:
    /// Holds SIGINT and SIGTERM back in the calling thread, and so in every
    /// thread it starts from then on: a stop that comes before a StopSignals
    /// is in place waits for it instead of ending the program where it
    /// stands, its running copy's files left behind, and one that comes
    /// after it has gone waits for the process to end. Call first thing in
    /// `main`, before any thread starts; a child process must be given an
    /// empty signal mask of its own. Returns a descriptor (close-on-exec)
    /// that is readable while such a stop waits, for the waits before a
    /// StopSignals is in place, or -1 when the system gives none.
    [[nodiscard]] static int holdBack();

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
