#include "core/base/Sleeper.hpp"

#include <chrono>

namespace zorvimate {

void CancellableSleeper::sleep(double seconds) {
    // Capped at about three years so the deadline never overflows the clock's range.
    const double bounded = seconds > 0 ? (seconds < 1e8 ? seconds : 1e8) : 0.0;
    const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(bounded));
    std::unique_lock lock(cancelMutex_);
    // The steady clock: a wall clock set back during the pause must not stretch it.
    if (cancelled_.wait_for(lock, pause, [this] { return isCancelled_; })) throw PauseCancelled();
}

std::stop_token CancellableSleeper::stopToken() const {
    std::lock_guard lock(cancelMutex_);
    return stop_.get_token();
}

void CancellableSleeper::cancel() {
    std::stop_source fired;
    {
        std::lock_guard lock(cancelMutex_);
        isCancelled_ = true;
        fired = stop_;
    }
    cancelled_.notify_all();
    // Outside the lock: the stop runs the callbacks of the requests in flight.
    fired.request_stop();
}

void CancellableSleeper::reset() {
    std::lock_guard lock(cancelMutex_);
    isCancelled_ = false;
    if (stop_.stop_requested()) stop_ = std::stop_source();
}

}  // namespace zorvimate
