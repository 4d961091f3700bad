/*
 * Drives a RestClient against a scripted HTTP session, checking both the request it builds and how
 * it turns a reply into a value or an exception. The fixture gives the session to the client but
 * keeps its shared record: a test queues replies there, calls send, then reads the captured
 * requests back. A reply has to be queued before the send that consumes it. The last two suites
 * need no fixture, because they call static helpers that parse Retry-After and repair body text.
 */
#include "core/calendars/RestClient.hpp"

#include <memory>
#include <optional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/net/URLFailure.hpp"
#include "support/FixedTokenProvider.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate {
namespace {

using test::FixedTokenProvider;
using test::headerOf;
using test::ScriptedHttpClient;

class RestClientTest : public testing::Test {
protected:
    RestClientTest() {
        auto session = std::make_unique<ScriptedHttpClient>();
        // The record has to be taken before the move below, which leaves session null and the
        // fixture with no other way to reach it.
        record = session->record();
        client = std::make_unique<RestClient>(std::move(session), token);
    }
    void script(HttpResponse response) { record->script.push_back(std::move(response)); }
    // at() throws when no such request was sent, so a missing send fails the test instead of
    // reading out of bounds.
    const HttpRequest& sent(std::size_t index = 0) const { return record->requests.at(index); }

    // The client works with this very object, not a copy: ATokenFailureSendsNothing changes it
    // after construction and expects send to notice. Declared before client, it is also destroyed
    // after it.
    FixedTokenProvider token{"outlook", "secret-token"};
    std::shared_ptr<ScriptedHttpClient::Record> record;
    std::unique_ptr<RestClient> client;
};

TEST_F(RestClientTest, TheClientsOwnHeadersWinAndOthersPassUnchanged) {
    script(ScriptedHttpClient::reply(200, "{}"));
    (void)client->send("GET", "https://graph.test/v1.0/me",  std::nullopt,
                       {{"accept", "text/html"}, {"Authorization", "Basic abc"}, {"Prefer", "outlook.timezone=\"UTC\""}});
    const HttpRequest& request = sent();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://graph.test/v1.0/me");
    EXPECT_EQ(headerOf(request, "Authorization"), "Bearer secret-token");
    EXPECT_EQ(headerOf(request, "Accept"), "application/json");
    EXPECT_EQ(headerOf(request, "Prefer"), "outlook.timezone=\"UTC\"");
    // Three headers, not four or more: the caller's lower-case accept was replaced, which needs a
    // name comparison that ignores case.
    EXPECT_EQ(request.headers.size(), 3u);
    EXPECT_FALSE(request.body);
    EXPECT_FALSE(headerOf(request, "Content-Type"));
    EXPECT_FALSE(request.followRedirects);
    EXPECT_EQ(request.timeoutInterval, 60.0);
}

TEST_F(RestClientTest, AJsonBodyIsCompactWithSortedKeys) {
    script(ScriptedHttpClient::reply(201, "{}"));
    (void)client->send("POST", "https://graph.test/x",
                       nlohmann::json{{"summary", "Trip"}, {"start", {{"date", "2024-05-01"}}}, {"end", 1}});
    // The keys go in as summary, start, end and come out in alphabetical order, since
    // nlohmann::json keeps objects in a sorted map by default.
    EXPECT_EQ(sent().body, R"({"end":1,"start":{"date":"2024-05-01"},"summary":"Trip"})");
    EXPECT_EQ(headerOf(sent(), "Content-Type"), "application/json");
}

TEST_F(RestClientTest, AValueThatIsNotJsonIsRefusedBeforeAnythingIsSent) {
    // The byte 0xff never occurs in valid UTF-8, so the value cannot be serialised; callers must
    // see the program's own error type for that.
    EXPECT_THROW((void)client->send("POST", "https://graph.test/x", nlohmann::json{{"summary", "\xff"}}),
                 ZorvimateError);
    EXPECT_TRUE(record->requests.empty());
}

TEST_F(RestClientTest, StatusesOtherThan401ComeBackAsValues) {
    // 401 is left out because send throws for it. 302 is an ordinary value here, as redirects are
    // not followed.
    for (const std::int64_t status : {200, 302, 403, 404, 410, 429, 500}) {
        SCOPED_TRACE(status);
        // The header is given twice in different case; the first one counts, so the result below
        // is 3 and not 9.
        script(ScriptedHttpClient::reply(status, "body", {{"Retry-After", "3"}, {"retry-after", "9"}}));
        const RestReply reply = client->send("GET", "https://graph.test/x");
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, "body");
        EXPECT_EQ(RestClient::retryAfter(reply.headers), 3.0);
    }
}

