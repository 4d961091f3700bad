#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/URLError.hpp"

namespace zorvimate {

/// One HTTP request: any method, a URL, header fields and an optional body.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    /// Header fields sent as given, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Sent as is; absent sends no body.
    std::optional<std::string> body;
    /// Longest wait for a connection or for the next bytes of the reply, in
    /// seconds; absent uses the client's own setting.
    std::optional<double> timeoutInterval;
    /// Redirects are returned as replies unless the caller asks to follow them.
    /// A request that carries a token never follows one.
    bool followRedirects = false;
    /// The most reply body bytes taken in, counted after decoding (a small
    /// gzip body may unpack to gigabytes). A reply that passes it ends with
    /// `dataLengthExceedsMaximum` as soon as it does, keeping its status code.
    std::uint64_t maxBodyBytes = defaultMaxBodyBytes;
    /// Longest time the whole request may take, in seconds; absent uses the
    /// client's own setting. A reply that trickles in a byte at a time never
    /// trips the wait for the next bytes, only this.
    std::optional<double> deadline;
    /// How long the request may still wait for its answer once a stop is
    /// requested while it is under way, in seconds; 0 ends it at once. A
    /// write whose answer is awaited gets `writeStopGrace`, so that a service
    /// answering promptly still has its answer taken in; past the grace the
    /// reply counts as lost. A request not yet under way never starts after a stop.
    double stopGrace = 0;

    /// A few seconds: a service that answers at all answers in that time.
    static constexpr double writeStopGrace = 3.0;
    /// Far more than any JSON page or token reply a service sends.
    static constexpr std::uint64_t defaultMaxBodyBytes = 8 * 1024 * 1024;
};

/// What came back: an HTTP status with its header fields and body, or an
/// error when no usable reply arrived (no connection, time-out, cancelled).
struct HttpResponse {
    /// 0 when the reply was not HTTP.
    std::int64_t statusCode = 0;
    /// Header fields of the final reply, names as the server wrote them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<URLError> error;

    /// The first header field of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

/// The one HTTP client of the program: https only, certificates always
/// checked. Blocking: `send` runs the request to its end on the calling thread
/// and never throws; a stop request ends it early with a `cancelled` error
/// (after the request's `stopGrace`).
/// One client keeps its connection alive across calls, so a pass that makes
/// many calls to one host pays for one TLS handshake. Not for use from two
/// threads at once; each pass makes its own.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

}  // namespace zorvimate
