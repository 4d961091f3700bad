/*
 * Checks the Microsoft Graph counterpart: how a reply status becomes an outcome, what JSON is
 * posted, and which sign-in the mail needs. The send test joins these parts, taking a token from a
 * fixed provider, posting through a scripted HTTP client and judging the answer by its status. The
 * configuration test compares the mail sign-in with the general Microsoft one, which shares its
 * token and redirect addresses.
 */
#include "core/notices/GraphMail.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/accounts/SignInRequiredError.hpp"
#include "support/FixedTokenProvider.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate {
namespace {

TEST(GraphMailTest, RepliesMapToOutcomes) {
    struct Case {
        std::int64_t status;
        MailSend outcome;
    };
    // The status alone decides here, so 403 is revoked without a look at the body. 402 lies
    // between two revoked codes and 400 is transient, which rules out treating a range of client
    // errors alike.
    const Case cases[] = {
        {401, MailSend::revoked}, {402, MailSend::transient}, {403, MailSend::revoked},  {404, MailSend::noMailbox},
        {429, MailSend::transient}, {500, MailSend::transient}, {503, MailSend::transient}, {400, MailSend::transient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(GraphMail::outcome(c.status), c.outcome);
    }
}

TEST(GraphMailTest, TheMessageIsPlainTextToOneselfKeptInSent) {
    // The line breaks, the tag and the angle brackets must arrive unchanged, since the content
    // type is Text and nothing may be escaped as HTML.
    const std::string body = "Your calendar changed\r\n\r\n- Added: <b>Lunch</b> (Nov02 12:00)";
    const auto json = nlohmann::json::parse(GraphMail::requestBody("me@example.test", "Zorvimate: \u00e9", body));
    // Comparing parsed values ignores key order and spacing, yet an additional field would still
    // fail. The extra braces around emailAddress matter: they make toRecipients an array holding
    // one object.
    EXPECT_EQ(json, (nlohmann::json{
                        {"message",
                         {{"subject", "Zorvimate: \u00e9"},
                          {"body", {{"contentType", "Text"}, {"content", body}}},
                          {"toRecipients", {{{"emailAddress", {{"address", "me@example.test"}}}}}}}},
                        {"saveToSentItems", true},
                    }));
}

TEST(GraphMailTest, SendsOnePostWithTheBearerTokenAndReadsTheStatus) {
    using test::ScriptedHttpClient;
    struct Case {
        std::string name;
        std::exception_ptr tokenFailure;
        std::optional<HttpResponse> reply;  // none: no request may go out
        MailSend outcome;
    };
    // Both 200 and 202 count as sent. Status 0 and a connection failure are transient, so the mail
    // isn't written off. A failing token provider is split by exception type: SignInRequiredError
    // means revoked, and a runtime_error is transient.
    const Case cases[] = {
        {"accepted", nullptr, ScriptedHttpClient::reply(202), MailSend::sent},
        {"200", nullptr, ScriptedHttpClient::reply(200, "{}"), MailSend::sent},
        {"expired sign-in", nullptr, ScriptedHttpClient::reply(401), MailSend::revoked},
        {"no mailbox", nullptr, ScriptedHttpClient::reply(404), MailSend::noMailbox},
        {"server error", nullptr, ScriptedHttpClient::reply(500), MailSend::transient},
        {"no answer", nullptr, ScriptedHttpClient::failure(URLError::timedOut), MailSend::transient},
        {"not HTTP", nullptr, ScriptedHttpClient::reply(0), MailSend::transient},
        {"sign-in gone", std::make_exception_ptr(SignInRequiredError("outlook", "Outlook sign-in has expired.")),
         std::nullopt, MailSend::revoked},
        {"token call failed", std::make_exception_ptr(std::runtime_error("no network")), std::nullopt,
         MailSend::transient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FixedTokenProvider token("outlook", "secret-token");
        // Null for most cases, which then get the fixed token.
        token.failure = c.tokenFailure;
        ScriptedHttpClient session;
        if (c.reply) session.record()->script.push_back(*c.reply);
        // The base address ends in a slash here, while the URL expected below has a single one
        // before "me", so joining must not double it.
        EXPECT_EQ(GraphMail::send(token, "me@example.test", "Subject", "Body", session, "https://graph.test/v1.0/"),
                  c.outcome);
        const auto& requests = session.record()->requests;
        // Exactly one request even after a 500 or a timeout: send() doesn't retry by itself. It
        // must be an assertion, since requests[0] is read next.
        ASSERT_EQ(requests.size(), c.reply ? 1u : 0u);
        if (!c.reply) continue;
        const HttpRequest& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, "https://graph.test/v1.0/me/sendMail");
        EXPECT_EQ(request.timeoutInterval, 30);
        // A quit lets a mail under way wait a few seconds for its answer.
        EXPECT_EQ(request.stopGrace, HttpRequest::writeStopGrace);
        EXPECT_FALSE(request.followRedirects);
        EXPECT_EQ(test::headerOf(request, "Authorization"), "Bearer secret-token");
        EXPECT_EQ(test::headerOf(request, "Content-Type"), "application/json");
        // Only the hand-over is tested here; the JSON itself is covered by the message test above.
        EXPECT_EQ(request.body, GraphMail::requestBody("me@example.test", "Subject", "Body"));
    }
}

TEST(GraphMailTest, TheMailSignInAsksForMailNotCalendars) {
    const OAuthConfig hinted = GraphMail::config("client", "com.example.app", "me@example.test");
    const OAuthConfig base = OAuth::microsoft("client", "com.example.app");
    EXPECT_EQ(hinted.provider, "outlook");
    EXPECT_EQ(hinted.tokenURL, base.tokenURL);
    EXPECT_EQ(hinted.redirectURI, base.redirectURI);
    // Vector equality fixes the order as well as the content, so a calendar scope slipping in
    // would fail.
    EXPECT_EQ(hinted.scopes, (std::vector<std::string>{"Mail.Send", "User.Read", "offline_access", "openid", "profile"}));
    // The whole map is compared, so the prompt is seen to depend on the address: with a hint it is
    // "consent", and without one "select_account" and no login_hint.
    EXPECT_EQ(hinted.extraAuthorizeParams,
              (std::map<std::string, std::string>{{"login_hint", "me@example.test"}, {"prompt", "consent"}}));
    EXPECT_EQ(GraphMail::config("client", "com.example.app", std::nullopt).extraAuthorizeParams,
              (std::map<std::string, std::string>{{"prompt", "select_account"}}));
}

}  // namespace
}  // namespace zorvimate
