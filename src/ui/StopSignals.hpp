#pragma once

#include <functional>
#include <memory>

#include <QSocketNotifier>

namespace zorvimate {

/// Turns SIGINT and SIGTERM into a call on the main thread's event loop, so a
/// stop request ends the program through the same orderly path as "Quit":
/// the handler itself only writes one byte to a pipe. One per process.
class StopSignals {
public:
    explicit StopSignals(std::function<void(int signal)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void(int)> onStop_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zorvimate
