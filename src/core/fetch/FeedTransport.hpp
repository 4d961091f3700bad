#pragma once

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
    virtual ~FeedTransport() = default;

    /// "curl" or "URLSession": written into logs and into the result's `via`.
    [[nodiscard]] virtual std::string name() const = 0;
    /// Leaves `via` empty and `rung` at 0; the fetcher fills them.
    [[nodiscard]] virtual FetchResult fetch(const FeedCredential& credential, const FetchOptions& options) = 0;
};

}  // namespace zorvimate
