/*
 * Turns fetch statuses into their log words and back, and builds the result for a feed that passed
 * its size limit. Parsing compares against the words the writing function gives, so both
 * directions share one set of spellings.
 */
#include "core/fetch/FetchResult.hpp"

#include <utility>

#include "core/edition/FeedProvider.hpp"

namespace zorvimate {

std::string_view fetchStatusText(FetchStatus status) {
    switch (status) {
        case FetchStatus::ok: return "ok";
        case FetchStatus::unauthorized: return "unauthorized";
        case FetchStatus::notCalendar: return "notCalendar";
        case FetchStatus::networkError: return "networkError";
    }
    return "networkError";
}

std::optional<FetchStatus> parseFetchStatus(std::string_view text) {
    // A new status must join this list too, or its word parses as absent.
    for (FetchStatus status : {FetchStatus::ok, FetchStatus::unauthorized, FetchStatus::notCalendar,
                               FetchStatus::networkError}) {
        if (fetchStatusText(status) == text) return status;
    }
    return std::nullopt;
}

FetchResult::FetchResult(FetchStatus status, std::optional<std::string> ics, std::optional<std::string> error,
                         bool curlRan, std::int64_t httpCode, std::int32_t curlExit,
                         std::optional<std::int64_t> urlErrorCode)
    : status(status),
      ics(std::move(ics)),
      error(std::move(error)),
      curlRan(curlRan),
      httpCode(httpCode),
      curlExit(curlExit),
      urlErrorCode(urlErrorCode) {}

FetchResult FetchResult::tooLarge(std::uint64_t limit, std::int64_t httpCode, std::int32_t curlExit,
                                  std::optional<std::int64_t> urlErrorCode) {
    // isTooLarge knows this result only by curlExit 63 or the URL error code
    // dataLengthExceedsMaximum, so the caller must pass one of them.
    return FetchResult(FetchStatus::networkError, std::nullopt, tooLargeText(limit), true, httpCode, curlExit,
                       urlErrorCode);
}

std::string FetchResult::tooLargeText(std::uint64_t limit) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    // Whole mebibytes are shown as MB, other limits in exact bytes: 67108864 gives "64 MB", 1000
    // gives "1000 bytes".
    const std::string size = limit % mebibyte == 0 ? std::to_string(limit / mebibyte) + " MB"
                                                   : std::to_string(limit) + " bytes";
    return "Stopped reading what " + FeedProvider::current().serverTitle() + " sent: the feed is larger than " + size +
           ", far more than a calendar needs.";
}

}  // namespace zorvimate
