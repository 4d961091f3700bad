#include "core/calendars/RestClient.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/Errors.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/net/URLFailure.hpp"

namespace zorvimate {
namespace {

constexpr double requestTimeout = 60;

// Header names compare without regard to case; a later setting replaces an earlier one.
void setHeader(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name, std::string value) {
    const std::string wanted = asciiLowered(name);
    for (auto& [field, existing] : headers) {
        if (asciiLowered(field) == wanted) {
            field = name;
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(name, std::move(value));
}

// "outlook" → "Outlook"
std::string capitalised(std::string_view id) {
    std::string text = asciiLowered(id);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

RestClient::RestClient(std::unique_ptr<HttpClient> session, TokenProvider& token, std::stop_token stop)
    : session_(std::move(session)), token_(token), stop_(std::move(stop)) {}

RestReply RestClient::send(std::string_view method, const std::string& url, const std::optional<nlohmann::json>& json,
                           const std::map<std::string, std::string>& headers) {
    HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    request.timeoutInterval = requestTimeout;
    // A redirect would carry the bearer token to wherever it points.
    request.followRedirects = false;
    // A write that is under way when the program stops keeps a few seconds
    // for its answer; a lost one is healed by the next pass, keyed by uid.
    if (request.method != "GET") request.stopGrace = HttpRequest::writeStopGrace;
    for (const auto& [name, value] : headers) setHeader(request.headers, name, value);

    // The bearer is set by each attempt.
    std::string bearer = token_.accessToken(stop_);
    setHeader(request.headers, "Accept", "application/json");
    if (json) {
        std::string text;
        try {
            text = json->dump();
        } catch (const nlohmann::json::exception& e) {
            // The library's message names the offending byte, never the text around it.
            throw ZorvimateError(std::string("The request could not be written as JSON: ") + e.what());
        }
        setHeader(request.headers, "Content-Type", "application/json");
        request.body = std::move(text);
    }

    RestReply reply = attempt(request, bearer);
    // A service may drop an access token before its time: one refresh and
    // one more try before the person is asked to sign in again.
    if (reply.status == 401) {
        if (auto fresh = token_.tokenAfterRejection(bearer, stop_)) {
            bearer = std::move(*fresh);
            reply = attempt(request, bearer);
        }
    }
    if (reply.status == 401) {
        const std::string provider = token_.provider();
        throw SignInRequiredError(provider, capitalised(provider) + " sign-in has expired or was revoked (401).");
    }
    return reply;
}

RestReply RestClient::attempt(HttpRequest& request, const std::string& bearer) {
    setHeader(request.headers, "Authorization", "Bearer " + bearer);
    HttpResponse response = session_->send(request, stop_);
    if (response.error) throw URLFailure(*response.error);
    if (response.statusCode <= 0) {
        throw URLFailure(URLError{URLError::badServerResponse, "The server returned a bad response.", ""});
    }
    RestReply reply;
    reply.status = response.statusCode;
    for (auto& [name, value] : response.headers) reply.headers.emplace(name, std::move(value));
    reply.body = std::move(response.body);
    return reply;
}

std::optional<double> RestClient::retryAfter(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) {
        if (asciiLowered(name) != "retry-after") continue;
        std::string_view text = trimmedBlanks(value);
        // from_chars takes no leading "+"; a second sign after it must still fail.
        if (!text.empty() && text.front() == '+' && text.size() > 1 && text[1] != '-' && text[1] != '+') {
            text.remove_prefix(1);
        }
        double seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return seconds;
    }
    return std::nullopt;
}

std::string RestClient::bodyText(std::string_view body) { return replyExcerpt(body); }

}  // namespace zorvimate
