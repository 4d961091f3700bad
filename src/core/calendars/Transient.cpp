/*
 * Judges failures held as exception pointers and repeats operations that may succeed on another
 * try. A rethrow-based type test supplies the facts: whether an error is transient, its status and
 * its Retry-After. The retry loop uses them to decide on another call, then computes a pause, logs
 * it and sleeps. The functions that end a pass's writing apply the same Retry-After ceiling as the
 * loop. Nothing is remembered between calls, so the caller has to count the failures in a row.
 */
#include "core/calendars/Transient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/CoreLog.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/net/URLFailure.hpp"

namespace zorvimate {
namespace {

// Runs `visit` on the error's dynamic type when it is a T; false otherwise.
template <typename T, typename Visit>
bool whenError(const std::exception_ptr& error, Visit&& visit) {
    // Rethrowing a null pointer is undefined behaviour, so "no error" has to be answered first; it
    // counts as not being a T.
    if (!error) return false;
    try {
        // The handler's type does the test, so a class derived from T matches too. Anything
        // `visit` throws leaves this function, because sibling handlers do not cover each other.
        std::rethrow_exception(error);
    } catch (const T& e) {
        visit(e);
        return true;
    } catch (...) {
        return false;
    }
}

bool isTransientStatus(std::int64_t status) {
    return std::find(Transient::transientStatuses.begin(), Transient::transientStatuses.end(), status) !=
           Transient::transientStatuses.end();
}

std::optional<double> retryAfterOf(const std::exception_ptr& error) {
    std::optional<double> seconds;
    whenError<CalendarWriteError>(error, [&](const CalendarWriteError& e) { seconds = e.retryAfter(); });
    return seconds;
}

// A whole number of seconds without a fraction ("4"), anything else to one decimal ("7.5").
std::string pauseText(double seconds) {
    char text[64];
    // 4.0 becomes "4" and 7.5 stays "7.5", while 19.96 rounds up to "20.0".
    if (seconds == std::floor(seconds)) {
        std::snprintf(text, sizeof text, "%.0f", seconds);
    } else {
        std::snprintf(text, sizeof text, "%.1f", seconds);
    }
    return text;
}

}  // namespace

bool Transient::isTransient(const std::exception_ptr& error) {
    bool transient = false;
    whenError<CalendarWriteError>(error, [&](const CalendarWriteError& e) { transient = isTransientStatus(e.status()); });
    whenError<URLFailure>(error, [&](const URLFailure& e) { transient = !e.isCancelled(); });
    return transient;
}

std::optional<double> Transient::retryDelay(int retry, std::optional<double> retryAfter) {
    // With a Retry-After of 3, retry 1 waits 3 s and retry 2 waits 4 s, since the base is a floor.
    // Exactly 20 is still accepted; 20.5 ends the retries.
    if (retry != 1 && retry != 2) return std::nullopt;
    const double base = retry == 1 ? 1.0 : 4.0;
    // A value that is not a number would poison every comparison below; it reads as none.
    if (!retryAfter || std::isnan(*retryAfter) || *retryAfter < 0) return base;
    if (*retryAfter > retryAfterCeiling) return std::nullopt;
    return std::max(base, *retryAfter);
}

void Transient::runWithRetries(Sleeper& sleeper, std::string_view label, const std::function<void()>& attempt) {
    for (int count = 0;; ++count) {
        std::exception_ptr error;
        try {
            attempt();
            return;
        } catch (...) {
            error = std::current_exception();
        }
        // `count` is the number of earlier failures, so calls run with 0, 1 and 2, and the failure
        // at 2 is rethrown because 2 + 1 reaches `tries`. The retry number passed on below is
        // therefore only ever 1 or 2.
        if (!isTransient(error) || count + 1 >= tries) std::rethrow_exception(error);
        const auto pause = retryDelay(count + 1, retryAfterOf(error));
        if (!pause) std::rethrow_exception(error);
        const auto code = status(error);
        CoreLog::log("  " + std::string(label) + ": " + (code ? std::to_string(*code) : std::string("no reply")) +
                     " - retrying in " + pauseText(*pause) + "s (" + std::to_string(count + 1) + " of 2).");
        // The pause lies outside the try block, so a cancelled pause leaves the loop at once
        // instead of counting as a failed call.
        sleeper.sleep(*pause);
    }
}

bool Transient::shouldStopWrites(const std::exception_ptr& error, int failures) {
    // The count alone is enough, even with a null error.
    if (failures >= failuresInARow) return true;
    const auto seconds = retryAfterOf(error);
    return seconds && *seconds > retryAfterCeiling;
}

std::string Transient::stopNote(std::string_view provider, int failures, const std::exception_ptr& error) {
    const auto seconds = retryAfterOf(error);
    // When both stop conditions hold, the requested pause is the reason reported, not the count.
    if (seconds && *seconds > retryAfterCeiling) {
        // std::round keeps halves away from zero; "%.0f" also prints an infinite wait without overflow.
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", std::round(*seconds));
        return std::string(provider) + " asked for a " + text +
               "-second pause - stopping this pass's writes; the rest goes in next pass.";
    }
    return std::to_string(failures) + " writes failed in a row - " + std::string(provider) +
           " is not answering; stopping this pass's writes. The rest goes in next pass.";
}

std::optional<std::string> Transient::notAnsweringNote(const std::exception_ptr& error, std::string_view provider) {
    const auto code = status(error);
    // A URLFailure carries no status here, so it gets no note although isTransient may accept it;
    // a status such as 404 gets none either.
    if (!code || !isTransientStatus(*code)) return std::nullopt;
    if (*code == 429) return std::string(provider) + " asked for fewer requests (429) - trying again next pass";
    return std::string(provider) + " is not answering (" + std::to_string(*code) + ") - trying again next pass";
}

std::optional<std::int64_t> Transient::status(const std::exception_ptr& error) {
    std::optional<std::int64_t> code;
    whenError<CalendarWriteError>(error, [&](const CalendarWriteError& e) { code = e.status(); });
    return code;
}

}  // namespace zorvimate
