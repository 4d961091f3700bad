#include "core/notices/MailPost.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/notices/GoogleMail.hpp"
#include "core/notices/GraphMail.hpp"
#include "support/FixedTokenProvider.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate {
namespace {

using test::ScriptedHttpClient;

// A send the program's stop ended before the service answered is `stopped`,
// not the service's fault (`transient`); an answer that came within the
// stop's grace, and a lost sign-in, are read as before. Both senders share it.
TEST(MailPostTest, TheProgramsStopEndsASendWithoutBlamingTheService) {
    struct Case {
        std::string name;
        /// The token call fails so after the stop ...
        std::exception_ptr tokenFailure;
        /// ... or the stop fires while the send waits, which then ends so.
        std::optional<HttpResponse> reply;
        MailSend outcome;
    };
    const Case cases[] = {
        {"the send cut off", nullptr, ScriptedHttpClient::failure(URLError::cancelled), MailSend::stopped},
        {"no answer once stopping", nullptr, ScriptedHttpClient::failure(URLError::timedOut), MailSend::stopped},
        {"the token refresh cut off", std::make_exception_ptr(std::runtime_error("cancelled")), std::nullopt,
         MailSend::stopped},
        {"accepted within the grace", nullptr, ScriptedHttpClient::reply(202), MailSend::sent},
        {"a refusal within the grace", nullptr, ScriptedHttpClient::reply(500), MailSend::transient},
        {"a lost sign-in found while stopping",
         std::make_exception_ptr(SignInRequiredError("google", "Google sign-in has expired.")), std::nullopt,
         MailSend::revoked},
    };
    const std::string scope(GoogleMail::sendScope);
    using Sender = std::function<MailSend(TokenProvider&, HttpClient&, std::stop_token)>;
    const std::pair<const char*, Sender> senders[] = {
        {"Graph",
         [](TokenProvider& token, HttpClient& session, std::stop_token stop) {
             return GraphMail::send(token, "me@example.test", "S", "B", session, "https://graph.test/v1.0/", stop);
         }},
        {"Gmail",
         [&scope](TokenProvider& token, HttpClient& session, std::stop_token stop) {
             return GoogleMail::send(token, scope, "me@example.test", "S", "B", session, "https://gmail.test", stop);
         }},
    };
    for (const auto& [senderName, send] : senders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(senderName) + ": " + c.name);
            std::stop_source stop;
            test::FixedTokenProvider token("google", "secret-token");
            token.failure = c.tokenFailure;
            // A failing token call stands for one the stop ended: it fired first.
            if (c.tokenFailure) stop.request_stop();
            ScriptedHttpClient session;
            session.record()->handler = [&](const HttpRequest&) {
                stop.request_stop();
                return *c.reply;
            };
            EXPECT_EQ(send(token, session, stop.get_token()), c.outcome);
            EXPECT_EQ(session.record()->requests.size(), c.reply ? 1U : 0U);
        }
    }
}

}  // namespace
}  // namespace zorvimate
