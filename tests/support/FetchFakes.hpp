#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/CoreLog.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/base/Sleeper.hpp"
#include "core/fetch/FeedTransport.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate::test {

/// A transport that answers from a script, in order, and records every request.
/// Once the script runs out it repeats its last answer.
class ScriptedTransport final : public FeedTransport {
public:
    struct Call {
        FeedCredential credential;
        FetchOptions options;
    };

    explicit ScriptedTransport(std::string name, std::vector<FetchResult> script = {})
        : name_(std::move(name)), script_(script.begin(), script.end()) {}

    void then(FetchResult result) { script_.push_back(std::move(result)); }

    [[nodiscard]] std::string name() const override { return name_; }
    [[nodiscard]] FetchResult fetch(const FeedCredential& credential, const FetchOptions& options,
                                    std::stop_token = {}) override {
        calls.push_back(Call{credential, options});
        if (duringFetch) duringFetch();
        if (script_.empty()) return last_.value_or(FetchResult());
        last_ = script_.front();
        script_.pop_front();
        return *last_;
    }

    std::vector<Call> calls;
    /// Runs inside each request, to change the world while it is in flight.
    std::function<void()> duringFetch;

private:
    std::string name_;
    std::deque<FetchResult> script_;
    std::optional<FetchResult> last_;
};

/// A pause that returns at once and remembers what it was asked for; it can be
/// told to act as if the waiting work was cancelled on the n-th pause (0-based).
class RecordingSleeper final : public Sleeper {
public:
    void sleep(double seconds) override {
        pauses.push_back(seconds);
        if (onPause) onPause(pauses.size());
        if (cancelAt && pauses.size() == *cancelAt + 1) throw PauseCancelled();
        if (stop.stop_requested()) throw PauseCancelled();
    }
    [[nodiscard]] std::stop_token stopToken() const override { return stop.get_token(); }
    std::vector<double> pauses;
    /// The program's stop, as the app's sleeper fires it on a quit.
    std::stop_source stop;
    std::optional<std::size_t> cancelAt;
    /// Runs during each pause with the number of pauses so far, to change the world meanwhile.
    std::function<void(std::size_t)> onPause;
};

/// Shorthands for transport answers.
inline FetchResult okResult(std::string ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n") {
    return FetchResult(FetchStatus::ok, std::move(ics), std::nullopt, true, 200, -1, std::nullopt);
}
inline FetchResult httpResult(FetchStatus status, std::int64_t code) {
    return FetchResult(status, std::nullopt, "answered " + std::to_string(code), true, code, -1, std::nullopt);
}
inline FetchResult curlExitResult(std::int32_t exitStatus) {
    return FetchResult(FetchStatus::networkError, std::nullopt, "curl failed", true, 0, exitStatus, std::nullopt);
}
inline FetchResult urlErrorResult(std::int64_t code) {
    return FetchResult(FetchStatus::networkError, std::nullopt, "url error", true, 0, -1, code);
}
inline FetchResult curlNotRunResult() {
    return FetchResult(FetchStatus::networkError, std::nullopt, "curl attempt failed: missing", false, 0, -1,
                       std::nullopt);
}

}  // namespace zorvimate::test
