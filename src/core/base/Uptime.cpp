/*
 * Reads the monotonic clock and folds its seconds and nanoseconds into one double.
 */
#include "core/base/Uptime.hpp"

#include <ctime>

namespace zorvimate {

double MonotonicUptime::seconds() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace zorvimate
