// Both mail senders over real libcurl and TLS against the fake mail and token
// endpoints: what the services answer, what reached them, and what was logged.
// Reply mappings that need no wire live in GraphMailTest and GoogleMailTest.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/net/URLSession.hpp"
#include "core/notices/GoogleMail.hpp"
#include "core/notices/GraphMail.hpp"
#include "MailSignInFixture.hpp"
#include "support/FakeServices.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate {
namespace {

using test::FakeFault;
using test::FakeIssuer;
using test::FakeRequest;
using test::FakeServices;
using test::FakeTokens;

const std::string googleScope =
    std::string(GoogleMail::sendScope) + " https://www.googleapis.com/auth/userinfo.email openid";
const std::string graphScope = "Mail.Send User.Read openid profile";

// A subject and a body as the change e-mail writes them: non-ASCII letters,
// CR LF lines and feed text that looks like markup.
const std::string subject = "Zorvimate: Ge\u00e4ndert \u2013 Fr\u00fchst\u00fcck (Mar22 09:00)";
const std::string body = "Your schedule changed:\r\n\r\nChanged: Fr\u00fchst\u00fcck <b>caf\u00e9</b> (Mar22 09:00)";

/// Sets the fake up for a case once its tokens exist.
using Arrange = std::function<void(FakeServices&, const FakeTokens&)>;

struct WireCase {
    std::string name;
    /// The scope the token is issued with.
    std::string scope;
    /// Seconds the stored token set has left; under five minutes it is refreshed first.
    double expiresIn = 3599;
    Arrange arrange = nullptr;
    MailSend outcome = MailSend::sent;
    /// Requests that reach the token endpoint and the send endpoint.
    int tokenCalls = 0;
    int sendCalls = 1;
    /// Whether the fake took the mail in.
    bool delivered = false;
    /// Whether the refresh came after a send's 401: the first send carries
    /// the stored token, a second one the fresh token.
    bool refreshedAfterSend = false;
    /// Gmail's logged reason for a refusal; empty when none may be logged.
    std::string reason = {};
};

class MailWireTest : public ::testing::Test {
protected:
    FakeServices fake;

    struct Run {
        MailSend outcome;
        FakeTokens tokens;
        std::vector<FakeRequest> tokenCalls;
        std::vector<FakeRequest> sendCalls;
        std::vector<test::SentMail> delivered;
        std::vector<std::string> log;
    };

