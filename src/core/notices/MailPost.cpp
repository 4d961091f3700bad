#include "core/notices/MailPost.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/accounts/SignInRequiredError.hpp"

namespace zorvimate {

namespace {

// Asks `get` for a token into `token`; a failure to get one is the send's
// outcome: a lost sign-in is `revoked`, a token call the program's stop ended
// `stopped`, anything else `transient`.
template <typename Get>
std::optional<MailSend> tokenInto(std::optional<std::string>& token, const std::stop_token& stop, Get get) {
    try {
        token = get();
        return std::nullopt;
    } catch (const SignInRequiredError&) {
        return MailSend::revoked;
    } catch (const std::exception&) {
        return stop.stop_requested() ? MailSend::stopped : MailSend::transient;
    }
}

}  // namespace

MailPost MailPost::send(TokenProvider& token, std::string url, std::string json, HttpClient& session,
                        std::stop_token stop) {
    std::optional<std::string> bearer;
    if (const auto failed = tokenInto(bearer, stop, [&] { return token.accessToken(stop); })) {
        return MailPost{*failed, {}};
    }
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Authorization", "Bearer " + *bearer}, {"Content-Type", "application/json"}};
    request.body = std::move(json);
    request.timeoutInterval = timeout;
    // A mail under way when the program stops keeps a few seconds for its
    // answer; past it the reply counts as lost, like any other (transient).
    request.stopGrace = HttpRequest::writeStopGrace;
    // A request that carries a token never follows a redirect to another host.
    request.followRedirects = false;
    HttpResponse response = session.send(request, stop);
    // A service may drop an access token before its time: one refresh and
    // one more try before the sender counts as signed out.
    if (!response.error && response.statusCode == 401) {
        std::optional<std::string> fresh;
        if (const auto failed = tokenInto(fresh, stop, [&] { return token.tokenAfterRejection(*bearer, stop); })) {
            return MailPost{*failed, {}};
        }
        if (fresh) {
            request.headers.front().second = "Bearer " + *fresh;  // the Authorization field, set first above
            response = session.send(request, stop);
        }
    }
    // No answer once the program is stopping is the stop's doing; an answer
    // that came within the grace is read as the service meant it.
    if (response.error || response.statusCode == 0) {
        return MailPost{stop.stop_requested() ? MailSend::stopped : MailSend::transient, {}};
    }
    if (response.statusCode >= 200 && response.statusCode <= 299) return MailPost{MailSend::sent, {}};
    return MailPost{std::nullopt, std::move(response)};
}

}  // namespace zorvimate
