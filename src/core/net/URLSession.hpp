#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

/// One GET request.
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
};

/// A request that ended without a usable reply: the error codes and wording of
/// the platform's URL errors, so the backoff can tell local failures (no host,
/// no connection, certificate problems) from a server that said nothing.
struct URLError {
    static constexpr std::int64_t unknown = -1;
    static constexpr std::int64_t cancelled = -999;
    static constexpr std::int64_t badURL = -1000;
    static constexpr std::int64_t timedOut = -1001;
    static constexpr std::int64_t unsupportedURL = -1002;
    static constexpr std::int64_t cannotFindHost = -1003;
    static constexpr std::int64_t cannotConnectToHost = -1004;
    static constexpr std::int64_t networkConnectionLost = -1005;
    static constexpr std::int64_t dnsLookupFailed = -1006;
    static constexpr std::int64_t httpTooManyRedirects = -1007;
    static constexpr std::int64_t notConnectedToInternet = -1009;
    static constexpr std::int64_t badServerResponse = -1011;
    static constexpr std::int64_t userAuthenticationRequired = -1013;
    static constexpr std::int64_t cannotDecodeContentData = -1016;
    static constexpr std::int64_t dataLengthExceedsMaximum = -1103;
    static constexpr std::int64_t secureConnectionFailed = -1200;
    static constexpr std::int64_t serverCertificateHasBadDate = -1201;
    static constexpr std::int64_t serverCertificateUntrusted = -1202;
    static constexpr std::int64_t serverCertificateHasUnknownRoot = -1203;
    static constexpr std::int64_t serverCertificateNotYetValid = -1204;
    static constexpr std::int64_t clientCertificateRejected = -1205;
    static constexpr std::int64_t clientCertificateRequired = -1206;

    std::int64_t code = unknown;
    /// The error's own sentence ("The request timed out.").
    std::string description;
    /// What the HTTP library said underneath, when it said anything.
    std::string underlying;

    /// The description, then " <- " and the underlying text when there is one.
    [[nodiscard]] std::string chainText() const;
    /// The error for a libcurl result code; every code maps through one table.
    [[nodiscard]] static URLError fromCurlCode(int curlCode, std::string underlying);
};

/// What came back: an HTTP status with its body, or an error.
struct URLResponse {
    /// 0 when the reply was not HTTP.
    std::int64_t statusCode = 0;
    std::string body;
    std::optional<URLError> error;
};

/// An https-only HTTP client over libcurl, shaped like the platform URL
/// session the rest of the code expects. Only https is spoken, redirects
/// included; certificates are always checked. Safe to use from several
/// threads at once: each request is independent but for the shared cookies.
class URLSession {
public:
    explicit URLSession(URLSessionConfiguration configuration);
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    /// Runs the request to its end on the calling thread (blocking). Redirects are
    /// followed; the login and any Authorization header never go to another host.
    [[nodiscard]] URLResponse get(const URLRequest& request);

    /// Whether the text parses as an absolute URL.
    [[nodiscard]] static bool isValidURL(const std::string& text);

    [[nodiscard]] const URLSessionConfiguration& configuration() const { return configuration_; }

private:
    struct Cookies;
    URLSessionConfiguration configuration_;
    std::unique_ptr<Cookies> cookies_;
};

}  // namespace zorvimate
