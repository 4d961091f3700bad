#pragma once

#include <condition_variable>
#include <mutex>

#include "core/base/Errors.hpp"

namespace zorvimate {

/// A pause was cut short because the work waiting on it was cancelled.
class PauseCancelled : public ZorvimateError {
public:
    PauseCancelled() : ZorvimateError("The pause was cancelled.") {}
};

/// Where core code waits between steps. The app passes a `CancellableSleeper`;
/// tests pass one that records each pause and returns at once.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    /// Waits the given number of seconds; throws PauseCancelled when cancelled.
    virtual void sleep(double seconds) = 0;
};

/// The real pause: blocks the calling thread until the time has passed or
/// `cancel` is called from another thread. Once cancelled, every pause throws
/// at once until `reset`.
class CancellableSleeper final : public Sleeper {
public:
    void sleep(double seconds) override;
    void cancel();
    void reset();

private:
    std::mutex cancelMutex_;
    std::condition_variable cancelled_;
    bool isCancelled_ = false;
};

}  // namespace zorvimate
