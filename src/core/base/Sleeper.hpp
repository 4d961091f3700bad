#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/base/Errors.hpp"

namespace zorvimate {

/// A pause was cut short because the work waiting on it was cancelled.
class PauseCancelled : public ZorvimateError {
public:
    explicit PauseCancelled(const std::string& what = "The pause was cancelled.") : ZorvimateError(what) {}
};

/// Where core code waits between steps. The app passes a `CancellableSleeper`;
/// tests pass one that records each pause and returns at once.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    /// Waits the given number of seconds; throws PauseCancelled when cancelled.
    virtual void sleep(double seconds) = 0;
    /// Fires when the pauses are cancelled, for the waits that are not pauses:
    /// a request in flight checks it and ends at once. Never fires by default.
    [[nodiscard]] virtual std::stop_token stopToken() const { return {}; }
};

/// The real pause: blocks the calling thread until the time has passed or
/// `cancel` is called from another thread. Once cancelled, every pause throws
/// at once until `reset`. The program's stop: `cancel` also fires the stop
/// token that the requests in flight watch.
class CancellableSleeper final : public Sleeper {
public:
    void sleep(double seconds) override;
    /// A token taken before `reset` stays fired; take a new one for new work.
    [[nodiscard]] std::stop_token stopToken() const override;
    void cancel();
    void reset();

private:
    mutable std::mutex cancelMutex_;
    std::condition_variable cancelled_;
    bool isCancelled_ = false;
    std::stop_source stop_;
};

}  // namespace zorvimate
