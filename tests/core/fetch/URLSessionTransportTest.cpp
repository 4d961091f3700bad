/*
 * Drives the transport against a real local server and checks how replies, refusals and failures
 * turn into a FetchResult. Each test fetches through the fixture's transport, or one built for the
 * occasion, and then looks at two sides: the result handed back and the server's own log of what
 * arrived. The log is what proves the login rules, since a result cannot show a header that went
 * to the wrong host. It accumulates over a test, so loops that inspect it clear it before each
 * fetch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/edition/FeedProvider.hpp"
#include "core/fetch/FeedBackoff.hpp"
#include "core/fetch/URLSessionTransport.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/RefusedPort.hpp"

namespace zorvimate {
namespace {

using test::LocalFeedServer;
using test::LoggedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// With the first flag off, a login is held back until the server challenges with a 401; with it
// on, as in the two sets below, the Basic login goes out with the first request.
constexpr FetchOptions negotiate{false, false, false, false};
constexpr FetchOptions basicUpFront{true, false, false, false};
constexpr FetchOptions basicHttp11{true, true, true, true};
constexpr const char* notCalendarText = "Response was not an iCalendar file (login page? changed endpoint?).";

class URLSessionTransportTest : public ::testing::Test {
protected:
    // The callback points the session's trust at the test server's own authority. Without it the
    // handshake is refused, as the untrusting test further down shows.
    URLSessionTransportTest()
        : transport([this](URLSessionConfiguration& c) { c.caFile = server.caFile(); }) {}

    FeedCredential login(const std::string& path) const { return {server.user(), server.password(), server.url(path)}; }
    FeedCredential noLogin(const std::string& path) const { return {"", "", server.url(path)}; }

    // The server is declared before the transport, so it exists when the transport is built and is
    // destroyed after it.
    LocalFeedServer server;
    URLSessionTransport transport;
};

TEST_F(URLSessionTransportTest, ClassifiesEachReply) {
    // The expected wording is taken from the current provider at run time, so the table holds for
    // whichever provider is in use.
    const std::string rejected = FeedProvider::current().rejectedMessage;
    const std::string title = FeedProvider::current().serverTitle();
    struct Case {
        const char* name;
        FeedCredential credential;
        FetchOptions options;
        FetchStatus status;
        std::int64_t httpCode;
        std::optional<std::string> error;
    };
    // A 401 is the one code here that becomes unauthorized; 403, 404, 429 and 500 become
    // networkError and keep their code. A 200 or 204 without calendar text is notCalendar. A login
    // sent up front is not converted to another scheme, so the digest server refuses it, while the
    // same login under negotiate gets through.
    const Case cases[] = {
        {"calendar without login", noLogin("/calendar.ics"), negotiate, FetchStatus::ok, 200, std::nullopt},
        {"calendar, login never asked for", login("/calendar.ics"), negotiate, FetchStatus::ok, 200, std::nullopt},
        {"basic answered on challenge", login("/basic/calendar.ics"), negotiate, FetchStatus::ok, 200, std::nullopt},
        {"basic up front", login("/basic/calendar.ics"), basicUpFront, FetchStatus::ok, 200, std::nullopt},
        {"basic up front on http/1.1", login("/basic/calendar.ics"), basicHttp11, FetchStatus::ok, 200,
         std::nullopt},
        {"digest answered on challenge", login("/digest/calendar.ics"), negotiate, FetchStatus::ok, 200,
         std::nullopt},
        {"digest server given basic up front", login("/digest/calendar.ics"), basicUpFront,
         FetchStatus::unauthorized, 401, rejected},
        {"protected feed without login", noLogin("/basic/calendar.ics"), negotiate, FetchStatus::unauthorized, 401,
         rejected},
        {"wrong password on challenge", {server.user(), "wrong", server.url("/basic/calendar.ics")}, negotiate,
         FetchStatus::unauthorized, 401, rejected},
        {"wrong password up front", {server.user(), "wrong", server.url("/basic/calendar.ics")}, basicUpFront,
         FetchStatus::unauthorized, 401, rejected},
        {"sign-in page", login("/signin"), negotiate, FetchStatus::notCalendar, 200, notCalendarText},
        {"no content", login("/no-content"), negotiate, FetchStatus::notCalendar, 204, notCalendarText},
        {"edge refusal", login("/forbidden"), negotiate, FetchStatus::networkError, 403, title + " answered 403."},
        {"missing", login("/missing"), negotiate, FetchStatus::networkError, 404, title + " answered 404."},
        {"throttled", login("/throttle"), negotiate, FetchStatus::networkError, 429, title + " answered 429."},
        {"server error", login("/error"), negotiate, FetchStatus::networkError, 500, title + " answered 500."},
        {"slow drip", login("/drip?chunk=7&delay=0.005"), negotiate, FetchStatus::ok, 200, std::nullopt},
        {"redirect on the same host", login("/redirect?to=/basic/calendar.ics"), basicUpFront, FetchStatus::ok, 200,
         std::nullopt},
        {"not a link", {"", "", "not a link"}, negotiate, FetchStatus::networkError, 0,
         "The feed link is not a valid URL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result = transport.fetch(c.credential, c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.httpCode, c.httpCode);
        EXPECT_EQ(result.error, c.error);
        // Calendar text comes with ok and with nothing else: a sign-in page's body, for example,
        // is not handed on.
        EXPECT_EQ(result.ics.has_value(), c.status == FetchStatus::ok);
        if (result.ics) {
            EXPECT_THAT(*result.ics, HasSubstr("BEGIN:VCALENDAR"));
        }
        // These fields hold the same values in every row, even for the link that is not a URL: the
        // transport reports no exit code of the curl tool, and leaves via and rung at their
        // defaults.
        EXPECT_TRUE(result.curlRan);
        EXPECT_EQ(result.curlExit, -1);
        EXPECT_EQ(result.via, "");
        EXPECT_EQ(result.rung, 0);
        // An HTTP refusal is not a platform error, so it has no such code. The invalid link has
        // none either and is told apart by its text alone.
        EXPECT_EQ(result.urlErrorCode, std::nullopt);
    }
}

TEST_F(URLSessionTransportTest, SendsTheLoginUpFrontOrOnlyOnChallenge) {
    const std::string basic = test::basicAuthorization(server.user(), server.password());
    struct Case {
        const char* name;
        FeedCredential credential;
        FetchOptions options;
        // The Authorization headers of each request the server saw, in order.
        std::vector<std::vector<std::string>> authorizations;
    };
    // An outer list has one entry per request and an inner one the headers of that request. {{},
    // {basic}} therefore means a bare request first and then a single retry with the login. The
    // wrong password gets the same two steps and no third, so a bad login is not repeated against
    // the server.
    const Case cases[] = {
        {"up front: one request, one header", login("/basic/calendar.ics"), basicUpFront, {{basic}}},
        {"negotiate: asked first, answered once", login("/basic/calendar.ics"), negotiate, {{}, {basic}}},
        {"negotiate: a second challenge is not answered", {server.user(), "wrong", server.url("/unauthorized")},
         negotiate, {{}, {test::basicAuthorization(server.user(), "wrong")}}},
        {"no login: nothing to send", noLogin("/basic/calendar.ics"), basicUpFront, {{}}},
        {"no login on challenge either", noLogin("/basic/calendar.ics"), negotiate, {{}}},
        {"a password alone still sends the colon", {"", "token", server.url("/calendar.ics")}, basicUpFront,
         {{test::basicAuthorization("", "token")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log still holds the previous row's requests, which would be counted as part of this
        // one.
        server.clearRequests();
        (void)transport.fetch(c.credential, c.options);
        std::vector<std::vector<std::string>> seen;
        for (const auto& r : server.requests()) {
            seen.push_back(r.authorization);
            // Header names are logged in lower case. The field is checked inside the loop because
            // the retry after a challenge must carry it too, and at throws if it is absent.
            EXPECT_EQ(r.headers.at("accept"), "text/calendar, */*");
        }
        // Comparing the nested lists checks the number of requests, their order and their headers
        // in one step.
        EXPECT_EQ(seen, c.authorizations);
    }
}

