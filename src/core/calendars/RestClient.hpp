#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/accounts/TokenProvider.hpp"
#include "core/net/HttpClient.hpp"
#include "core/net/URLSession.hpp"

namespace zorvimate {

/// Makes the HTTP client a cloud writer talks through, from the session
/// configuration the writer settles on.
using SessionFactory = std::function<std::unique_ptr<HttpClient>(const URLSessionConfiguration&)>;

/// What one REST call got back, whatever the status.
struct RestReply {
    std::int64_t status = 0;
    /// The reply's header fields; of two with the same name the first is kept.
    std::map<std::string, std::string> headers;
    /// The raw bytes.
    std::string body;
};

/// One authenticated JSON call over HTTPS for a cloud writer. Takes a bearer
/// token from its token provider for every call; never retries and never
/// follows a redirect (a 3xx comes back as a status, so the token never goes
/// to another address). Lives as long as its writer.
class RestClient {
public:
    /// The session is the client's own; the token provider must outlive it. A
    /// stop request ends a waiting call with a cancelled URLFailure.
    RestClient(std::unique_ptr<HttpClient> session, TokenProvider& token, std::stop_token stop = {});

    /// Sends one request: `method` is "GET", "POST", "PUT", "PATCH" or
    /// "DELETE", `url` absolute; `json`, when given, goes as a compact body
    /// with sorted keys. Caller headers go first; Authorization and Accept
    /// always carry the client's own values. Returns every status but 401.
    /// On a 401 it asks the token provider for a new token once
    /// (`tokenAfterRejection`) and sends the request once more with it.
    /// Throws what the token provider throws (and sends nothing), a
    /// ZorvimateError when the value cannot be written as JSON, URLFailure when
    /// no HTTP reply came, and SignInRequiredError on a 401 that stands.
    RestReply send(std::string_view method, const std::string& url, const std::optional<nlohmann::json>& json = {},
                   const std::map<std::string, std::string>& headers = {});

    /// The Retry-After header (any spelling of its name) as seconds: a decimal
    /// number, fraction, sign and exponent allowed, blanks around it ignored.
    /// Absent without the header, and for an HTTP date or any other text.
    [[nodiscard]] static std::optional<double> retryAfter(const std::map<std::string, std::string>& headers);
    /// A reply body as an error carries it: every invalid UTF-8 sequence
    /// becomes U+FFFD, and only its first characters are kept (`replyExcerpt`).
    [[nodiscard]] static std::string bodyText(std::string_view body);

    [[nodiscard]] TokenProvider& token() const { return token_; }

private:
    /// Sends the request with the bearer token; every status comes back.
    RestReply attempt(HttpRequest& request, const std::string& bearer);

    std::unique_ptr<HttpClient> session_;
    TokenProvider& token_;
    std::stop_token stop_;
};

}  // namespace zorvimate
