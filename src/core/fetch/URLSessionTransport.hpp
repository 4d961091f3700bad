#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/fetch/FeedTransport.hpp"
#include "core/net/URLSession.hpp"

namespace zorvimate {

/// The feed transport over the URL session (libcurl underneath): always there,
/// so the fetcher keeps it as the fallback behind the curl tool. Sends the
/// login as Basic with the first request or holds it back for the server's
/// challenge, as the rung says. Several fetches may run on it at once.
class URLSessionTransport final : public FeedTransport {
public:
    /// Sees the session configuration before the session is made. The app
    /// passes none; tests use it to trust their own certificate authority.
    using Configure = std::function<void(URLSessionConfiguration&)>;

    /// Request and resource time-outs start at 120 s, then the hook (if any)
    /// runs. A feed whose text passes `maxFeedBytes` is refused; tests pass a
    /// small limit.
    explicit URLSessionTransport(const Configure& configure, std::uint64_t maxFeedBytes = FeedTransport::maxFeedBytes);

    /// Always "URLSession".
    [[nodiscard]] std::string name() const override { return "URLSession"; }
    /// Reads `preemptiveBasic` and `forceHttp11` of the rung; never throws.
    [[nodiscard]] FetchResult fetch(const FeedCredential& credential, const FetchOptions& options,
                                    std::stop_token stop = {}) noexcept override;

    /// Each request's time-out in seconds (a connection, or a stretch without data).
    [[nodiscard]] double requestTimeout() const { return requestTimeout_.load(); }
    void setRequestTimeout(double seconds) { requestTimeout_.store(seconds); }

private:
    static URLSessionConfiguration makeConfiguration(const Configure& configure);
    [[nodiscard]] FetchResult fetchOnce(const FeedCredential& credential, const FetchOptions& options,
                                        const std::stop_token& stop);

    URLSession session_;
    std::uint64_t maxFeedBytes_;
    std::atomic<double> requestTimeout_{120};
};

}  // namespace zorvimate