TEST_F(URLSessionTransportTest, DigestChallengeIsAnsweredWithoutSendingThePassword) {
    const FetchResult result = transport.fetch(login("/digest/calendar.ics"), negotiate);
    EXPECT_EQ(result.status, FetchStatus::ok);
    const auto requests = server.requests();
    // The first request is bare and draws the challenge, the second carries the answer. Both size
    // checks stop the test before an index could run past the end.
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].authorization.size(), 1u);
    EXPECT_THAT(requests[1].authorization[0], StartsWith("Digest "));
    // Digest sends a hash computed from the password and the server's challenge, so the password
    // itself must not appear in the header.
    EXPECT_THAT(requests[1].authorization[0], Not(HasSubstr(server.password())));
}

TEST_F(URLSessionTransportTest, KeepsTheLoginOnTheFeedHostOverTls) {
    struct Case {
        const char* name;
        std::string path;
        FetchOptions options;
        FetchStatus status;
        std::optional<std::int64_t> urlErrorCode;
    };
    // A redirect to http ends the fetch with unsupportedURL instead of dropping to an unencrypted
    // connection. A redirect to another host is followed, but without the login, so a target that
    // wants one answers 401 and the result is unauthorized.
    const Case cases[] = {
        {"redirect to http, up front", "/redirect-http", basicUpFront, FetchStatus::networkError,
         URLError::unsupportedURL},
        {"redirect to http, on challenge", "/redirect-http", negotiate, FetchStatus::networkError,
         URLError::unsupportedURL},
        {"redirect to another host, up front", "/redirect-other-host", basicUpFront, FetchStatus::unauthorized,
         std::nullopt},
        {"redirect to another host, on challenge", "/redirect-other-host", negotiate, FetchStatus::unauthorized,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const FetchResult result = transport.fetch(login(c.path), c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.urlErrorCode, c.urlErrorCode);
        for (const auto& r : server.requests()) {
            SCOPED_TRACE(r.listener + " " + r.path);
            // The failed result alone would not prove this: a request could have reached the plain
            // listener before the fetch was given up.
            EXPECT_NE(r.listener, "plain");
            // Only the feed's own host may see the login, so requests at the main listener are
            // left out of this check.
            if (r.listener != "main") {
                EXPECT_TRUE(r.authorization.empty());
            }
        }
    }
}

TEST_F(URLSessionTransportTest, RefusesPlainHttpLinksWithoutSendingAnything) {
    const FetchResult result =
        transport.fetch({server.user(), server.password(), server.plainUrl("/basic/calendar.ics")}, basicUpFront);
    EXPECT_EQ(result.status, FetchStatus::networkError);
    EXPECT_EQ(result.urlErrorCode, URLError::unsupportedURL);
    // The log covers the plain listener too, so an empty one shows that the link was refused
    // before any request, login included, went out.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(URLSessionTransportTest, ReadsInvalidUtf8WithReplacementCharacters) {
    const FetchResult result = transport.fetch(login("/invalid-utf8"), negotiate);
    ASSERT_EQ(result.status, FetchStatus::ok);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. Bad bytes are replaced
    // where they stand and the text around them is kept, so one broken summary does not cost the
    // whole feed.
    EXPECT_THAT(*result.ics, HasSubstr("SUMMARY:Caf\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD end\r\n"));
    // Bad bytes at the very end of the body are replaced as well, not silently dropped.
    EXPECT_THAT(*result.ics, testing::EndsWith("END:VCALENDAR\r\n\xEF\xBF\xBD"));
}

TEST_F(URLSessionTransportTest, ReportsLocalFailuresWithThePlatformCodes) {
    const auto& local = FeedBackoff::localErrorCodes();
    struct Case {
        const char* name;
        std::string url;
        std::int64_t urlErrorCode;
        bool isLocal;
        const char* errorStart;
    };
    // Declared outside the loop so that it lives through the fetches, as the first row's link
    // names its port.
    const test::RefusedPort refused;
    const Case cases[] = {
        {"nobody listening", "https://127.0.0.1:" + std::to_string(refused.port()) + "/calendar.ics",
         URLError::cannotConnectToHost, true, "Could not connect to the server. <- "},
        {"a server that never answers", server.url("/hang"), URLError::timedOut, false,
         "The request timed out. <- "},
    };
    // The row that never gets an answer has to sit out the whole time-out, so it is kept short.
    transport.setRequestTimeout(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result = transport.fetch({"", "", c.url}, negotiate);
        EXPECT_EQ(result.status, FetchStatus::networkError);
        EXPECT_EQ(result.httpCode, 0);
        EXPECT_EQ(result.urlErrorCode, c.urlErrorCode);
        // Failing to connect counts as a fault on this side, a time-out does not. The table states
        // which, so moving a code in or out of the local set is noticed here.
        EXPECT_EQ(local.count(c.urlErrorCode) == 1, c.isLocal);
        ASSERT_TRUE(result.error);
        // Behind the arrow comes the underlying cause in the library's own words, which may vary,
        // so only the part before it is compared.
        EXPECT_THAT(*result.error, StartsWith(c.errorStart));
    }
}

TEST_F(URLSessionTransportTest, WithoutTheTestAuthorityTheServerIsRefusedAsALocalSecureFailure) {
    // A null callback leaves the session's trust settings alone, so the test authority is unknown
    // to it.
    URLSessionTransport untrusting(nullptr);
    const FetchResult result = untrusting.fetch(login("/basic/calendar.ics"), basicUpFront);
    EXPECT_EQ(result.status, FetchStatus::networkError);
    EXPECT_EQ(result.httpCode, 0);
    ASSERT_TRUE(result.urlErrorCode);
    EXPECT_EQ(*result.urlErrorCode, URLError::serverCertificateUntrusted);
    // A certificate that cannot be verified belongs to the local codes, alongside a refused
    // connection.
    EXPECT_EQ(FeedBackoff::localErrorCodes().count(*result.urlErrorCode), 1u);
    // The handshake failed before any request: the server never saw the login.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(URLSessionTransportTest, RunsConcurrentFetches) {
    // The first fetch is answered only once the second has reached the
    // server: fetches forced one at a time would leave it waiting in vain.
    FetchResult waiting;
    // The thread writes waiting by reference, so waiting is declared before it, and it may be read
    // only after the join.
    std::jthread first([&] { waiting = transport.fetch(noLogin("/gate"), negotiate); });
    // The second fetch must not start until the first is held at the gate; otherwise the gate
    // could open early and the two would not overlap.
    ASSERT_TRUE(server.waitForRequest("/gate"));
    const FetchResult opening = transport.fetch(login("/gate/open"), basicUpFront);
    first.join();
    EXPECT_EQ(opening.status, FetchStatus::ok);
    EXPECT_EQ(waiting.status, FetchStatus::ok);
    // Both were answered with the same calendar, so neither fetch mixed up or lost part of the
    // other's body.
    EXPECT_EQ(waiting.ics, opening.ics);
}

TEST_F(URLSessionTransportTest, StopsAFeedAsSoonAsItPassesTheSizeLimit) {
    // 1 << 20 is 1,048,576 bytes, worded as 1 MB in the error text below.
    constexpr std::uint64_t limit = 1 << 20;
    const std::string size = std::to_string(limit);
    const std::string larger = std::to_string(limit + 1);
    URLSessionTransport small([this](URLSessionConfiguration& c) { c.caFile = server.caFile(); }, limit);
    struct Case {
        const char* name;
        std::string path;
        bool fits;
    };
    // The rows sit on both sides of the edge: 1,048,576 bytes pass and 1,048,577 do not. The gzip
    // rows are small on the wire, so they come out the same only if bytes are counted after
    // unpacking. The endless body can return at all only if the transfer is cut off while it is
    // still running.
    const Case cases[] = {
        {"exactly the limit", "/big?size=" + size, true},
        {"exactly the limit, unpacked from gzip", "/big?size=" + size + "&gzip=1", true},
        {"one byte more", "/big?size=" + larger, false},
        {"one byte more once unpacked", "/big?size=" + larger + "&gzip=1", false},
        {"a small gzip body that unpacks to 16 MB", "/big?size=16777216&gzip=1", false},
        {"a body that never ends", "/endless", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result = small.fetch(noLogin(c.path), basicUpFront);
        if (c.fits) {
            EXPECT_EQ(result.status, FetchStatus::ok);
            EXPECT_EQ(result.ics.value_or("").size(), limit);
            continue;
        }
        EXPECT_EQ(result.status, FetchStatus::networkError);
        // The message is built from this transport's own limit, not from a fixed default.
        EXPECT_EQ(result.error, FetchResult::tooLargeText(limit));
        EXPECT_THAT(result.error.value_or(""), HasSubstr("the feed is larger than 1 MB"));
        EXPECT_EQ(result.ics, std::nullopt);
        // The server did answer: the status stays, so the fetcher neither asks
        // again elsewhere nor counts the server as silent.
        EXPECT_EQ(result.httpCode, 200);
        EXPECT_EQ(result.urlErrorCode, std::optional<std::int64_t>(URLError::dataLengthExceedsMaximum));
        EXPECT_TRUE(result.isTooLarge());
        EXPECT_FALSE(result.heardNothing());
    }
}

// Several libcurl codes may share one platform code, as 52 (empty reply) and 56 (receive error)
// both mean a lost connection. A number the table does not know becomes unknown instead of being
// passed through.
TEST(URLErrorTest, MapsLibcurlCodesOntoPlatformCodes) {
    struct Case {
        int curlCode;
        std::int64_t code;
    };
    // libcurl's numbers, written out: the table must not drift if names are reused.
    const Case cases[] = {
        {28, URLError::timedOut},
        {6, URLError::cannotFindHost},
        {7, URLError::cannotConnectToHost},
        {52, URLError::networkConnectionLost},
        {56, URLError::networkConnectionLost},
        {35, URLError::secureConnectionFailed},
        {60, URLError::serverCertificateUntrusted},
        {1, URLError::unsupportedURL},
        {47, URLError::httpTooManyRedirects},
        {9999, URLError::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curlCode);
        const URLError error = URLError::fromCurlCode(c.curlCode, "underneath");
        EXPECT_EQ(error.code, c.code);
        // The detail given by the caller goes last, behind the arrow, whatever wording the code
        // has.
        EXPECT_THAT(error.chainText(), testing::EndsWith(" <- underneath"));
    }
    // An empty detail adds no arrow, so the text ends with the sentence itself.
    EXPECT_EQ(URLError::fromCurlCode(28, "").chainText(), "The request timed out.");
}

}  // namespace
}  // namespace zorvimate
