#include "core/notices/MailPost.hpp"

#include <exception>
#include <utility>

#include "core/accounts/SignInRequiredError.hpp"

namespace zorvimate {

MailPost MailPost::send(TokenProvider& token, std::string url, std::string json, HttpClient& session,
                        std::stop_token stop) {
    std::string bearer;
    try {
        bearer = token.accessToken(stop);
    } catch (const SignInRequiredError&) {
        return MailPost{MailSend::revoked, {}};
    } catch (const std::exception&) {
        return MailPost{MailSend::transient, {}};
    }
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Authorization", "Bearer " + bearer}, {"Content-Type", "application/json"}};
    request.body = std::move(json);
    request.timeoutInterval = timeout;
    // A request that carries a token never follows a redirect to another host.
    request.followRedirects = false;
    HttpResponse response = session.send(request, stop);
    if (response.error || response.statusCode == 0) return MailPost{MailSend::transient, {}};
    if (response.statusCode >= 200 && response.statusCode <= 299) return MailPost{MailSend::sent, {}};
    return MailPost{std::nullopt, std::move(response)};
}

}  // namespace zorvimate
