#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ChildProcess.hpp"
#include "TempDir.hpp"

namespace zorvimate::test {

/// One request as the local feed server received it, in arrival order.
struct LoggedRequest {
    /// "main" (https on 127.0.0.1), "other" (https on 127.0.0.2) or "plain" (http on 127.0.0.1).
    std::string listener;
    std::string method;
    /// The request target: path and query.
    std::string path;
    /// Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    /// Every Authorization header of the request, in order.
    std::vector<std::string> authorization;
    /// The request body, as UTF-8 text (invalid bytes replaced).
    std::string body;
};

/// A feed server on the loopback interface with a certificate authority made
/// fresh for it (nothing secret is committed). It runs tests/support/feed_server.py
/// with python3 and stops it when destroyed. Only clients told to trust `caFile()`
/// accept it; nothing here switches certificate checks off.
///
/// Routes on every listener, for every method (GET, POST, PUT, PATCH, DELETE):
///   /calendar.ics                 200 with a small calendar
///   /signin                       200 with an HTML sign-in page
///   /basic/calendar.ics           the calendar for the right Basic login, else a Basic challenge (401)
///   /digest/calendar.ics          the same with a Digest (MD5, qop=auth) challenge
///   /no-content                   204
///   /unauthorized                 401 with a Basic challenge, whatever is sent
///   /session/calendar.ics         403 with a session cookie until that cookie comes back
///   /session/basic/calendar.ics   the same edge in front of /basic/calendar.ics
///   /forbidden                    403
///   /missing                      404
///   /throttle                     429 with "Retry-After: 120"
///   /error                        500
///   /hang                         never answers
///   /drip?chunk=N&delay=S         the calendar N bytes at a time, S seconds apart
///   /invalid-utf8                 a calendar with bytes that are not UTF-8
///   /big?size=N                   a calendar text of exactly N bytes (Content-Length)
///   /big?size=N&gzip=1            the same sent gzip-compressed ("Content-Encoding:
///                                 gzip") whatever the client asked: a few kB
///                                 on the wire, N bytes once unpacked
///   /endless                      a chunked calendar text that never ends
///   /echo?status=N                N (default 200) with the request body and its
///                                 Content-Type, and "X-Method" naming the method
///   /fields                       200 with Retry-After 7, X-Repeated twice and an ETag
///   /gate                         waits until /gate/open is asked for, then the
///                                 calendar (504 after 30 s without it)
///   /gate/open                    opens the gate, then the calendar
///   /redirect?to=PATH&code=N      N (default 302) to PATH on the same listener
///   /redirect-http?to=PATH        302 to PATH on the plain http listener
///   /redirect-other-host?to=PATH  302 to PATH on 127.0.0.2 (another host)
/// PATH defaults to /calendar.ics for /redirect and to /basic/calendar.ics otherwise.
/// A reply set with `setReply` takes precedence over the route of its path.
class LocalFeedServer {
public:
    static constexpr std::string_view defaultUser = "feeduser";
    /// Carries a quote, a backslash, a colon and a non-ASCII letter, so that
    /// every quoting step between the credential and the wire is exercised.
    static constexpr std::string_view defaultPassword = "s3cret \"pa\\ss\": \xc3\xa9t\xc3\xa9";

    /// Makes the certificates and starts the server; throws std::runtime_error
    /// when openssl or python3 fail or the server does not come up.
    explicit LocalFeedServer(std::string user = std::string(defaultUser),
                             std::string password = std::string(defaultPassword));
    ~LocalFeedServer();
    LocalFeedServer(const LocalFeedServer&) = delete;
    LocalFeedServer& operator=(const LocalFeedServer&) = delete;

    /// https://127.0.0.1:<port> followed by the path (which starts with "/").
    [[nodiscard]] std::string url(std::string_view path) const;
    /// https://127.0.0.2:<port> followed by the path: the same routes on another host.
    [[nodiscard]] std::string otherHostUrl(std::string_view path) const;
    /// http://127.0.0.1:<port> followed by the path: the same routes without TLS.
    [[nodiscard]] std::string plainUrl(std::string_view path) const;
    /// The PEM file of the certificate authority that signed the server's certificate.
    [[nodiscard]] const std::filesystem::path& caFile() const { return caFile_; }
    [[nodiscard]] const std::string& user() const { return user_; }
    [[nodiscard]] const std::string& password() const { return password_; }

    /// From now on, answers requests for exactly this path (no query) with the
    /// status and body, on every listener.
    void setReply(std::string_view path, int status, std::string_view body,
                  std::string_view contentType = "application/json");

    /// Every request received so far, oldest first. A request is logged before
    /// it is answered, so a client that has its reply finds it here.
    [[nodiscard]] std::vector<LoggedRequest> requests() const;
    /// Forgets the requests received so far.
    void clearRequests();
    /// Blocks until a request for this path (query included) has arrived; false
    /// when none came within 30 seconds.
    [[nodiscard]] bool waitForRequest(std::string_view path) const;

private:
    void makeCertificates();
    void start();
    void stop();

    TempDir dir_;
    std::string user_;
    std::string password_;
    std::filesystem::path caFile_;
    std::filesystem::path serverCert_;
    std::filesystem::path serverKey_;
    std::filesystem::path logFile_;
    std::filesystem::path scriptedFile_;
    std::map<std::string, std::tuple<int, std::string, std::string>> replies_;
    std::unique_ptr<ChildProcess> process_;
    int mainPort_ = 0;
    int otherPort_ = 0;
    int plainPort_ = 0;
};

/// The "user:password" Basic header value for a login, as a server expects it.
[[nodiscard]] std::string basicAuthorization(std::string_view user, std::string_view password);

}  // namespace zorvimate::test
