/*
 * Exercises the HTTP session against a local TLS server, and for lost replies against a set of
 * fake calendar services. A test builds a request, sends it, and compares the response with what
 * the server logged, because many rules here concern what must not be sent: a login to another
 * host, a second POST, anything over plain http. The session keeps connections and cookies between
 * calls, so several tests send once more after a failure to show that it can still be used. Where
 * a request has to be caught in flight, a thread sends it and the test waits until the server has
 * seen it.
 */
#include "core/net/URLSession.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/PercentEncoding.hpp"
#include "support/FakeServices.hpp"
#include "support/LocalFeedServer.hpp"

namespace zorvimate {
namespace {

using test::LocalFeedServer;
using ::testing::ElementsAre;
using ::testing::Pair;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Gives each test its own server and a session that trusts it, so logs, cookies and connection
// counts start from nothing.
class URLSessionTest : public ::testing::Test {
protected:
    URLSessionTest() : session(trusting(server)) {}

    // Static because the constructor calls it before session exists. Tests that need a second,
    // separate session use it too.
    static URLSessionConfiguration trusting(const LocalFeedServer& server) {
        URLSessionConfiguration configuration;
        configuration.caFile = server.caFile();
        return configuration;
    }

    // An absent body and an empty one are different things here: the default is no body at all.
    HttpRequest request(std::string method, const std::string& path, std::optional<std::string> body = {},
                        Fields headers = {}) const {
        HttpRequest r;
        r.method = std::move(method);
        r.url = server.url(path);
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    }

