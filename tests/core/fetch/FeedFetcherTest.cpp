#include "core/fetch/FeedFetcher.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"
#include "core/fetch/CurlTransport.hpp"
#include "core/fetch/FeedBackoff.hpp"
#include "core/fetch/URLSessionTransport.hpp"
#include "support/FetchFakes.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::curlExitResult;
using test::httpResult;
using test::okResult;
using test::urlErrorResult;

// 2024-03-07T09:30:00Z
const Instant now = Instant(std::chrono::duration<double>(1709803800));

class FeedFetcherTest : public ::testing::Test {
protected:
    FetchStore makeStore(bool silenceOn = true) {
        FetchStore store;
        store.blockedUntilPath = dir / "blocked_until.txt";
        if (silenceOn) store.quietUntilPath = dir / "quiet_until.txt";
        store.tempDir = dir / "tmp";
        store.readSettings = [this] { return settings; };
        store.writeSetting = [this](const std::string& key, const std::string& value) {
            writes.emplace_back(key, value);
            if (!settingsWritable) return false;
            settings[key] = value;
            return true;
        };
        store.now = [this] { return clock; };
        store.resolves = [this](const std::string& host) {
            lookups.push_back(host);
            return hostResolves;
        };
        return store;
    }
    FeedFetcher makeFetcher(bool withCurl = true, bool silenceOn = true) {
        return FeedFetcher(makeStore(silenceOn), withCurl ? &curl : nullptr, urlSession, sleeper);
    }
    std::vector<std::size_t> rungsAsked(const test::ScriptedTransport& transport) const {
        std::vector<std::size_t> indexes;
        for (const auto& call : transport.calls) {
            const auto found = std::find(rungs.begin(), rungs.end(), call.options);
            indexes.push_back(static_cast<std::size_t>(found - rungs.begin()));
        }
        return indexes;
    }
    bool exists(const char* name) const { return std::filesystem::exists(dir / name); }

    test::TempDir dir;
    test::LogCapture log;
    test::ScriptedTransport curl{"curl"};
    test::ScriptedTransport urlSession{"URLSession"};
    test::RecordingSleeper sleeper;
    FetchStore::Settings settings;
    bool settingsWritable = true;
    std::vector<std::pair<std::string, std::string>> writes;
    Instant clock = now;
    bool hostResolves = true;
    std::vector<std::string> lookups;
    const std::vector<FetchOptions> rungs = FeedProvider::current().rungs;
    const std::string title = FeedProvider::current().serverTitle();
    const FeedCredential credential{"u", "p", "https://feeds.example.com/cal.ics"};
};

TEST_F(FeedFetcherTest, StartRungComesFromTheRememberedSetting) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::size_t start;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0}, {"2", "2", 2},          {"padded", " 3\t", 3}, {"plus sign", "+1", 1},
        {"7 is past the ladder", "7", 0}, {"4 is past the ladder", "4", 0}, {"negative", "-1", 0},
        {"a word", "two", 0},       {"empty", "", 0},         {"line breaks are not trimmed", "2\n", 0},
        {"too big for 64 bits", "99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchStore::Settings values{{"Other", "1"}};
        if (c.value) values["FeedRung"] = *c.value;
        EXPECT_EQ(FeedFetcher::startRung(values, 4), c.start);
    }
    EXPECT_EQ(FeedFetcher::startRung({}, 4), 0u);
}

TEST_F(FeedFetcherTest, ClimbsEveryRungOnceFromTheRememberedOneWhenAllAreRefused) {
    settings["FeedRung"] = "2";
    curl.then(httpResult(FetchStatus::unauthorized, 401));
    auto fetcher = makeFetcher();

    const FetchResult result = fetcher.fetch(credential);

    EXPECT_EQ(rungsAsked(curl), (std::vector<std::size_t>{2, 3, 0, 1}));
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{30, 30, 30}));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(result.status, FetchStatus::unauthorized);
    EXPECT_EQ(result.rung, 1);
    EXPECT_EQ(result.via, "curl");
    const auto climbs = log.startingWith("Sign-in as '");
    ASSERT_EQ(climbs.size(), 3u);
    EXPECT_EQ(climbs[0], "Sign-in as '" + rungs[2].summary() + "' was refused (unauthorized); trying '" +
                             rungs[3].summary() + "' next.");
    EXPECT_EQ(climbs[1].find("Sign-in as '" + rungs[3].summary()), 0u);
    EXPECT_NE(climbs[1].find("trying '" + rungs[0].summary() + "' next."), std::string::npos);
    EXPECT_TRUE(urlSession.calls.empty());
}