TEST_F(RestClientTest, A401MeansSignInAgainWhateverItsBody) {
    script(ScriptedHttpClient::reply(401, R"({"error":{"code":"InvalidAuthenticationToken"}})"));
    try {
        (void)client->send("GET", "https://graph.test/x");
        // Reached only if send returned normally; without it a missing exception would let the
        // test pass.
        FAIL() << "no error";
    } catch (const SignInRequiredError& e) {
        EXPECT_EQ(e.provider(), "outlook");
        EXPECT_STREQ(e.what(), "Outlook sign-in has expired or was revoked (401).");
    }
}

TEST_F(RestClientTest, NoReplyIsRaisedAsTheURLError) {
    // The two outcomes are used up in order. The first send gets the transport error with its code
    // kept; the second gets status 0, which is no real HTTP status and is raised as
    // badServerResponse.
    script(ScriptedHttpClient::failure(URLError::timedOut, "The request timed out."));
    script(ScriptedHttpClient::reply(0));
    try {
        (void)client->send("GET", "https://graph.test/x");
        FAIL() << "no error";
    } catch (const URLFailure& e) {
        EXPECT_EQ(e.error().code, URLError::timedOut);
    }
    try {
        (void)client->send("GET", "https://graph.test/x");
        FAIL() << "no error";
    } catch (const URLFailure& e) {
        EXPECT_EQ(e.error().code, URLError::badServerResponse);
    }
}

TEST_F(RestClientTest, ATokenFailureSendsNothing) {
    token.failure = std::make_exception_ptr(SignInRequiredError("outlook", "Outlook is not signed in on this computer yet"));
    EXPECT_THROW((void)client->send("GET", "https://graph.test/x"), SignInRequiredError);
    EXPECT_TRUE(record->requests.empty());
}

// A quit ends a read in flight at once; a write under way keeps a few
// seconds for its answer, so a service that answers promptly is heard.
TEST_F(RestClientTest, AWriteKeepsAShortGraceForItsAnswerAfterAStopAndAReadNone) {
    struct Case {
        const char* method;
        double grace;
    };
    const Case cases[] = {
        {"GET", 0},
        {"POST", HttpRequest::writeStopGrace},
        {"PATCH", HttpRequest::writeStopGrace},
        {"PUT", HttpRequest::writeStopGrace},
        {"DELETE", HttpRequest::writeStopGrace},
    };
    // The record keeps growing across the loop, so request i belongs to case i.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].method);
        script(ScriptedHttpClient::reply(200, "{}"));
        (void)client->send(cases[i].method, "https://graph.test/x");
        EXPECT_EQ(sent(i).stopGrace, cases[i].grace);
    }
    // The table compares with this constant by name and would pass whatever its value, so its
    // range is checked separately.
    EXPECT_GT(HttpRequest::writeStopGrace, 0);
    EXPECT_LE(HttpRequest::writeStopGrace, 5) << "the program ends within a few seconds";
}

TEST(RestClientRetryAfterTest, ReadsSecondsOnly) {
    struct Case {
        std::string name;
        std::string value;
        std::optional<double> seconds;
    };
    // Blanks around the number, a sign and an exponent are accepted, so "\t1e1" gives 10, but the
    // whole value must be a number: "10s" and a date give none. A negative number is passed on as
    // it is; Transient::retryDelay is what disregards it.
    const Case cases[] = {
        {"Retry-After", "7", 7},
        {"Retry-After", " 2.5 ", 2.5},
        {"RETRY-AFTER", "7", 7},
        {"retry-after", "\t1e1", 10},
        {"Retry-After", "-3", -3},
        {"Retry-After", "+4", 4},
        {"Retry-After", "+-4", std::nullopt},
        {"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"Retry-After", "", std::nullopt},
        {"Retry-After", "10s", std::nullopt},
        {"Retry-After-Ms", "7", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.value);
        EXPECT_EQ(RestClient::retryAfter({{c.name, c.value}}), c.seconds);
    }
    EXPECT_EQ(RestClient::retryAfter({}), std::nullopt);
}

TEST(RestClientBodyTextTest, InvalidBytesBecomeReplacementCharacters) {
    // One bad byte becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD, while the text
    // around it stays.
    EXPECT_EQ(RestClient::bodyText("ok \xff!"), "ok \xEF\xBF\xBD!");
}

}  // namespace
}  // namespace zorvimate