    // The session is built from the server's authority file, so the server must stay declared
    // first.
    LocalFeedServer server;
    URLSession session;
};

TEST_F(URLSessionTest, SendsEachMethodWithItsBodyAndFields) {
    struct Case {
        const char* name;
        HttpRequest request;
        // What the server must have seen; absent means the field was not sent.
        std::optional<std::string> contentType;
        // Lengths are compared as text, the way they travel: "plain words" is 11 bytes and "a=b"
        // is 3.
        std::optional<std::string> contentLength;
    };
    const std::string json = R"({"end":1,"start":0,"summary":"Planning"})";
    const Case cases[] = {
        {"GET without a body", request("GET", "/echo"), std::nullopt, std::nullopt},
        {"POST with JSON", request("POST", "/echo", json, {{"Content-Type", "application/json"}}),
         "application/json", std::to_string(json.size())},
        {"PATCH with JSON", request("PATCH", "/echo", json, {{"Content-Type", "application/json"}}),
         "application/json", std::to_string(json.size())},
        {"PUT with text", request("PUT", "/echo", "plain words", {{"Content-Type", "text/plain"}}), "text/plain",
         "11"},
        {"DELETE without a body", request("DELETE", "/echo"), std::nullopt, std::nullopt},
        // libcurl would call it a form otherwise.
        {"POST with a body of no stated type", request("POST", "/echo", "a=b"), std::nullopt, "3"},
        {"POST without a body still states its length", request("POST", "/echo"), std::nullopt, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const HttpResponse response = session.send(c.request);
        // The error's text is printed on failure, since the status alone would be 0 and say
        // nothing about the cause.
        ASSERT_FALSE(response.error) << response.error->chainText();
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(response.header("x-method"), c.request.method);
        EXPECT_EQ(response.body, c.request.body.value_or(""));

        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.request.method);
        EXPECT_EQ(seen[0].body, c.request.body.value_or(""));
        // Answers nullopt for a field that was not sent, which an empty value would not express.
        // The names are in lower case because that is how the server logs them.
        const auto field = [&](const char* name) -> std::optional<std::string> {
            const auto found = seen[0].headers.find(name);
            return found == seen[0].headers.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(field("content-type"), c.contentType);
        EXPECT_EQ(field("content-length"), c.contentLength);
        // libcurl may add an Expect field to an upload by itself and then wait for the server's
        // go-ahead, so its absence is checked for each method.
        EXPECT_EQ(field("expect"), std::nullopt);
    }
}

TEST_F(URLSessionTest, SendsCallerFieldsAsGiven) {
    const HttpResponse response = session.send(request(
        "GET", "/echo", std::nullopt, {{"Accept", "application/json"}, {"Prefer", "outlook.timezone=\"UTC\""},
                                       {"X-Empty", ""}}));
    ASSERT_FALSE(response.error);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.at("accept"), "application/json");
    EXPECT_EQ(seen[0].headers.at("prefer"), "outlook.timezone=\"UTC\"");
    // libcurl takes a name with a colon and no value as an order to remove the field, so an empty
    // value has to be passed in its special form to arrive at all.
    EXPECT_EQ(seen[0].headers.at("x-empty"), "");
}

TEST_F(URLSessionTest, ReturnsTheFieldsOfTheFinalReplyAsWritten) {
    struct Case {
        const char* name;
        HttpRequest request;
        std::int64_t status;
        Fields wanted;  // these, in this order, among the reply's fields
    };
    // The same target as in the first row, reached through a redirect, so the two must return
    // identical fields.
    auto followed = request("GET", "/redirect?to=/fields");
    followed.followRedirects = true;
    const Fields fieldsRoute = {{"Retry-After", "7"}, {"X-Repeated", "one"}, {"X-Repeated", "two"}, {"ETag", "\"v1\""}};
    const Case cases[] = {
        {"a plain reply", request("GET", "/fields"), 200, fieldsRoute},
        {"after a followed redirect", followed, 200, fieldsRoute},
        {"a redirect not followed", request("GET", "/redirect?to=/fields"), 302, {{"Location", "/fields"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse response = session.send(c.request);
        ASSERT_FALSE(response.error);
        EXPECT_EQ(response.statusCode, c.status);
        // Gathers the reply's fields that the row asks about, in the order they came, and passes
        // over those the server adds by itself.
        Fields picked;
        for (const auto& field : response.headers) {
            for (const auto& wanted : c.wanted) {
                if (field.first == wanted.first) {
                    picked.push_back(field);
                    // X-Repeated stands twice in the wanted list. Without the break each of its
                    // two values would be picked twice, giving four entries instead of two.
                    break;
                }
            }
        }
        EXPECT_EQ(picked, c.wanted);
        // Nothing of the redirect's own reply is left in the final one.
        EXPECT_EQ(response.header("location").has_value(), c.status == 302);
        // The field was written as Retry-After, so finding it under capitals shows that the lookup
        // ignores case. Only the /fields route sends it, hence the tie to 200.
        EXPECT_EQ(response.header("RETRY-AFTER").has_value(), c.status == 200);
    }
}

TEST_F(URLSessionTest, FollowsRedirectsOnlyWhenAskedAndKeepsLoginsOnTheirHost) {
    const std::string basic = test::basicAuthorization("someone", "secret");
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        bool follow;
        Fields headers;
        std::int64_t status;
        std::optional<std::int64_t> error;
    };
    // A Bearer token stops a redirect from being followed even on the same host, and the caller
    // gets the 302. A Basic login does not stop it, but is left behind when the host changes. A
    // target on plain http ends the call with an error and status 0, although the redirect itself
    // was answered.
    const Case cases[] = {
        {"not asked", "GET", "/redirect?to=/echo", false, {}, 302, std::nullopt},
        {"asked", "GET", "/redirect?to=/echo", true, {}, 200, std::nullopt},
        {"asked, but carrying a token", "GET", "/redirect?to=/echo", true, {{"Authorization", "Bearer abc"}}, 302,
         std::nullopt},
        {"a 307 keeps the method and body", "PATCH", "/redirect?to=/echo&code=307", true, {}, 200, std::nullopt},
        {"to another host, with a login", "GET", "/redirect-other-host?to=/echo", true, {{"Authorization", basic}},
         200, std::nullopt},
        {"to plain http", "GET", "/redirect-http?to=/echo", true, {}, 0, URLError::unsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Only the methods other than GET carry a body, which lets the 307 row check that it
        // arrives a second time.
        auto r = request(c.method, c.path, c.method == "GET" ? std::nullopt : std::optional<std::string>("body"),
                         c.headers);
        r.followRedirects = c.follow;
        const HttpResponse response = session.send(r);
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(response.error ? std::optional(response.error->code) : std::nullopt, c.error);
        const auto seen = server.requests();
        ASSERT_FALSE(seen.empty());
        // A followed redirect is two requests. One that was not followed, or whose target was
        // refused, leaves only the first.
        EXPECT_EQ(seen.size(), c.status == 200 ? 2u : 1u);
        for (const auto& s : seen) {
            SCOPED_TRACE(s.listener + " " + s.path);
            EXPECT_NE(s.listener, "plain");
            if (s.listener != "main") {
                EXPECT_TRUE(s.authorization.empty());
            }
        }
        // The last request must still be the one the caller asked for; a redirect that turned
        // PATCH into GET or lost the body would fail here.
        EXPECT_EQ(seen.back().method, c.method);
        EXPECT_EQ(seen.back().body, r.body.value_or(""));
    }
}

TEST_F(URLSessionTest, RefusesPlainHttpAndUntrustedCertificatesBeforeSendingAnything) {
    URLSession untrusting(URLSessionConfiguration{});
    struct Case {
        const char* name;
        // A reference, so that a row can choose between the fixture's session and the untrusting
        // one without copying either.
        URLSession& session;
        std::string url;
        std::int64_t error;
    };
    const Case cases[] = {
        {"plain http", session, server.plainUrl("/echo"), URLError::unsupportedURL},
        {"a certificate from an unknown authority", untrusting, server.url("/echo"),
         URLError::serverCertificateUntrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r;
        r.method = "POST";
        r.url = c.url;
        r.body = "secret";
        // Token and body are there to be withheld: had either request gone out, the log would hold
        // it.
        r.headers = {{"Authorization", "Bearer abc"}};
        const HttpResponse response = c.session.send(r);
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, c.error);
        EXPECT_EQ(response.statusCode, 0);
        // The log is not cleared between rows, as neither may add to it.
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(URLSessionTest, AnOptionLibcurlRefusesEndsTheRequestNamingIt) {
    // libcurl takes no text option longer than 8,000,000 bytes.
    const std::string huge(8'000'001, 'a');
    struct Case {
        const char* name;
        HttpRequest request;
        std::string option;
    };
    HttpRequest longLink = request("GET", "/echo");
    longLink.url += "?" + huge;
    HttpRequest longMethod = request("PATCH", "/echo");
    // Only the method is replaced. The link stays valid, so the refusal can be blamed on the
    // method alone.
    longMethod.method = huge;
    const Case cases[] = {
        {"a link too long", longLink, "CURLOPT_URL"},
        {"a method too long", longMethod, "CURLOPT_CUSTOMREQUEST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse response = session.send(c.request);
        ASSERT_TRUE(response.error);
        // The message names the option, without which a refused link and a refused method would
        // read alike.
        EXPECT_THAT(response.error->chainText(), ::testing::HasSubstr("libcurl refused " + c.option + ": "));
        EXPECT_EQ(response.statusCode, 0);
        EXPECT_TRUE(server.requests().empty());
    }
    // The handle of a refused request is reused cleanly.
    EXPECT_EQ(session.send(request("GET", "/echo")).statusCode, 200);
}

TEST_F(URLSessionTest, EndsWithCancelledOnAStopRequest) {
    std::stop_source before;
    before.request_stop();
    // With the stop already requested, the call must end before anything goes out, which the empty
    // log confirms.
    const HttpResponse early = session.send(request("GET", "/echo"), before.get_token());
    ASSERT_TRUE(early.error);
    EXPECT_EQ(early.error->code, URLError::cancelled);
    EXPECT_TRUE(server.requests().empty());

    // A stop while the server keeps the request waiting.
    std::stop_source during;
    HttpResponse stopped;
    // The thread uses stopped and during by reference, so both are declared ahead of it.
    std::jthread waiting([&] { stopped = session.send(request("GET", "/hang"), during.get_token()); });
    // Without this wait the stop could come before the request had left, and the test would only
    // repeat the early case above.
    ASSERT_TRUE(server.waitForRequest("/hang"));
    during.request_stop();
    waiting.join();
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->code, URLError::cancelled);
    // The server had the request but never answered, so there is no status to report.
    EXPECT_EQ(stopped.statusCode, 0);

    // The session is still good for the next call.
    const HttpResponse after = session.send(request("GET", "/calendar.ics"));
    EXPECT_EQ(after.statusCode, 200);
}

// A write under way when the stop comes keeps its grace for the answer: an
// answer within it is taken in, a host that never answers is left once the
// grace is over, and a write that had not started yet never starts.
TEST_F(URLSessionTest, AWriteUnderWayKeepsItsGraceAfterAStop) {
    struct Case {
        const char* name;
        const char* path;
        // In seconds, as the duration built from it below shows.
        double grace;
        // True when the stop is requested before the write is sent, so that it never gets under
        // way.
        bool stopFirst;
        std::int64_t status;
        std::optional<std::int64_t> error;
    };
    const Case cases[] = {
        // The grace is long only so a busy machine surely opens the gate within it.
        {"the answer comes within the grace", "/gate", 120, false, 200, std::nullopt},
        {"a host that never answers", "/hang", 0.5, false, 0, URLError::cancelled},
        {"not under way when the stop came", "/echo", 120, true, 0, URLError::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        std::stop_source stop;
        if (c.stopFirst) stop.request_stop();
        HttpRequest write = request("POST", c.path, std::string("{}"));
        write.stopGrace = c.grace;
        HttpResponse reply;
        // Set only in the rows that stop a running write, and read only for those.
        std::chrono::steady_clock::time_point stoppedAt;
        const auto sent = std::chrono::steady_clock::now();
        std::thread waiting([&] { reply = session.send(write, stop.get_token()); });
        if (!c.stopFirst) {
            // The server must have the write before the stop comes, since the grace applies only
            // to a write under way.
            ASSERT_TRUE(server.waitForRequest(c.path));
            stoppedAt = std::chrono::steady_clock::now();
            stop.request_stop();
            if (std::string_view(c.path) == "/gate") {
                // A separate session opens the gate, and only after the stop. The waiting write is
                // answered later than its stop, so a 200 can come only from the grace.
                URLSession opener(trusting(server));
                EXPECT_EQ(opener.send(request("GET", "/gate/open")).statusCode, 200);
            }
        }
        waiting.join();
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_EQ(reply.statusCode, c.status);
        EXPECT_EQ(reply.error ? std::optional(reply.error->code) : std::nullopt, c.error);
        if (c.stopFirst) {
            EXPECT_TRUE(server.requests().empty());
        } else if (c.error) {
            // Measured from the stop, not from the sending: the host stays silent, so ending
            // sooner would mean that the grace was cut short.
            EXPECT_GE(ended - stoppedAt, std::chrono::duration<double>(c.grace)) << "the grace was kept";
        }
        // Only a bound for a hang.
        EXPECT_LT(ended - sent, std::chrono::seconds(60));
    }
}

TEST_F(URLSessionTest, CallsOneAfterAnotherShareOneConnection) {
    // Different methods, with and without a body, and a 404 among them: none of these may cost the
    // connection.
    const std::vector<HttpRequest> calls = {request("GET", "/calendar.ics"), request("POST", "/echo", "{}"),
                                            request("PATCH", "/echo", "{}"), request("GET", "/missing"),
                                            request("DELETE", "/echo")};
    for (const auto& call : calls) {
        const HttpResponse response = session.send(call);
        ASSERT_FALSE(response.error) << response.error->chainText();
    }
    // The counter tells how many connections were opened over the session's life, so five calls
    // with a count of 1 mean that four reused the first.
    EXPECT_EQ(session.connectionsOpened(), 1);

    // Two calls at once need two connections; both stay open for later calls.
    HttpResponse waiting;
    std::jthread first([&] { waiting = session.send(request("GET", "/gate")); });
    // The first call must be holding its connection at the gate before the second is sent, or the
    // two could share one after all.
    ASSERT_TRUE(server.waitForRequest("/gate"));
    EXPECT_EQ(session.send(request("GET", "/gate/open")).statusCode, 200);
    first.join();
    EXPECT_EQ(waiting.statusCode, 200);
    EXPECT_EQ(session.connectionsOpened(), 2);
    EXPECT_EQ(session.send(request("GET", "/calendar.ics")).statusCode, 200);
    // Still 2: the later call took one of the idle connections instead of opening a third.
    EXPECT_EQ(session.connectionsOpened(), 2);
}

TEST_F(URLSessionTest, KeepsCookiesForItsOwnLaterCallsOnly) {
    // The edge hands out its cookie with a refusal and lets the next call in.
    EXPECT_EQ(session.send(request("GET", "/session/calendar.ics")).statusCode, 403);
    // The same request as before, so the cookie kept from the 403 makes the difference.
    EXPECT_EQ(session.send(request("GET", "/session/calendar.ics")).statusCode, 200);

    // A second session in the same process starts without that cookie, which shows that cookies
    // belong to a session and are not shared globally.
    URLSession other(trusting(server));
    EXPECT_EQ(other.send(request("GET", "/session/calendar.ics")).statusCode, 403);
}

// Every reply is read up to a limit counted after decoding: a small gzip body
// that unpacks to gigabytes, or a body that never ends, stops at the limit.
TEST_F(URLSessionTest, EveryReplyStopsAtItsDecodedSizeLimit) {
    // 1,048,576 bytes. A body of exactly this size still fits; one of 1,048,577 does not.
    constexpr std::uint64_t limit = 1 << 20;
    const std::string atLimit = "/big?size=" + std::to_string(limit);
    const std::string pastLimit = "/big?size=" + std::to_string(limit + 1);
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::uint64_t> limit;  // absent: the default every request has
        bool fits;
    };
    // Each size is tried plain and packed, since a limit on the bytes received would let the
    // packed one through. 67108864 is 64 times 1,048,576, so the row without a limit of its own
    // also requires the default to lie below that.
    const Case cases[] = {
        {"exactly the limit", atLimit, limit, true},
        {"exactly the limit, unpacked", atLimit + "&gzip=1", limit, true},
        {"one byte more", pastLimit, limit, false},
        {"one byte more once unpacked", pastLimit + "&gzip=1", limit, false},
        {"a body that never ends", "/endless", limit, false},
        {"a 64 MB gzip bomb against the default limit", "/big?size=67108864&gzip=1", std::nullopt, false},
        {"a body that never ends against the default limit", "/endless", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r = request("GET", c.path);
        // Set only where the row names a limit; otherwise the request keeps the default, which is
        // then the thing under test.
        if (c.limit) r.maxBodyBytes = *c.limit;
        const HttpResponse response = session.send(r);
        // The status line came before the body was cut off, so the 200 is kept next to the error.
        EXPECT_EQ(response.statusCode, 200);
        if (c.fits) {
            EXPECT_FALSE(response.error);
            EXPECT_EQ(response.body.size(), limit);
        } else {
            ASSERT_TRUE(response.error);
            EXPECT_EQ(response.error->code, URLError::dataLengthExceedsMaximum);
            // The part already read is discarded, so a caller cannot take a truncated body for a
            // whole one.
            EXPECT_TRUE(response.body.empty());
        }
    }
}

// A reply that trickles in keeps the wait for the next bytes satisfied; the
// request's deadline still ends it.
TEST_F(URLSessionTest, ADeadlineEndsAReplyThatTricklesIn) {
    // One byte at a time with a pause in between: data keeps coming, so a limit on idle time alone
    // would not end the call.
    HttpRequest r = request("GET", "/drip?delay=0.25&chunk=1");
    r.deadline = 0.5;
    const HttpResponse response = session.send(r);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, URLError::timedOut);
}

// libcurl sends a request again by itself when a reused connection closes
// before any reply. A create or a patch may have taken effect by then, so
// those must come back as failures instead of being made twice.
TEST(URLSessionLostReplyTest, APostOrPatchWhoseReplyIsLostIsNotSentAgain) {
    test::FakeServices fake;
    const std::string token = fake.issueTokens(test::FakeIssuer::google).accessToken;
    const std::string calendar = fake.addCalendar(test::FakeService::google, "Work");
    // The calendar's id becomes one segment of the path, so reserved characters in it are
    // percent-encoded; a slash, for example, would otherwise split it in two.
    const std::string events =
        fake.googleCalendarBase() + "calendars/" + percentEncoded(calendar, PercentKeep::unreserved) + "/events";
    // The event that the PATCH row changes. It also counts towards the total at the end.
    const std::string existing = fake.addEvent(
        test::FakeService::google, calendar,
        test::FakeServices::googleEvent("Standup", "2026-01-05T09:00:00Z", "2026-01-05T09:15:00Z"));
    URLSessionConfiguration configuration;
    configuration.caFile = fake.caFile();
    URLSession session(configuration);
    const Fields fields{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};

    struct Case {
        const char* method;
        std::string url;
        std::string body;
    };
    const Case cases[] = {
        {"POST", events,
         test::FakeServices::googleEvent("Review", "2026-01-06T09:00:00Z", "2026-01-06T10:00:00Z").dump()},
        {"PATCH", events + "/" + existing, R"({"summary":"Standup, moved"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // A first call leaves a connection open for the next one to reuse.
        HttpRequest list;
        list.method = "GET";
        list.url = events;
        list.headers = fields;
        // If this call failed there might be no open connection to reuse, and the repeat this test
        // guards against could not arise.
        ASSERT_EQ(session.send(list).statusCode, 200);

        // The service carries out the write and then closes the connection without a reply. From
        // the client's side that looks the same as a write that never arrived, which is why
        // sending it again is no option.
        test::FakeFault lost;
        lost.method = c.method;
        lost.path = "/events";
        lost.afterApplying = true;
        lost.drop = true;
        // Removes the fault of the previous row, so that exactly one is in force.
        fake.clearFaults();
        fake.addFault(lost);
        fake.clearRequests();
        HttpRequest write;
        write.method = c.method;
        write.url = c.url;
        write.headers = fields;
        write.body = c.body;
        const HttpResponse response = session.send(write);
        ASSERT_TRUE(response.error);
        // Said in words a person can act on, not as the library's callback code.
        EXPECT_EQ(response.error->code, URLError::networkConnectionLost);
        // The second half tells the user that the write was not repeated. It does not claim that
        // the write failed, as the service may have applied it.
        EXPECT_EQ(response.error->chainText(),
                  "The network connection was lost. <- The connection closed before the service answered; the "
                  "request was not sent again, so nothing is written twice.");
        const auto seen = fake.requests();
        // Counts only requests with the row's method: exactly one means that neither libcurl nor
        // the session sent it again.
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [&](const test::FakeRequest& r) { return r.method == c.method; }),
                  1);
    }
    // Standup and the one created by the POST whose reply was lost. A repeated POST would have
    // made it 3, and the PATCH adds none.
    EXPECT_EQ(fake.events(test::FakeService::google, calendar).size(), 2U);
}

TEST(URLErrorTest, WordsACodeAsTheLibraryErrorOfTheSameCode) {
    // 28 is libcurl's time-out code. Both ways of making the error must give the same words, so a
    // user cannot tell where it arose.
    EXPECT_EQ(URLError::fromCode(URLError::timedOut).chainText(), URLError::fromCurlCode(28, "").chainText());
    EXPECT_EQ(URLError::fromCode(URLError::badServerResponse, "no status line").chainText(),
              "The server returned a bad response. <- no status line");
    // A platform code without a wording of its own is kept as it is, unlike an unfamiliar libcurl
    // number, which becomes unknown.
    EXPECT_EQ(URLError::fromCode(-4242).code, -4242);
}

}  // namespace
}  // namespace zorvimate