TEST_F(FeedFetcherTest, RemembersTheRungOnlyWhenAnotherOneWorked) {
    struct Case {
        const char* name;
        std::vector<FetchResult> script;
        bool writable;
        std::int64_t rung;
        std::vector<std::pair<std::string, std::string>> writes;
        std::vector<std::string> lines;  // beyond the climbing lines
    };
    const std::string changed = "Sign-in method changed to '" + rungs[2].summary() + "' (was '" +
                                rungs[1].summary() + "'). " + title +
                                " changed how it wants to be asked; nothing for you to do.";
    const Case cases[] = {
        {"the remembered rung works", {okResult()}, true, 1, {}, {}},
        {"a later rung works", {httpResult(FetchStatus::notCalendar, 200), okResult()}, true, 2,
         {{"FeedRung", "2"}}, {changed}},
        {"the setting cannot be written",
         {httpResult(FetchStatus::unauthorized, 401), okResult()},
         false,
         2,
         {{"FeedRung", "2"}},
         {"Could not record the sign-in method; the next pass will find it again.", changed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings = {{"FeedRung", "1"}};
        settingsWritable = c.writable;
        writes.clear();
        log.clear();
        curl = test::ScriptedTransport("curl", c.script);
        auto fetcher = makeFetcher();
        const FetchResult result = fetcher.fetch(credential);
        EXPECT_EQ(result.status, FetchStatus::ok);
        EXPECT_EQ(result.rung, c.rung);
        EXPECT_EQ(writes, c.writes);
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            if (line.rfind("Sign-in as '", 0) != 0) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(FeedFetcherTest, ThrottlingEndsTheClimbAndHoldsTheNextFetchBack) {
    for (std::int64_t code : {403, 429}) {
        SCOPED_TRACE(code);
        std::filesystem::remove(dir / "blocked_until.txt");
        settings = {{"FeedRung", "1"}};
        curl = test::ScriptedTransport("curl", {httpResult(FetchStatus::networkError, code)});
        auto fetcher = makeFetcher();

        const FetchResult first = fetcher.fetch(credential);
        EXPECT_EQ(first.httpCode, code);
        EXPECT_EQ(curl.calls.size(), 1u);
        EXPECT_TRUE(sleeper.pauses.empty());
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(FeedBackoff::readStamp(dir / "blocked_until.txt", std::nullopt).count, 1);

        clock = now + std::chrono::seconds(899);
        const FetchResult held = fetcher.fetch(credential);
        EXPECT_EQ(curl.calls.size(), 1u);  // nothing was sent
        EXPECT_EQ(held.status, FetchStatus::networkError);
        EXPECT_EQ(*held.error, title + " declined an earlier request; not asking again until " +
                                   FeedBackoff::shortTime(now + std::chrono::seconds(900)) + ".");
        EXPECT_EQ(held.rung, 1);
        EXPECT_EQ(held.via, "");
        clock = now;
    }
}

TEST_F(FeedFetcherTest, AnActiveStampRefusesWithoutRequestOrPause) {
    test::writeFile(dir / "quiet_until.txt", FeedBackoff::stampText(now + std::chrono::minutes(30), 5, ""));
    auto fetcher = makeFetcher();
    const FetchResult result = fetcher.fetch(credential);
    EXPECT_NE(result.error->find("did not answer the last 5 requests"), std::string::npos);
    EXPECT_TRUE(curl.calls.empty());
    EXPECT_TRUE(urlSession.calls.empty());
    EXPECT_TRUE(sleeper.pauses.empty());
    EXPECT_TRUE(log.lines().empty());  // a refusal is the caller's to report
}

TEST_F(FeedFetcherTest, FallsBackToTheLibraryTransportWithinOneTry) {
    struct Case {
        const char* name;
        bool withCurl;
        std::vector<FetchResult> curlScript;
        FetchResult urlAnswer;
        std::size_t urlCalls;
        std::string via;
        std::vector<std::string> lines;
    };
    const std::string heardNothing = "curl heard nothing from " + FeedProvider::current().serverName +
                                     " - trying once via URLSession.";
    const Case cases[] = {
        {"no curl at all", false, {}, okResult(), 1, "URLSession", {}},
        {"curl could not start", true, {test::curlNotRunResult()}, okResult(), 1, "URLSession", {}},
        {"curl heard nothing", true, {curlExitResult(7)}, okResult(), 1, "URLSession", {heardNothing}},
        {"curl heard a 500", true, {httpResult(FetchStatus::networkError, 500)}, okResult(), 0, "curl", {}},
        // The other transport would only download the same oversized feed again.
        {"curl stopped a feed past the size limit", true,
         {FetchResult::tooLarge(FeedTransport::maxFeedBytes, 0, FetchResult::curlFileTooLarge, std::nullopt)},
         okResult(), 0, "curl", {}},
        {"curl got the calendar", true, {okResult()}, okResult(), 0, "curl", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        curl = test::ScriptedTransport("curl", c.curlScript);
        urlSession = test::ScriptedTransport("URLSession", {c.urlAnswer});
        log.clear();
        auto fetcher = makeFetcher(c.withCurl);
        const FetchResult result = fetcher.fetch(credential);
        EXPECT_EQ(urlSession.calls.size(), c.urlCalls);
        EXPECT_EQ(result.via, c.via);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST_F(FeedFetcherTest, NoTransportsErrorTextCarriesTheLinksSecrets) {
    const FeedCredential secretLink{"u", "p", "https://who:pa55word@feeds.example.com/cal.ics?key=s3cr3tkey#anch0r"};
    // Both transports quote the whole link; curl's answer is one the fetcher returns.
    FetchResult quoting = httpResult(FetchStatus::networkError, 500);
    quoting.error = "Request for " + secretLink.url + " answered 500.";
    curl.then(quoting);
    urlSession.then(quoting);
    for (const bool withCurl : {true, false}) {
        SCOPED_TRACE(withCurl ? "curl" : "URLSession");
        auto fetcher = makeFetcher(withCurl);
        const FetchResult result = fetcher.fetch(secretLink);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, "Request for https://feeds.example.com/cal.ics answered 500.");
    }
}

TEST_F(FeedFetcherTest, OnlyTheReturnedAnswerCountsTowardsSilence) {
    // curl timed out, the library transport timed out as well: one silence, one look-up.
    curl.then(curlExitResult(28));
    urlSession.then(urlErrorResult(-1001));
    auto fetcher = makeFetcher();
    const FetchResult result = fetcher.fetch(credential);
    EXPECT_EQ(result.via, "URLSession");
    EXPECT_EQ(result.urlErrorCode, std::optional<std::int64_t>(-1001));
    EXPECT_EQ(lookups, std::vector<std::string>{"feeds.example.com"});
    EXPECT_EQ(FeedBackoff::readStamp(dir / "quiet_until.txt", std::nullopt).count, 1);
    EXPECT_EQ(log.lines().size(), 1u);  // only the fall-back line; the first two silences are quiet
}

TEST_F(FeedFetcherTest, SilenceBookkeepingTellsTheServersSilenceFromOurOwnFailures) {
    const std::string notCounted = "No reply from " + title + " (";
    struct Case {
        const char* name;
        FetchResult answer;
        std::string url;
        bool resolves;
        std::int64_t count;  // of the silence stamp afterwards (1 before); -1 when none exists
        std::size_t lookups;
        std::string line;    // empty: no line
    };
    const Case cases[] = {
        {"timed out, the name resolves", urlErrorResult(-1001), "https://feeds.example.com/c", true, 2, 1, ""},
        {"timed out, the name does not resolve", urlErrorResult(-1001), "https://feeds.example.com/c", false, 1, 1,
         notCounted + "URLSession error -1001) - not counted as " + title +
             "'s silence: this computer could not even look the name up."},
        {"not connected is our side", urlErrorResult(-1009), "https://feeds.example.com/c", true, 1, 0,
         notCounted + "URLSession error -1009) - not counted as " + title +
             "'s silence: that failure happens on this side of the connection."},
        {"no host to look up", urlErrorResult(-1001), "not a link", false, 2, 0, ""},
        {"a calendar clears the count", okResult(), "https://feeds.example.com/c", true, -1, 0, ""},
        {"an HTTP error leaves it", httpResult(FetchStatus::networkError, 500), "https://feeds.example.com/c", true,
         1, 0, ""},
        {"a feed past the size limit leaves it",
         FetchResult::tooLarge(FeedTransport::maxFeedBytes, 200, -1, URLError::dataLengthExceedsMaximum),
         "https://feeds.example.com/c", true, 1, 0, ""},
        {"a refusal leaves it", httpResult(FetchStatus::unauthorized, 401), "https://feeds.example.com/c", true, 1,
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / "quiet_until.txt", FeedBackoff::stampText(now - std::chrono::hours(1), 1, ""));
        urlSession = test::ScriptedTransport("URLSession", {c.answer});
        hostResolves = c.resolves;
        lookups.clear();
        log.clear();
        auto fetcher = makeFetcher(false);
        (void)fetcher.tryRung({"u", "p", c.url}, rungs[1]);
        const auto stamp = FeedBackoff::readStamp(dir / "quiet_until.txt", std::nullopt);
        EXPECT_EQ(exists("quiet_until.txt") ? stamp.count : -1, c.count);
        EXPECT_EQ(lookups.size(), c.lookups);
        EXPECT_EQ(log.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

TEST_F(FeedFetcherTest, WithoutASilencePathNoSilenceStampIsTouched) {
    test::writeFile(dir / "quiet_until.txt", FeedBackoff::stampText(now + std::chrono::hours(1), 9, ""));
    urlSession.then(urlErrorResult(-1001));
    urlSession.then(okResult());
    auto fetcher = makeFetcher(false, false);
    EXPECT_EQ(fetcher.fetch(credential).status, FetchStatus::networkError);  // not held back by the stamp
    EXPECT_EQ(fetcher.fetch(credential).status, FetchStatus::ok);
    EXPECT_EQ(test::readFile(dir / "quiet_until.txt"), FeedBackoff::stampText(now + std::chrono::hours(1), 9, ""));
    EXPECT_TRUE(lookups.empty());
}

TEST_F(FeedFetcherTest, SuccessClearsTheThrottleStamp) {
    test::writeFile(dir / "blocked_until.txt", FeedBackoff::stampText(now - std::chrono::minutes(1), 4, ""));
    curl.then(okResult());
    auto fetcher = makeFetcher();
    EXPECT_EQ(fetcher.fetch(credential).status, FetchStatus::ok);
    EXPECT_FALSE(exists("blocked_until.txt"));
    EXPECT_FALSE(exists("quiet_until.txt"));
}

TEST_F(FeedFetcherTest, ACancelledPauseEndsTheFetchWithoutStoringARung) {
    curl.then(httpResult(FetchStatus::unauthorized, 401));
    curl.then(okResult());
    sleeper.cancelAt = 0;
    auto fetcher = makeFetcher();
    EXPECT_THROW((void)fetcher.fetch(credential), PauseCancelled);
    EXPECT_EQ(curl.calls.size(), 1u);
    EXPECT_TRUE(writes.empty());
}

// A quit fires the sleeper's stop while a request is in flight: the fetch
// ends there, with no other transport, rung, pause or bookkeeping after it.
TEST_F(FeedFetcherTest, AStopEndsTheFetchWithoutAnotherTransportRungOrPause) {
    struct Case {
        const char* name;
        bool withCurl;
        FetchResult curlAnswer;
        bool stopBeforeTheFetch;
        std::size_t curlCalls;
        std::size_t sessionCalls;
    };
    const Case cases[] = {
        {"curl heard nothing: the library transport is not tried", true, curlExitResult(15), false, 1, 0},
        {"curl could not run: the library transport is not tried", true, test::curlNotRunResult(), false, 1, 0},
        {"the sign-in was refused: no pause and no next rung", true, httpResult(FetchStatus::unauthorized, 401),
         false, 1, 0},
        {"the library transport alone", false, okResult(), false, 0, 1},
        {"stopped before the fetch: nothing is asked", true, okResult(), true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingSleeper stopping;
        test::ScriptedTransport curlTool("curl", {c.curlAnswer});
        test::ScriptedTransport library("URLSession", {urlErrorResult(URLError::cancelled)});
        curlTool.duringFetch = [&] { stopping.stop.request_stop(); };
        library.duringFetch = [&] { stopping.stop.request_stop(); };
        if (c.stopBeforeTheFetch) stopping.stop.request_stop();
        log.clear();
        FeedFetcher fetcher(makeStore(), c.withCurl ? &curlTool : nullptr, library, stopping);

        EXPECT_THROW((void)fetcher.fetch(credential), PauseCancelled);
        EXPECT_EQ(curlTool.calls.size(), c.curlCalls);
        EXPECT_EQ(library.calls.size(), c.sessionCalls);
        EXPECT_TRUE(stopping.pauses.empty());
        EXPECT_TRUE(writes.empty());
        EXPECT_TRUE(lookups.empty());
        EXPECT_FALSE(exists("quiet_until.txt")) << "a request ended by the stop is no silence of the server";
        EXPECT_FALSE(exists("blocked_until.txt"));
        EXPECT_TRUE(log.startingWith("curl heard nothing").empty());
    }
}

TEST_F(FeedFetcherTest, LiveTestStartsAtTheFirstRungAndStoresNothing) {
    settings["FeedRung"] = "3";
    curl = test::ScriptedTransport("curl", {httpResult(FetchStatus::unauthorized, 401),
                                            httpResult(FetchStatus::notCalendar, 200), okResult()});
    auto fetcher = makeFetcher();
    const auto test = fetcher.liveTest(credential);
    EXPECT_EQ(rungsAsked(curl), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{2, 2}));
    EXPECT_EQ(test.rung, 2u);
    EXPECT_EQ(test.result.rung, 0);
    EXPECT_EQ(test.result.status, FetchStatus::ok);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(log.startingWith("Sign-in method changed").size(), 0u);
}

// The whole ladder over the real transports (the curl tool and the URL
// session) against the local https server; only the pauses are fake.
class FeedFetcherLiveTest : public ::testing::Test {
protected:
    FeedFetcherLiveTest() {
        store.blockedUntilPath = dir / "blocked_until.txt";
        store.quietUntilPath = dir / "quiet_until.txt";
        store.tempDir = dir / "tmp";
        store.readSettings = [this] { return settings; };
        store.writeSetting = [this](const std::string& key, const std::string& value) {
            settings[key] = value;
            return true;
        };
        store.now = [] { return now; };
        store.resolves = [](const std::string&) { return true; };
    }
    ~FeedFetcherLiveTest() override { Product::setCurrent(Product::general()); }

    FeedCredential login(std::string_view path) const { return {server.user(), server.password(), server.url(path)}; }
    FeedFetcher fetcher(FeedTransport* primary) { return FeedFetcher(store, primary, urlSession, sleeper); }

    /// No request carried the password anywhere but over TLS to the feed's own host.
    void expectLoginOnlyOverTlsToTheFeedHost() const {
        for (const auto& request : server.requests()) {
            SCOPED_TRACE(request.listener + " " + request.path);
            if (request.listener != "main") {
                EXPECT_TRUE(request.authorization.empty());
            }
        }
        for (const auto& line : log.lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(server.password())));
    }

    test::LocalFeedServer server;
    test::TempDir dir;
    test::LogCapture log;
    test::RecordingSleeper sleeper;
    FetchStore store;
    FetchStore::Settings settings;
    CurlTransport curl{dir / "tmp", std::filesystem::path(CurlTransport::defaultCurlPath),
                       CurlTransport::defaultWatchdogDelay, server.caFile()};
    URLSessionTransport urlSession{[this](URLSessionConfiguration& configuration) {
        configuration.caFile = server.caFile();
    }};
};

TEST_F(FeedFetcherLiveTest, FetchesTheCalendarThroughEitherTransport) {
    struct Case {
        const char* name;
        bool withCurl;
        std::string path;
        std::string via;
    };
    const Case cases[] = {
        {"curl, Basic challenge", true, "/basic/calendar.ics", "curl"},
        {"curl, Digest challenge", true, "/digest/calendar.ics", "curl"},
        {"URL session alone, Basic challenge", false, "/basic/calendar.ics", "URLSession"},
        {"URL session alone, Digest challenge", false, "/digest/calendar.ics", "URLSession"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto feedFetcher = fetcher(c.withCurl ? &curl : nullptr);
        const FetchResult result = feedFetcher.fetch(login(c.path));
        EXPECT_EQ(result.status, FetchStatus::ok);
        EXPECT_THAT(result.ics.value_or(""), ::testing::HasSubstr("BEGIN:VCALENDAR"));
        EXPECT_EQ(result.via, c.via);
        EXPECT_EQ(result.rung, 0);
        EXPECT_TRUE(sleeper.pauses.empty());
    }
    expectLoginOnlyOverTlsToTheFeedHost();
}

TEST_F(FeedFetcherLiveTest, ClimbsTheWholeLadderPastASignInPage) {
    settings["FeedRung"] = "1";
    auto feedFetcher = fetcher(&curl);
    const FetchResult result = feedFetcher.fetch(login("/signin"));
    EXPECT_EQ(result.status, FetchStatus::notCalendar);
    EXPECT_EQ(result.rung, 0);  // 1, 2, 3, then round to 0
    EXPECT_EQ(result.via, "curl");
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{30, 30, 30}));
    EXPECT_EQ(log.startingWith("Sign-in as '").size(), 3u);
    EXPECT_EQ(settings.at("FeedRung"), "1");
    expectLoginOnlyOverTlsToTheFeedHost();
}

TEST_F(FeedFetcherLiveTest, AWrongPasswordIsRefusedOnEveryRung) {
    auto feedFetcher = fetcher(&curl);
    const FetchResult result = feedFetcher.fetch({server.user(), "wrong", server.url("/basic/calendar.ics")});
    EXPECT_EQ(result.status, FetchStatus::unauthorized);
    EXPECT_EQ(result.error, FeedProvider::current().rejectedMessage);
    EXPECT_EQ(sleeper.pauses.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(dir / "blocked_until.txt"));
}

TEST_F(FeedFetcherLiveTest, CrewLadderGetsPastTheEdgeWithASession) {
    // The crew edition's first rung asks with Basic up front and retries with a session cookie after a 403.
    Product::setCurrent(Product::crew());
    auto feedFetcher = fetcher(&curl);
    const FetchResult result = feedFetcher.fetch(login("/session/basic/calendar.ics"));
    EXPECT_EQ(result.status, FetchStatus::ok);
    EXPECT_EQ(result.rung, 0);
    EXPECT_EQ(result.via, "curl");
    EXPECT_FALSE(std::filesystem::exists(dir / "blocked_until.txt"));  // the retry's answer is what counts
    expectLoginOnlyOverTlsToTheFeedHost();
}

TEST_F(FeedFetcherLiveTest, ACurlThatCannotStartGivesWayToTheUrlSession) {
    CurlTransport missing(dir / "tmp", dir / "no-curl-here", CurlTransport::defaultWatchdogDelay, server.caFile());
    auto feedFetcher = fetcher(&missing);
    const FetchResult result = feedFetcher.fetch(login("/basic/calendar.ics"));
    EXPECT_EQ(result.status, FetchStatus::ok);
    EXPECT_EQ(result.via, "URLSession");
    EXPECT_TRUE(log.startingWith("curl heard nothing").empty());
}

// A feed host that takes the connection and never answers, and a quit while
// the fetch waits on it: the fetch ends while the host still holds the
// request, long before curl's own two minutes, and the library transport
// never asks the host a second time.
TEST_F(FeedFetcherLiveTest, AStopEndsAFetchFromAHostThatNeverAnswersWithoutTryingTheOtherTransport) {
    for (const bool withCurl : {true, false}) {
        SCOPED_TRACE(withCurl ? "curl first" : "the library transport alone");
        server.clearRequests();
        test::RecordingSleeper stopping;
        FeedFetcher feedFetcher(store, withCurl ? static_cast<FeedTransport*>(&curl) : nullptr, urlSession, stopping);
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::string> thrown;
        std::thread pass([&] {
            try {
                (void)feedFetcher.fetch(login("/hang"));
            } catch (const PauseCancelled& cancelled) {
                thrown = cancelled.what();
            }
        });
        ASSERT_TRUE(server.waitForRequest("/hang"));
        stopping.stop.request_stop();
        pass.join();
        // Only a bound for a hang: curl and the library would each wait 120 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_TRUE(thrown.has_value()) << "the fetch ends as cancelled, storing nothing";
        EXPECT_EQ(server.requests().size(), 1u) << "no second transport asked the host again";
        EXPECT_TRUE(stopping.pauses.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "quiet_until.txt"));
        EXPECT_FALSE(std::filesystem::exists(dir / "tmp" / "feed.ics"));
    }
}

TEST_F(FeedFetcherLiveTest, AFeedPastTheSizeLimitIsDownloadedOnce) {
    constexpr std::uint64_t limit = 1 << 20;
    CurlTransport smallCurl(dir / "tmp", std::filesystem::path(CurlTransport::defaultCurlPath),
                            CurlTransport::defaultWatchdogDelay, server.caFile(), limit);
    URLSessionTransport smallSession([this](URLSessionConfiguration& c) { c.caFile = server.caFile(); }, limit);
    for (FeedTransport* primary : {static_cast<FeedTransport*>(&smallCurl), static_cast<FeedTransport*>(nullptr)}) {
        SCOPED_TRACE(primary != nullptr ? "curl first" : "URL session alone");
        server.clearRequests();
        FeedFetcher feedFetcher(store, primary, smallSession, sleeper);
        const FetchResult result = feedFetcher.fetch(login("/endless"));
        EXPECT_EQ(result.status, FetchStatus::networkError);
        EXPECT_THAT(result.error.value_or(""), ::testing::HasSubstr("the feed is larger than 1 MB"));
        EXPECT_EQ(result.via, primary != nullptr ? "curl" : "URLSession");
        EXPECT_EQ(server.requests().size(), 1u);  // neither the other transport nor another rung asked again
        EXPECT_TRUE(sleeper.pauses.empty());
        EXPECT_TRUE(log.startingWith("curl heard nothing").empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "quiet_until.txt"));  // not the server's silence
    }
}

TEST_F(FeedFetcherLiveTest, AThrottledServerIsLeftAloneUntilTheStampPasses) {
    auto feedFetcher = fetcher(&curl);
    const FetchResult first = feedFetcher.fetch(login("/throttle"));
    EXPECT_EQ(first.httpCode, 429);
    EXPECT_TRUE(sleeper.pauses.empty());
    const std::size_t asked = server.requests().size();

    const FetchResult held = feedFetcher.fetch(login("/basic/calendar.ics"));
    EXPECT_EQ(held.status, FetchStatus::networkError);
    EXPECT_THAT(held.error.value_or(""), ::testing::HasSubstr("declined an earlier request"));
    EXPECT_EQ(server.requests().size(), asked);  // nothing more reached the server
}

TEST_F(FeedFetcherLiveTest, RedirectsNeverCarryTheLoginOffTls) {
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"to plain http", "/redirect-http?to=/basic/calendar.ics"},
        {"to another host", "/redirect-other-host?to=/basic/calendar.ics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withCurl : {true, false}) {
            auto feedFetcher = fetcher(withCurl ? &curl : nullptr);
            const FetchResult result = feedFetcher.fetch(login(c.path));
            EXPECT_NE(result.status, FetchStatus::ok);
            std::filesystem::remove(dir / "blocked_until.txt");
        }
    }
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.listener + " " + request.path);
        EXPECT_NE(request.listener, "plain");
        if (request.listener == "other") {
            EXPECT_TRUE(request.authorization.empty());
        }
    }
}

}  // namespace
}  // namespace zorvimate
