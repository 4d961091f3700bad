#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/net/HttpClient.hpp"
#include "core/net/URLError.hpp"

namespace zorvimate {

/// How a URLSession makes its requests. Nothing is ever kept on disk: cookies
/// live in the session's memory, there is no cache and no credential store.
struct URLSessionConfiguration {
    /// Longest wait for a connection or for the next bytes of a reply, in seconds.
    double timeoutIntervalForRequest = 60;
    /// Longest time one whole request may take, in seconds.
    double timeoutIntervalForResource = 604'800;
    /// A PEM file of the certificate authorities to trust instead of the
    /// system's; empty means the system's. Certificates are always checked.
    std::filesystem::path caFile;
};

/// One GET request for the feed.
struct URLRequest {
    std::string url;
    /// Overrides the session's request time-out for this request (seconds).
    std::optional<double> timeoutInterval;
    /// Header fields sent as given, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Keep the request on HTTP/1.1.
    bool http11Only = false;
    /// A login held back until the server asks: it answers the first Basic,
    /// Digest, NTLM or Negotiate challenge, and a second challenge (the login
    /// failed) ends with the server's own 401.
    struct Login {
        std::string user;
        std::string password;
    };
    std::optional<Login> challengeLogin;
    /// The most body bytes taken in, counted after decoding; a reply that
    /// passes it ends with `dataLengthExceedsMaximum` as soon as it does,
    /// keeping its status code. Absent takes any size.
    std::optional<std::uint64_t> maxBodyBytes;
};

/// What came back: an HTTP status with its body, or an error.
struct URLResponse {
    /// 0 when the reply was not HTTP, or when an error ended it before any
    /// status line (a body past the limit keeps the status it came with).
    std::int64_t statusCode = 0;
    std::string body;
    std::optional<URLError> error;
};

/// The HTTP client over libcurl, shaped like the platform URL session the rest
/// of the code expects. Only https is spoken, redirects included; certificates
/// are always checked. The requests of one session share its cookies (in
/// memory only) and its open connections, so calls one after another to one
/// host reuse one TLS connection. Safe to use from several threads at once.
class URLSession final : public HttpClient {
public:
    explicit URLSession(URLSessionConfiguration configuration);
    ~URLSession() override;
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    /// Any method; redirects only when the request asks and carries no bearer
    /// token, and then never to http. A stop request ends it with `cancelled`
    /// within about a second.
    [[nodiscard]] HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override;

    /// The feed's GET (blocking). Redirects are followed; the login and any
    /// Authorization header never go to another host. A stop request ends it
    /// with `cancelled` within about a second.
    [[nodiscard]] URLResponse get(const URLRequest& request, std::stop_token stop = {});

    /// Whether the text parses as an absolute URL.
    [[nodiscard]] static bool isValidURL(const std::string& text);

    [[nodiscard]] const URLSessionConfiguration& configuration() const { return configuration_; }

    /// How many connections this session has opened so far (each one a TLS
    /// handshake); a reused connection does not count.
    [[nodiscard]] std::int64_t connectionsOpened() const { return connectionsOpened_.load(); }

private:
    struct Shared;
    struct FeedExtras;
    HttpResponse perform(const HttpRequest& request, const FeedExtras& extras, const std::stop_token& stop);

    URLSessionConfiguration configuration_;
    std::unique_ptr<Shared> shared_;
    std::atomic<std::int64_t> connectionsOpened_{0};
};

}  // namespace zorvimate
