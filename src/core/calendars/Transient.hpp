#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/Sleeper.hpp"

namespace zorvimate {

/// The one rule for calendar failures that may pass: which are worth another
/// try, how long to wait before it, when a pass must stop writing, and the
/// sentences that say so. Errors are taken as `std::exception_ptr` (null for
/// none), so a caller hands over what it caught with std::current_exception().
class Transient {
public:
    /// Statuses worth another try: time-out, throttling and the server's passing failures.
    static constexpr std::array<std::int64_t, 6> transientStatuses{408, 429, 500, 502, 503, 504};
    /// One call and at most two retries.
    static constexpr int tries = 3;
    /// A server asking to wait longer than this (seconds) ends the retries and the pass's writing.
    static constexpr double retryAfterCeiling = 20;
    /// The failed write in a row that ends the pass's writing.
    static constexpr int failuresInARow = 5;

    /// A CalendarWriteError with a transient status, or a URL failure other
    /// than a cancelled request. Not a cancelled pause, a sign-in error or anything else.
    [[nodiscard]] static bool isTransient(const std::exception_ptr& error);
    /// The pause in seconds before retry 1 or 2: 1 s, then 4 s, or the longer
    /// Retry-After; absent (no retry) for another retry number or a Retry-After above 20 s.
    /// A negative or not-a-number Retry-After counts as none.
    [[nodiscard]] static std::optional<double> retryDelay(int retry, std::optional<double> retryAfter);

    /// Runs the operation, and again after a pause while it fails transiently,
    /// three calls at most; logs one line before each pause. Returns the
    /// operation's value or throws its last error; a cancelled pause throws
    /// PauseCancelled at once.
    template <typename Operation>
    static std::invoke_result_t<Operation&> retry(Sleeper& sleeper, std::string_view label, Operation&& operation) {
        using Result = std::invoke_result_t<Operation&>;
        if constexpr (std::is_void_v<Result>) {
            runWithRetries(sleeper, label, [&] { operation(); });
        } else {
            std::optional<Result> result;
            runWithRetries(sleeper, label, [&] { result.emplace(operation()); });
            return std::move(*result);
        }
    }

    /// Whether the pass stops writing after this failure: the fifth failed
    /// write in a row (`failures` counts this one), or a server asking to wait
    /// more than 20 s.
    [[nodiscard]] static bool shouldStopWrites(const std::exception_ptr& error, int failures);
    /// The sentence that reports why the writing stopped; `provider` is the calendar's label.
    [[nodiscard]] static std::string stopNote(std::string_view provider, int failures, const std::exception_ptr& error);
    /// The connect step's sentence for a throttled or silent service, without
    /// the final full stop; absent for any other error.
    [[nodiscard]] static std::optional<std::string> notAnsweringNote(const std::exception_ptr& error,
                                                                     std::string_view provider);
    /// The HTTP status of a CalendarWriteError; absent for any other error.
    [[nodiscard]] static std::optional<std::int64_t> status(const std::exception_ptr& error);

private:
    static void runWithRetries(Sleeper& sleeper, std::string_view label, const std::function<void()>& attempt);
};

}  // namespace zorvimate
