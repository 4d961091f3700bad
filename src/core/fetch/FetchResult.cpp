#include "core/fetch/FetchResult.hpp"

#include <utility>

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

}  // namespace zorvimate
