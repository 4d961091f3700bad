#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "core/fetch/FeedCredential.hpp"
#include "core/fetch/FetchResult.hpp"

namespace zorvimate {

struct FetchOptions;

/// One request for the feed with one credential and one sign-in rung,
/// classified into a FetchResult. A transport never throws: every failure,
/// including its own inability to run, comes back as a result whose status is
/// not `ok`. Blocking; the caller runs it on a worker thread.
class FeedTransport {
public:
    /// The most feed text a transport takes in, counted after any decoding:
    /// far more than a real calendar, and a bound on what a server can make us
    /// hold in memory or write to disk (a small gzip body can unpack to
    /// gigabytes, and a body can simply never end).
    static constexpr std::uint64_t maxFeedBytes = 64 * 1024 * 1024;

    virtual ~FeedTransport() = default;

    /// "curl" or "URLSession": written into logs and into the result's `via`.
    [[nodiscard]] virtual std::string name() const = 0;
    /// Leaves `via` empty and `rung` at 0; the fetcher fills them. A stop
    /// request ends the request in flight at once, with a result that is not `ok`.
    [[nodiscard]] virtual FetchResult fetch(const FeedCredential& credential, const FetchOptions& options,
                                            std::stop_token stop = {}) = 0;
};

}  // namespace zorvimate
