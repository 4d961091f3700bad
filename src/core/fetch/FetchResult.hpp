#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/URLError.hpp"

namespace zorvimate {

/// The outcome class of a feed fetch.
enum class FetchStatus {
    ok,            // the feed text came back
    unauthorized,  // the server refused the credential (HTTP 401)
    notCalendar,   // the server answered, but not with an iCalendar file
    networkError,  // anything else: no answer, another status, a local failure, a backoff refusal
};

/// "ok", "unauthorized", "notCalendar" or "networkError", as written in log lines.
[[nodiscard]] std::string_view fetchStatusText(FetchStatus status);
/// The status whose text form is exactly the text (case-sensitive); absent for any other text.
[[nodiscard]] std::optional<FetchStatus> parseFetchStatus(std::string_view text);

/// The classified answer of a transport, of one try of the fetcher, and of a whole fetch.
/// Transports leave `via` empty and `rung` at 0; the fetcher stamps them.
struct FetchResult {
    FetchStatus status = FetchStatus::networkError;
    /// The feed text; present only with `ok`.
    std::optional<std::string> ics;
    /// A sentence for the log and the user; absent with `ok`.
    std::optional<std::string> error;
    /// False only when the curl tool could not be started at all.
    bool curlRan = true;
    /// The HTTP status of the answer; 0 when none is known.
    std::int64_t httpCode = 0;
    /// The name of the transport that answered ("curl", "URLSession").
    std::string via;
    /// Index of the rung (in the edition's ladder) that produced the answer.
    std::int64_t rung = 0;
    /// curl's exit status; -1 when none applies.
    std::int32_t curlExit = -1;
    /// The error code of a failed URL-session request.
    std::optional<std::int64_t> urlErrorCode;

    FetchResult() = default;
    FetchResult(FetchStatus status, std::optional<std::string> ics, std::optional<std::string> error,
                bool curlRan, std::int64_t httpCode, std::int32_t curlExit,
                std::optional<std::int64_t> urlErrorCode);

    friend bool operator==(const FetchResult&, const FetchResult&) = default;

    /// The exit status curl gives when its own file-size limit stops a
    /// transfer; the curl transport reports its size stop with it too.
    static constexpr std::int32_t curlFileTooLarge = 63;

    /// A feed cut off because it passed `limit` bytes of text: `networkError`
    /// with the size sentence, and whatever the transport knows of the answer
    /// (the HTTP status, curl's exit, the URL error code).
    [[nodiscard]] static FetchResult tooLarge(std::uint64_t limit, std::int64_t httpCode, std::int32_t curlExit,
                                              std::optional<std::int64_t> urlErrorCode);
    /// The sentence of that failure; it says "the feed is larger than 64 MB"
    /// for the usual limit.
    [[nodiscard]] static std::string tooLargeText(std::uint64_t limit);
    /// The server answered with a feed past the size limit.
    [[nodiscard]] bool isTooLarge() const {
        return status == FetchStatus::networkError &&
               (curlExit == curlFileTooLarge || urlErrorCode == URLError::dataLengthExceedsMaximum);
    }

    /// HTTP 403 or 429: the server is pushing back.
    [[nodiscard]] static bool isThrottle(std::int64_t httpCode) { return httpCode == 403 || httpCode == 429; }
    [[nodiscard]] bool isThrottle() const { return isThrottle(httpCode); }
    /// A network error without any HTTP status: nothing was heard from the server.
    /// A feed stopped for its size was heard, even when the status line was
    /// lost with the stopped transfer: asking the other transport would only
    /// download it again, and a server that talks too much is not silent.
    [[nodiscard]] bool heardNothing() const {
        return status == FetchStatus::networkError && httpCode == 0 && !isTooLarge();
    }
    /// The server refused this way of signing in (401 or a page that is not the
    /// calendar), as opposed to throttling; the fetcher then tries the next rung.
    [[nodiscard]] bool isSignInRefusal() const {
        return !isThrottle() && (status == FetchStatus::unauthorized || status == FetchStatus::notCalendar);
    }
};

}  // namespace zorvimate