    // One send on a fresh session, so no case leans on a connection kept
    // from another.
    Run send(FakeIssuer issuer, const WireCase& c,
             const std::function<MailSend(test::MailSignIn&, HttpClient&)>& call) {
        fake.clearFaults();
        fake.clearRequests();
        const std::size_t mailBefore = fake.sentMail().size();
        Run run;
        run.tokens = fake.issueTokens(issuer, c.scope);
        if (c.arrange) c.arrange(fake, run.tokens);
        URLSession session(URLSessionConfiguration{60, 604'800, fake.caFile()});
        test::MailSignIn signIn(fake, issuer, run.tokens, session, c.expiresIn);
        {
            test::LogCapture log;
            run.outcome = call(signIn, session);
            run.log = log.lines();
        }
        for (auto& request : fake.requests()) {
            if (request.path.ends_with("/token")) run.tokenCalls.push_back(request);
            if (request.path.ends_with("/sendMail") || request.path.ends_with("/messages/send")) {
                run.sendCalls.push_back(request);
            }
        }
        auto mail = fake.sentMail();
        run.delivered.assign(mail.begin() + static_cast<std::ptrdiff_t>(mailBefore), mail.end());
        return run;
    }

    // What every case must hold: the outcome, the calls made, no second host
    // reached, and no secret in a log line.
    void expectCommon(const WireCase& c, const Run& run) {
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.tokenCalls.size(), static_cast<std::size_t>(c.tokenCalls));
        EXPECT_EQ(run.sendCalls.size(), static_cast<std::size_t>(c.sendCalls));
        EXPECT_EQ(run.delivered.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(fake.connections()["other"], 0) << "a request went to the redirect's host";
        for (const auto& line : run.log) {
            EXPECT_EQ(line.find(run.tokens.accessToken), std::string::npos) << line;
            EXPECT_EQ(line.find(run.tokens.refreshToken), std::string::npos) << line;
            EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
            EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
            EXPECT_EQ(line.find("refresh_token"), std::string::npos) << line;
        }
        for (std::size_t i = 0; i < run.sendCalls.size(); ++i) {
            const FakeRequest& request = run.sendCalls[i];
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.header("Content-Type"), "application/json");
            // A refreshed token is the one sent, never the stale one.
            const auto authorization = request.header("Authorization");
            ASSERT_TRUE(authorization.has_value());
            EXPECT_TRUE(authorization->starts_with("Bearer "));
            const bool stale = c.refreshedAfterSend ? i == 0 : c.tokenCalls == 0;
            EXPECT_EQ(*authorization == "Bearer " + run.tokens.accessToken, stale);
        }
    }
};

// Scripts the fault once the case's tokens exist.
Arrange script(FakeFault fault) {
    return [fault = std::move(fault)](FakeServices& f, const FakeTokens&) { f.addFault(fault); };
}
// The send endpoint answers this instead of its own reply.
FakeFault answer(const std::string& path, int status, std::string text = {}, std::string type = "application/json") {
    FakeFault fault = FakeFault::reply("POST", path, status);
    fault.body = std::move(text);
    fault.headers = {{"Content-Type", std::move(type)}};
    return fault;
}
FakeFault dropped(const std::string& path) {
    FakeFault fault;
    fault.method = "POST";
    fault.path = path;
    fault.drop = true;
    return fault;
}
// The send endpoint sends the request on to the same path on another host.
Arrange redirectedElsewhere(const std::string& path, const std::string& sendPath, int status) {
    return [=](FakeServices& f, const FakeTokens&) {
        f.addFault(FakeFault::redirect("POST", path, f.otherHostOrigin() + sendPath, status));
    };
}
Arrange revokeAll(FakeIssuer issuer) {
    return [issuer](FakeServices& f, const FakeTokens&) { f.revokeAll(issuer); };
}
// The send endpoint drops every access token the issuer handed out just as
// the send arrives: the send gets 401, a refresh still works.
FakeFault revokedOnArrival(const std::string& path) {
    FakeFault fault;
    fault.method = "POST";
    fault.path = path;
    fault.expireTokens = true;
    return fault;
}
Arrange both(Arrange first, Arrange second) {
    return [=](FakeServices& f, const FakeTokens& tokens) {
        first(f, tokens);
        second(f, tokens);
    };
}
// The fake's token endpoint refuses the stored refresh token, or fails.
void refreshRefused(FakeServices& fake, const FakeTokens& tokens) { fake.revokeRefreshToken(tokens.refreshToken); }
const Arrange tokenEndpointFails = script(FakeFault::reply("POST", "/token$", 500));

TEST_F(MailWireTest, GraphOutcomesOnTheWire) {
    const std::string at = "/sendMail$";
    const std::string noMailbox =
        nlohmann::json{{"error",
                        {{"code", "MailboxNotEnabledForRESTAPI"},
                         {"message", "The mailbox is either inactive, soft-deleted, or is hosted on-premise."}}}}
            .dump();
    const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    FakeFault acceptedAsHtml = answer(at, 202, html, "text/html");
    acceptedAsHtml.afterApplying = true;
    const std::vector<WireCase> cases = {
        {.name = "accepted", .scope = graphScope, .outcome = MailSend::sent, .delivered = true},
        {.name = "an expired token is refreshed first", .scope = graphScope, .expiresIn = 60,
         .outcome = MailSend::sent, .tokenCalls = 1, .delivered = true},
        {.name = "accepted with a reply that is not JSON", .scope = graphScope, .arrange = script(acceptedAsHtml),
         .outcome = MailSend::sent, .delivered = true},
        {.name = "401: the sign-in was revoked, the refresh too", .scope = graphScope,
         .arrange = revokeAll(FakeIssuer::microsoft), .outcome = MailSend::revoked, .tokenCalls = 1,
         .refreshedAfterSend = true},
        {.name = "401: a token revoked early is refreshed and the send made once more", .scope = graphScope,
         .arrange = script(revokedOnArrival(at)), .outcome = MailSend::sent, .tokenCalls = 1, .sendCalls = 2,
         .delivered = true, .refreshedAfterSend = true},
        {.name = "401 again with the fresh token", .scope = graphScope,
         .arrange = script(FakeFault::reply("POST", at, 401, 2)),
         .outcome = MailSend::revoked, .tokenCalls = 1, .sendCalls = 2, .refreshedAfterSend = true},
        {.name = "401 and the refresh fails for now", .scope = graphScope,
         .arrange = both(script(revokedOnArrival(at)), tokenEndpointFails), .outcome = MailSend::transient,
         .tokenCalls = 1, .refreshedAfterSend = true},
        {.name = "403: Mail.Send not granted", .scope = "Calendars.ReadWrite User.Read openid profile",
         .outcome = MailSend::revoked},
        {.name = "404: no mailbox", .scope = graphScope, .arrange = script(answer(at, 404, noMailbox)),
         .outcome = MailSend::noMailbox},
        {.name = "429 with Retry-After", .scope = graphScope,
         .arrange = script(FakeFault::reply("POST", at, 429, 1, "30")), .outcome = MailSend::transient},
        {.name = "500", .scope = graphScope, .arrange = script(answer(at, 500)), .outcome = MailSend::transient},
        {.name = "502 with an HTML page", .scope = graphScope, .arrange = script(answer(at, 502, html, "text/html")),
         .outcome = MailSend::transient},
        {.name = "the connection drops", .scope = graphScope, .arrange = script(dropped(at)),
         .outcome = MailSend::transient},
        {.name = "a redirect is not followed with the token", .scope = graphScope,
         .arrange = redirectedElsewhere(at, "/v1.0/me/sendMail", 307), .outcome = MailSend::transient},
        {.name = "the refresh is refused", .scope = graphScope, .expiresIn = 60, .arrange = refreshRefused,
         .outcome = MailSend::revoked, .tokenCalls = 1, .sendCalls = 0},
        {.name = "the token endpoint fails", .scope = graphScope, .expiresIn = 60, .arrange = tokenEndpointFails,
         .outcome = MailSend::transient, .tokenCalls = 1, .sendCalls = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = send(FakeIssuer::microsoft, c, [&](test::MailSignIn& signIn, HttpClient& session) {
            return GraphMail::send(signIn.provider(), "me@example.test", subject, body, session, fake.graphBase());
        });
        expectCommon(c, run);
        EXPECT_TRUE(run.log.empty()) << run.log.front();
        if (!c.delivered) continue;
        // A mail that did not arrive ends the test here, before the checks of
        // what it carried read past the end of the list.
        ASSERT_EQ(run.delivered.size(), 1u);
        ASSERT_FALSE(run.sendCalls.empty());
        EXPECT_EQ(run.sendCalls[0].path, "/v1.0/me/sendMail");
        EXPECT_EQ(nlohmann::json::parse(run.delivered[0].raw),
                  (nlohmann::json{
                      {"message",
                       {{"subject", subject},
                        {"body", {{"contentType", "Text"}, {"content", body}}},
                        {"toRecipients", {{{"emailAddress", {{"address", "me@example.test"}}}}}}}},
                      {"saveToSentItems", true},
                  }));
    }
}

TEST_F(MailWireTest, GmailOutcomesOnTheWire) {
    const std::string noMailbox =
        nlohmann::json{{"error",
                        {{"code", 400},
                         {"message", "Mail service not enabled"},
                         {"errors",
                          {{{"message", "Mail service not enabled"},
                            {"domain", "global"},
                            {"reason", "failedPrecondition"}}}},
                         {"status", "FAILED_PRECONDITION"}}}}
            .dump();
    // 119 ASCII characters, then three-byte ones: the 120th character ends
    // two bytes past a cut made by bytes.
    std::string page = "<html>" + std::string(113, '.');
    for (int i = 0; i < 20; ++i) page += "\u20ac";
    const std::string cut = page.substr(0, 119) + "\u20ac";
    const std::string at = "/messages/send$";
    const std::vector<WireCase> cases = {
        {.name = "accepted", .scope = googleScope, .outcome = MailSend::sent, .delivered = true},
        {.name = "an expired token is refreshed first", .scope = googleScope, .expiresIn = 60,
         .outcome = MailSend::sent, .tokenCalls = 1, .delivered = true},
        {.name = "401: the sign-in was revoked, the refresh too", .scope = googleScope,
         .arrange = revokeAll(FakeIssuer::google), .outcome = MailSend::revoked, .tokenCalls = 1,
         .refreshedAfterSend = true},
        {.name = "401: a token revoked early is refreshed and the send made once more", .scope = googleScope,
         .arrange = script(revokedOnArrival(at)), .outcome = MailSend::sent, .tokenCalls = 1, .sendCalls = 2,
         .delivered = true, .refreshedAfterSend = true},
        {.name = "401 again with the fresh token", .scope = googleScope,
         .arrange = script(FakeFault::reply("POST", at, 401, 2)), .outcome = MailSend::revoked, .tokenCalls = 1,
         .sendCalls = 2, .refreshedAfterSend = true},
        {.name = "403: the send permission was withdrawn at Google",
         .scope = "https://www.googleapis.com/auth/userinfo.email openid", .outcome = MailSend::revoked},
        {.name = "400: no Gmail for this account", .scope = googleScope,
         .arrange = script(answer(at, 400, noMailbox)), .outcome = MailSend::noMailbox},
        {.name = "429", .scope = googleScope,
         .arrange = script(answer(at, 429, R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})")),
         .outcome = MailSend::transient},
        {.name = "503", .scope = googleScope, .arrange = script(answer(at, 503, "Service Unavailable", "text/plain")),
         .outcome = MailSend::transient},
        {.name = "403 with a page that is not JSON", .scope = googleScope,
         .arrange = script(answer(at, 403, page, "text/html; charset=UTF-8")), .outcome = MailSend::transient,
         .reason = cut},
        {.name = "the connection drops", .scope = googleScope, .arrange = script(dropped(at)),
         .outcome = MailSend::transient},
        {.name = "a redirect is not followed with the token", .scope = googleScope,
         .arrange = redirectedElsewhere(at, std::string(GoogleMail::sendPath), 302), .outcome = MailSend::transient},
        {.name = "the refresh is refused", .scope = googleScope, .expiresIn = 60, .arrange = refreshRefused,
         .outcome = MailSend::revoked, .tokenCalls = 1, .sendCalls = 0},
        {.name = "the token endpoint fails", .scope = googleScope, .expiresIn = 60, .arrange = tokenEndpointFails,
         .outcome = MailSend::transient, .tokenCalls = 1, .sendCalls = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = send(FakeIssuer::google, c, [&](test::MailSignIn& signIn, HttpClient& session) {
            // The stored set's scope still names the send permission: the
            // withdrawal is only known at Google.
            return GoogleMail::send(signIn.provider(), googleScope, "me@example.test", subject, body, session,
                                    fake.gmailOrigin());
        });
        expectCommon(c, run);
        if (c.reason.empty()) {
            EXPECT_TRUE(run.log.empty()) << run.log.front();
        } else {
            EXPECT_EQ(run.log, std::vector<std::string>{"Email: Google refused the send for now - " + c.reason});
        }
        if (!c.delivered) continue;
        ASSERT_EQ(run.delivered.size(), 1u);
        ASSERT_FALSE(run.sendCalls.empty());
        const test::SentMail& mail = run.delivered[0];
        EXPECT_EQ(run.sendCalls[0].path, "/gmail/v1/users/me/messages/send");
        // The subject travels only as one encoded word; the body is plain
        // text in base64 with its CR LF lines as they were.
        EXPECT_EQ(mail.raw,
                  "To: me@example.test\r\n"
                  "From: me@example.test\r\n"
                  "Subject: =?UTF-8?B?Wm9ydmltYXRlOiBHZcOkbmRlcnQg4oCTIEZyw7xoc3TDvGNrIChNYXIyMiAwOTowMCk=?=\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: text/plain; charset=UTF-8\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "\r\n"
                  "WW91ciBzY2hlZHVsZSBjaGFuZ2VkOg0KDQpDaGFuZ2VkOiBGcsO8aHN0w7xjayA8Yj5jYWbDqTwvYj4g"
                  "KE1hcjIyIDA5OjAwKQ==");
        EXPECT_EQ(mail.to, "me@example.test");
        EXPECT_EQ(mail.from, "me@example.test");
        EXPECT_EQ(mail.subject, subject);
        EXPECT_EQ(mail.contentType, "text/plain");
        EXPECT_EQ(mail.body, body);
    }
}

// After the program's stop the real client ends the send, or the token
// refresh before it, at once: nothing reaches either service, and the
// outcome is the stop's, not the service's (no "could not reach" anywhere).
TEST_F(MailWireTest, AfterTheProgramsStopNothingLeavesAndNoServiceIsBlamed) {
    std::stop_source stopped;
    stopped.request_stop();
    for (const double expiresIn : {3599.0, 60.0}) {
        SCOPED_TRACE(expiresIn < 300 ? "the refresh due first" : "the token still good");
        const WireCase g{.name = "Graph", .scope = graphScope, .expiresIn = expiresIn, .outcome = MailSend::stopped,
                         .sendCalls = 0};
        const Run graph = send(FakeIssuer::microsoft, g, [&](test::MailSignIn& signIn, HttpClient& session) {
            return GraphMail::send(signIn.provider(), "me@example.test", subject, body, session, fake.graphBase(),
                                   stopped.get_token());
        });
        expectCommon(g, graph);
        EXPECT_TRUE(graph.log.empty()) << graph.log.front();
        const WireCase c{.name = "Gmail", .scope = googleScope, .expiresIn = expiresIn, .outcome = MailSend::stopped,
                         .sendCalls = 0};
        const Run gmail = send(FakeIssuer::google, c, [&](test::MailSignIn& signIn, HttpClient& session) {
            return GoogleMail::send(signIn.provider(), googleScope, "me@example.test", subject, body, session,
                                    fake.gmailOrigin(), stopped.get_token());
        });
        expectCommon(c, gmail);
        EXPECT_TRUE(gmail.log.empty()) << gmail.log.front();
    }
}

// An address is one recipient: a list, a named form or a second "@" would
// give the To line a recipient of its own. Neither sender sends anything.
TEST_F(MailWireTest, AnAddressThatIsNotOneRecipientSendsNothing) {
    const char* const addresses[] = {
        "me@example.com, someone@else.test",
        "me@example.com,someone@else.test",
        "Me <me@example.com>",
        "\"me@example.com\"@else.test",
        "me@example.com someone@else.test",
        "me@example.com@else.test",
        "me@example.com\r\nBcc: someone@else.test",
        "example.com",
        "@example.com",
        "me@",
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        const WireCase c{.name = address, .scope = googleScope, .outcome = MailSend::noMailbox, .sendCalls = 0};
        expectCommon(c, send(FakeIssuer::google, c, [&](test::MailSignIn& signIn, HttpClient& session) {
                         return GoogleMail::send(signIn.provider(), googleScope, address, subject, body, session,
                                                 fake.gmailOrigin());
                     }));
        const WireCase g{.name = address, .scope = graphScope, .outcome = MailSend::noMailbox, .sendCalls = 0};
        expectCommon(g, send(FakeIssuer::microsoft, g, [&](test::MailSignIn& signIn, HttpClient& session) {
                         return GraphMail::send(signIn.provider(), address, subject, body, session, fake.graphBase());
                     }));
    }
}

}  // namespace
}  // namespace zorvimate
