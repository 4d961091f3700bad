#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/fetch/FeedCredential.hpp"
#include "core/fetch/FetchResult.hpp"

namespace zorvimate {

struct FetchOptions;

/// Writes the configuration text one curl run reads from standard input, and
/// reads the outcome of a run that left no usable body. Pure functions of
/// their arguments and the current edition's texts; safe from any thread.
class FetchConfig {
public:
    /// Upper limit of one curl run in seconds ("max-time").
    static constexpr int maxTimeSeconds = 120;

    /// A value between double quotes as curl's configuration format reads it
    /// back: backslash and double quote escaped, and line feed, carriage return
    /// and tab written as \n, \r and \t, so no value can end its line early and
    /// smuggle further options in.
    [[nodiscard]] static std::string quoted(std::string_view value);

    /// The whole configuration text: url, user (only with a login), output,
    /// cookie (an empty line unless `withCookie`), cookie-jar, the rung's lines,
    /// then location, fail, silent, show-error, max-time and write-out. Every
    /// line ends in one line feed.
    [[nodiscard]] static std::string configText(const FeedCredential& credential, const FetchOptions& options,
                                                std::string_view output, std::string_view jar, bool withCookie);
    /// "user = \"<user>:<password>\"" plus a line feed; empty when both are empty.
    [[nodiscard]] static std::string userLine(std::string_view username, std::string_view password);
    /// The configuration text of the session warm-up: only the link, the body
    /// thrown away, the rung's protocol restrictions, 60 s and the cookie jar.
    /// It goes on standard input like every other run, so the link never shows
    /// on a command line that other local users can read.
    [[nodiscard]] static std::string warmUpConfigText(std::string_view url, const FetchOptions& options,
                                                      std::string_view jar);

    /// The last run of digits in curl's "%{http_code}" output; 0 when there is none.
    [[nodiscard]] static std::int64_t httpCode(std::string_view stdoutText);
    /// `unauthorized` for 401 (or no code with curl's "returned error: 401"), else `networkError`.
    [[nodiscard]] static FetchStatus failureStatus(std::int64_t code, std::string_view stderrText);
    /// The error sentence for a run without a usable body.
    [[nodiscard]] static std::string failureMessage(std::int64_t code, std::int32_t exitStatus,
                                                    std::string_view stderrText);
    /// After a session retry: the retry stands when it got the calendar or a
    /// password refusal; otherwise the first answer stands unchanged.
    [[nodiscard]] static const FetchResult& preferred(const FetchResult& first, const FetchResult& retry);
    /// A short reason for "No reply from ..." log lines.
    [[nodiscard]] static std::string noReplyReason(const FetchResult& result);
};

}  // namespace zorvimate
