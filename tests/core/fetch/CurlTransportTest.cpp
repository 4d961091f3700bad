/*
 * Runs CurlTransport in two ways: with the real curl tool against a local https server, and with a
 * shell script in curl's place that records what it was handed. A test fetches with a credential
 * and a set of options, then compares the FetchResult with traces left elsewhere, such as the
 * requests the server saw, the log lines, or the files in the working folder. Tests of the first
 * kind share one server across their cases, so those that count requests clear its list before
 * each case. Tests of the second kind read numbered record files, where run 0 is the first start
 * of the script.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/base/CoreLog.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/fetch/CurlTransport.hpp"
#include "core/fetch/FetchConfig.hpp"
#include "support/AsNobody.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::LocalFeedServer;
using test::readFile;
using test::TempDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The flags are positional. The first sends the login with the first request instead of waiting
// for a challenge, and the last allows a second attempt with a session after a 403. The two in the
// middle are set only in `everything`.
constexpr FetchOptions negotiate{false, false, false, false};
constexpr FetchOptions basicUpFront{true, false, false, false};
constexpr FetchOptions sessionRetry{true, false, false, true};
constexpr FetchOptions everything{true, true, true, true};
constexpr const char* notCalendarText = "Response was not an iCalendar file (login page? changed endpoint?).";

// Collects the lines the core logs while it lives.
class LogCapture {
public:
    // The sink holds a pointer to this object, so a capture has to stay where it was built for as
    // long as it is installed. The lock is there because a line may be logged from another thread
    // than the one reading.
    LogCapture() {
        CoreLog::set([this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    // The body of a destructor runs before the members are destroyed, so the sink is gone before
    // mutex_ and lines_ are. It installs null instead of the previous sink, so an inner capture
    // would also end an outer one.
    ~LogCapture() { CoreLog::set(nullptr); }
    // Hands out a copy made under the lock, so a caller can loop over it while more lines arrive.
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Gives the permission bits as octal text without a leading zero, so 0700 reads "700". The mask
// drops the file type bits and leaves at most four digits, which fit the buffer with their
// terminator. stat follows links, so for a link this is the mode of its target. A failed stat
// gives "missing", which then shows up in the failed comparison.
std::string modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", info.st_mode & 07777);
    return text;
}

// Against the real curl tool and the local https server.
class CurlTransportTest : public ::testing::Test {
protected:
    // Uses the user and password the server itself expects, so a refusal in a test comes from the
    // path or the options and not from a wrong login.
    FeedCredential login(const std::string& path) const { return {server.user(), server.password(), server.url(path)}; }
    FeedCredential noLogin(const std::string& path) const { return {"", "", server.url(path)}; }

    // Members are built in this order, and the transport's initializer needs both the folder and
    // the server's certificate file, so it has to stay last. On the way down it is also the first
    // to go.
    LocalFeedServer server;
    TempDir work;
    // The last argument names the authority that signed the local server's certificate. A
    // transport built without it ends with curl exit 60, as two tests further down rely on.
    CurlTransport transport{work / "tmp", std::filesystem::path(CurlTransport::defaultCurlPath),
                            CurlTransport::defaultWatchdogDelay, server.caFile()};
};

// Runs the cases through one transport one after the other, so a file left by one reply could
// spoil the next. The cleanup checks at the end of the loop body guard against that.
TEST_F(CurlTransportTest, ClassifiesEachReply) {
    const FeedProvider feed = FeedProvider::current();
    const std::string title = feed.serverTitle();
    struct Case {
        const char* name;
        FeedCredential credential;
        FetchOptions options;
        FetchStatus status;
        // A good calendar and a page that is no calendar both report 0 here and -1 as the exit,
        // although curl did get an answer. Real values appear only when the login is refused or
        // the fetch fails.
        std::int64_t httpCode;
        std::int32_t curlExit;
        // Only the beginning is compared, because text from curl itself may follow "curl exit 22:
        // " and its wording can change between curl releases. An absent value means the result
        // must carry no error.
        std::optional<std::string> errorStart;
    };
    // Exit 22 is curl's way of reporting an HTTP status of 400 or more. The 204 case shows that
    // exit 0 alone is no success: without a body it is still a networkError. A 403 gets its own
    // wording, unlike 404, 429 and 500, which share one. The plain http link fails with exit 1,
    // curl's unsupported protocol, since curl is allowed https only. The digest server refuses
    // basicUpFront because Basic is then the one scheme curl offers.
    const Case cases[] = {
        {"calendar without login", noLogin("/calendar.ics"), negotiate, FetchStatus::ok, 0, -1, std::nullopt},
        {"basic answered on challenge", login("/basic/calendar.ics"), negotiate, FetchStatus::ok, 0, -1,
         std::nullopt},
        {"basic up front", login("/basic/calendar.ics"), basicUpFront, FetchStatus::ok, 0, -1, std::nullopt},
        {"basic up front, http/1.1 over IPv4", login("/basic/calendar.ics"), everything, FetchStatus::ok, 0, -1,
         std::nullopt},
        {"digest answered on challenge", login("/digest/calendar.ics"), negotiate, FetchStatus::ok, 0, -1,
         std::nullopt},
        {"digest server given basic up front", login("/digest/calendar.ics"), basicUpFront,
         FetchStatus::unauthorized, 401, 22, feed.rejectedMessage},
        {"protected feed without login", noLogin("/basic/calendar.ics"), negotiate, FetchStatus::unauthorized, 401,
         22, feed.rejectedMessage},
        {"wrong password", {server.user(), "wrong", server.url("/basic/calendar.ics")}, negotiate,
         FetchStatus::unauthorized, 401, 22, feed.rejectedMessage},
        {"sign-in page", login("/signin"), negotiate, FetchStatus::notCalendar, 0, -1, notCalendarText},
        {"no content", login("/no-content"), negotiate, FetchStatus::networkError, 204, 0,
         title + " returned HTTP 204 but the response was empty or unreadable. curl exit 0: "},
        {"edge refusal", login("/forbidden"), basicUpFront, FetchStatus::networkError, 403, 22,
         title + "'s edge is temporarily refusing requests (403)."},
        {"missing", login("/missing"), negotiate, FetchStatus::networkError, 404, 22,
         title + " returned HTTP 404. curl exit 22: "},
        {"throttled", login("/throttle"), negotiate, FetchStatus::networkError, 429, 22,
         title + " returned HTTP 429. curl exit 22: "},
        {"server error", login("/error"), negotiate, FetchStatus::networkError, 500, 22,
         title + " returned HTTP 500. curl exit 22: "},
        {"slow drip", login("/drip?chunk=7&delay=0.005"), negotiate, FetchStatus::ok, 0, -1, std::nullopt},
        {"redirect on the same host", login("/redirect?to=/basic/calendar.ics"), basicUpFront, FetchStatus::ok, 0,
         -1, std::nullopt},
        {"plain http link", {server.user(), server.password(), server.plainUrl("/calendar.ics")}, basicUpFront,
         FetchStatus::networkError, 0, 1, "No reply from " + feed.serverName + ". curl exit 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result = transport.fetch(c.credential, c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.httpCode, c.httpCode);
        EXPECT_EQ(result.curlExit, c.curlExit);
        // Compared separately, since the prefix check below is skipped when either side is absent
        // and would let an unexpected or a lost error pass unnoticed.
        EXPECT_EQ(result.error.has_value(), c.errorStart.has_value());
        if (result.error && c.errorStart) {
            EXPECT_THAT(*result.error, StartsWith(*c.errorStart));
        }
        // The text is handed over for ok and for nothing else, so the body of the sign-in page
        // must not reach the caller.
        EXPECT_EQ(result.ics.has_value(), c.status == FetchStatus::ok);
        if (result.ics) {
            EXPECT_THAT(*result.ics, HasSubstr("BEGIN:VCALENDAR"));
        }
        EXPECT_TRUE(result.curlRan);
        EXPECT_EQ(result.urlErrorCode, std::nullopt);
        EXPECT_EQ(result.via, "");
        // Both the downloaded feed and the cookie jar have to be gone once fetch returns, whatever
        // the outcome was.
        EXPECT_FALSE(std::filesystem::exists(work / "tmp" / "feed.ics"));
        EXPECT_FALSE(std::filesystem::exists(work / "tmp" / "cookies.txt"));
    }
    // The folder itself stays behind between fetches, open to its owner alone.
    EXPECT_EQ(modeOf(work / "tmp"), "700");
    // Nothing was ever asked over plain http.
    for (const auto& r : server.requests()) {
        EXPECT_NE(r.listener, "plain");
    }
}

// Looks at the Authorization headers that reached the server and ignores the fetch result, because
// the point is when the login travels and not whether the feed was read.
TEST_F(CurlTransportTest, SendsTheLoginUpFrontOrOnlyOnChallenge) {
    const std::string basic = test::basicAuthorization(server.user(), server.password());
    struct Case {
        const char* name;
        FeedCredential credential;
        FetchOptions options;
        // The outer list has one entry per request in order of arrival, the inner one that
        // request's headers. So {{}} means one request without a login, and {{}, {basic}} means a
        // bare request followed by one that answers the challenge.
        std::vector<std::vector<std::string>> authorizations;
    };
    const Case cases[] = {
        {"up front: one request, one header", login("/basic/calendar.ics"), basicUpFront, {{basic}}},
        {"negotiate: asked first, answered once", login("/basic/calendar.ics"), negotiate, {{}, {basic}}},
        {"no login: nothing sent", noLogin("/basic/calendar.ics"), basicUpFront, {{}}},
        {"a password alone still sends the colon", {"", "token", server.url("/calendar.ics")}, basicUpFront,
         {{test::basicAuthorization("", "token")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the requests of the previous case would be counted into this one.
        server.clearRequests();
        (void)transport.fetch(c.credential, c.options);
        std::vector<std::vector<std::string>> seen;
        for (const auto& r : server.requests()) seen.push_back(r.authorization);
        EXPECT_EQ(seen, c.authorizations);
    }
}

// The two redirects end differently. A step down to http is not taken at all, so the fetch is a
// networkError. Another host is followed, but without the login, and the outcome is unauthorized.
// Both login modes are tried, as curl could leak the password either with the first request or in
// reply to a challenge.
TEST_F(CurlTransportTest, NeverFollowsToHttpOrTakesTheLoginToAnotherHost) {
    struct Case {
        const char* name;
        std::string path;
        FetchOptions options;
        FetchStatus status;
    };
    const Case cases[] = {
        {"redirect to http, up front", "/redirect-http", basicUpFront, FetchStatus::networkError},
        {"redirect to http, on challenge", "/redirect-http", negotiate, FetchStatus::networkError},
        {"redirect to another host, up front", "/redirect-other-host", basicUpFront, FetchStatus::unauthorized},
        {"redirect to another host, on challenge", "/redirect-other-host", negotiate, FetchStatus::unauthorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const FetchResult result = transport.fetch(login(c.path), c.options);
        EXPECT_EQ(result.status, c.status);
        for (const auto& r : server.requests()) {
            SCOPED_TRACE(r.listener + " " + r.path);
            EXPECT_NE(r.listener, "plain");
            // Listeners other than "main" stand for a foreign host, so a request there may arrive
            // but must carry no login.
            if (r.listener != "main") {
                EXPECT_THAT(r.authorization, IsEmpty());
            }
        }
    }
}

// Covers which answer wins when a 403 leads to a second attempt. A calendar wins, and so does a
// 401 from behind the edge, because it says something about the password. When the second attempt
// fails with another 403, the first refusal is the one recorded.
TEST_F(CurlTransportTest, RetriesOnceWithASessionAfterA403) {
    const std::string title = FeedProvider::current().serverTitle();
    const std::string retrying = "Feed refused without a session (HTTP 403) - retrying with one.";
    struct Case {
        const char* name;
        FeedCredential credential;
        FetchOptions options;
        FetchStatus status;
        std::int64_t httpCode;
        // Three requests are the first attempt, the warm-up that fetches a cookie, and the second
        // attempt. One request means that the 403 was taken as final.
        std::size_t requests;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"the cookie opens the edge", login("/session/calendar.ics"), sessionRetry, FetchStatus::ok, 0, 3,
         {retrying}},
        {"behind the edge the password is refused", {server.user(), "wrong", server.url("/session/basic/calendar.ics")},
         sessionRetry, FetchStatus::unauthorized, 401, 3,
         {retrying, "The session retry got through the edge and " + title +
                        " answered 401 - that is the answer about the password, and it stands over the earlier 403."}},
        {"the edge still refuses", login("/forbidden"), sessionRetry, FetchStatus::networkError, 403, 3,
         {retrying, "The session retry did not return a calendar (networkError, HTTP 403); the earlier refusal "
                    "(403) stands and is what is recorded."}},
        {"a rung without the retry", login("/session/calendar.ics"), basicUpFront, FetchStatus::networkError, 403, 1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Lives for one pass of the loop, so each case sees only its own lines. It must be
        // installed before the fetch that logs them.
        LogCapture log;
        const FetchResult result = transport.fetch(c.credential, c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.httpCode, c.httpCode);
        EXPECT_EQ(log.lines(), c.log);
        // The log names statuses and codes, but the password must not turn up in it, not even when
        // it was the wrong one.
        for (const auto& line : log.lines()) {
            EXPECT_THAT(line, Not(HasSubstr(c.credential.password)));
        }
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), c.requests);
        // The warm-up is a bare request: no login, no cookie of its own.
        if (requests.size() == 3) {
            EXPECT_THAT(requests[1].authorization, IsEmpty());
        }
    }
}

// The working folder is made private and emptied on every fetch. A link in
// its place, or a folder of another user, is never followed: what it points
// to keeps its mode and its files, and a fresh folder of ours takes its place.
TEST_F(CurlTransportTest, TheWorkingFolderIsNeverFollowedThroughALink) {
    const auto tmp = work / "tmp";
    const auto elsewhere = work / "elsewhere";
    struct Case {
        const char* name;
        // Puts the obstacle where the working folder belongs. It runs after the reset below, so it
        // can count on tmp being absent and elsewhere being filled.
        std::function<void()> arrange;
    };
    // The lambdas capture by reference, which holds because the paths they use are declared above
    // and outlive the table.
    const Case cases[] = {
        {"a link to another folder", [&] { std::filesystem::create_directory_symlink(elsewhere, tmp); }},
        {"a link to nowhere", [&] { std::filesystem::create_directory_symlink(work / "missing", tmp); }},
        {"a file", [&] { writeFile(tmp, "not a folder"); }},
        {"another user's folder",
         [&] {
             std::filesystem::create_directory(tmp);
             writeFile(tmp / "feed.ics", "theirs");
             // Giving a folder away needs root rights. A failing ASSERT leaves only this lambda,
             // is recorded as a failure of the test, and the loop then goes on with the fetch.
             ASSERT_EQ(::chown(tmp.c_str(), test::nobodyId(), test::nobodyId()), 0);
             ASSERT_EQ(::chown((tmp / "feed.ics").c_str(), test::nobodyId(), test::nobodyId()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not what it points to, so elsewhere has to be
        // cleared by its own call.
        std::filesystem::remove_all(tmp);
        // This is where a folder of another user is moved to. One left by an earlier case would be
        // mistaken for the result of this one.
        std::filesystem::remove_all(work / "tmp.refused");
        std::filesystem::remove_all(elsewhere);
        // The mode is set by hand afterwards, as the mode of a new folder depends on the umask. A
        // fetch that went through the link would change 755 to 700 and so be noticed.
        std::filesystem::create_directory(elsewhere);
        ::chmod(elsewhere.c_str(), 0755);
        // These are the names the transport uses for its own files, so a cleanup or a download
        // that followed the link would delete or overwrite exactly these two.
        writeFile(elsewhere / "feed.ics", "keep me");
        writeFile(elsewhere / "cookies.txt", "keep me too");
        c.arrange();

        const FetchResult result = transport.fetch(login("/calendar.ics"), negotiate);
        EXPECT_EQ(result.status, FetchStatus::ok) << result.error.value_or("");
        EXPECT_EQ(modeOf(elsewhere), "755");
        EXPECT_EQ(readFile(elsewhere / "feed.ics"), "keep me");
        EXPECT_EQ(readFile(elsewhere / "cookies.txt"), "keep me too");
        // Both checks are needed: is_directory follows links, so a link to a folder would satisfy
        // it, while is_symlink looks at the entry itself.
        EXPECT_FALSE(std::filesystem::is_symlink(tmp));
        EXPECT_TRUE(std::filesystem::is_directory(tmp));
        EXPECT_EQ(modeOf(tmp), "700");
        // Only another user's folder held a feed.ics to begin with, so the check depends on the
        // moved folder being there. Its content must have survived the move.
        if (std::filesystem::exists(work / "tmp.refused")) {
            EXPECT_EQ(readFile(work / "tmp.refused" / "feed.ics"), "theirs");
        }
    }
}

// The three bytes EF BF BD are U+FFFD, the replacement character, in UTF-8. The expected line
// holds four of them, two side by side, so neighbouring damaged pieces are not merged into one.
// The rest of the line, including its CRLF, comes through unchanged.
TEST_F(CurlTransportTest, ReadsInvalidUtf8WithReplacementCharacters) {
    const FetchResult result = transport.fetch(login("/invalid-utf8"), negotiate);
    // The text is dereferenced next, so a fetch that failed has to end the test here.
    ASSERT_EQ(result.status, FetchStatus::ok);
    EXPECT_THAT(*result.ics, HasSubstr("SUMMARY:Caf\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD end\r\n"));
}

// Exit 60 is curl's report that it could not verify the server's certificate. That happens during
// the TLS handshake, before an HTTP request is sent, so the code stays 0 and the server's list
// stays empty. curlRan is still true, because curl did start and came to this verdict itself.
TEST_F(CurlTransportTest, WithoutTheTestAuthorityTheServerIsRefusedAsALocalSecureFailure) {
    // Takes the default curl, watchdog and authorities, so nothing on the machine vouches for the
    // local server.
    CurlTransport untrusting(work / "tmp2");
    const FetchResult result = untrusting.fetch(login("/basic/calendar.ics"), basicUpFront);
    EXPECT_EQ(result.status, FetchStatus::networkError);
    EXPECT_EQ(result.httpCode, 0);
    EXPECT_EQ(result.curlExit, 60);
    EXPECT_TRUE(result.curlRan);
    EXPECT_EQ(FetchConfig::noReplyReason(result),
              "curl exit 60: the certificate is not the server's (a sign-in page in the way?)");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlTransportTest, NothingTheUserControlsSwitchesCertificateChecksOff) {
    // A ~/.curlrc asking for "insecure", and a password whose second line says
    // the same: neither may make curl accept a server it cannot verify.
    writeFile(work / ".curlrc", "insecure\n");
    // The value is copied because setenv may invalidate the pointer that getenv returned. After
    // that, previous only tells whether the variable was set.
    const char* previous = std::getenv("CURL_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    // curl looks for its .curlrc in this folder first, and the child process inherits the
    // variable.
    setenv("CURL_HOME", work.path().c_str(), 1);
    struct Case {
        const char* name;
        FeedCredential credential;
    };
    // If the line break in the second password reached the configuration unescaped, it would end
    // the password line and `insecure` would be read as an option of its own.
    const Case cases[] = {
        {"a curlrc that turns checks off", login("/calendar.ics")},
        {"a password that smuggles an option", {server.user(), "p\ninsecure", server.url("/calendar.ics")}},
    };
    CurlTransport untrusting(work / "tmp2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result = untrusting.fetch(c.credential, basicUpFront);
        EXPECT_EQ(result.status, FetchStatus::networkError);
        // The code matters more than the failure: 60 proves that the check was still made and
        // still refused.
        EXPECT_EQ(result.curlExit, 60);
    }
    // The environment belongs to the whole test process, so it is put back for the tests that run
    // afterwards. A variable that was unset is removed again and not left empty.
    if (previous != nullptr) {
        setenv("CURL_HOME", saved.c_str(), 1);
    } else {
        unsetenv("CURL_HOME");
    }
    EXPECT_TRUE(server.requests().empty());
}

// The authority is passed along here so that the handshake succeeds and curl really waits for an
// answer. Without it the run would end at once with exit 60, and the 500 ms watchdog would never
// be tried.
TEST_F(CurlTransportTest, StopsARealCurlWaitingOnASilentServer) {
    CurlTransport impatient(work / "tmp", std::filesystem::path(CurlTransport::defaultCurlPath),
                            std::chrono::milliseconds(500), server.caFile());
    const FetchResult result = impatient.fetch(login("/hang"), basicUpFront);
    EXPECT_EQ(result.status, FetchStatus::networkError);
    EXPECT_EQ(result.httpCode, 0);
    EXPECT_EQ(result.curlExit, 15);  // ended by the watchdog's SIGTERM
    EXPECT_TRUE(result.curlRan);
    EXPECT_FALSE(std::filesystem::exists(work / "tmp" / "feed.ics"));
}

// The program's stop ends curl at once, also long before its watchdog; a
// stop that came first starts no curl at all.
TEST_F(CurlTransportTest, AStopEndsTheCurlRunOrStartsNone) {
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped before the fetch" : "stopped while the server holds the request");
        server.clearRequests();
        // A new source for each round, since a requested stop cannot be taken back.
        std::stop_source stop;
        if (stopFirst) stop.request_stop();
        FetchResult result;
        const auto started = std::chrono::steady_clock::now();
        // fetch blocks until curl ends, so it needs a thread of its own for the stop to come from
        // outside. The result is read only after join, so the two threads never touch it at once.
        std::thread fetching([&] { result = transport.fetch(login("/hang"), basicUpFront, stop.get_token()); });
        if (!stopFirst) {
            // Waits until the request has arrived, so that the stop meets a running curl. Stopping
            // earlier could test the other case by accident.
            ASSERT_TRUE(server.waitForRequest("/hang"));
            stop.request_stop();
        }
        fetching.join();
        // Only a bound for a hang: the watchdog would wait 150 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_EQ(result.status, FetchStatus::networkError);
        EXPECT_EQ(result.error, "curl was ended because the program is stopping.");
        // Both rounds report 15, although no process existed in the first one. The number of
        // requests below is what tells them apart: none when the stop came first, one otherwise.
        EXPECT_EQ(result.curlExit, 15);
        EXPECT_EQ(server.requests().size(), stopFirst ? 0u : 1u);
        EXPECT_FALSE(std::filesystem::exists(work / "tmp" / "feed.ics"));
    }
}

// The order matters: is_empty throws for a path that does not exist, and the first test keeps it
// from being called then.
bool isEmptyFolder(const std::filesystem::path& folder) {
    return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

TEST_F(CurlTransportTest, StopsAFeedThatPassesTheSizeLimit) {
    // 1048576 bytes, the "1 MB" of the message checked below.
    constexpr std::uint64_t limit = 1 << 20;
    const std::string size = std::to_string(limit);
    CurlTransport small(work / "tmp", std::filesystem::path(CurlTransport::defaultCurlPath),
                        CurlTransport::defaultWatchdogDelay, server.caFile(), limit);
    struct Case {
        const char* name;
        std::string path;
        FetchStatus status;
        std::optional<std::string> error;
    };
    const std::string tooLarge = FetchResult::tooLargeText(limit);
    // The limit is inclusive: 1048576 bytes pass, 1048577 do not. The endless body has no final
    // size to compare, so it must be cut off while it is still arriving.
    const Case cases[] = {
        {"exactly the limit", "/big?size=" + size, FetchStatus::ok, std::nullopt},
        {"one byte more", "/big?size=" + std::to_string(limit + 1), FetchStatus::networkError, tooLarge},
        {"a body that never ends", "/endless", FetchStatus::networkError, tooLarge},
        // curl is never asked to unpack: it keeps the few compressed kilobytes
        // as they came, which are no calendar.
        {"a gzip body that would unpack to 16 MB", "/big?size=16777216&gzip=1", FetchStatus::notCalendar,
         notCalendarText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result = small.fetch(noLogin(c.path), basicUpFront);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.curlRan);
        if (c.status == FetchStatus::ok) {
            // The one good case here is the body of exactly the limit, so its full length must
            // come back, with nothing cut from the end.
            EXPECT_EQ(result.ics.value_or("").size(), limit);
        }
        if (c.error == tooLarge) {
            EXPECT_THAT(*result.error, HasSubstr("the feed is larger than 1 MB"));
            EXPECT_EQ(result.curlExit, FetchResult::curlFileTooLarge);
            // A feed that is too large counts as an answer from the server. If heardNothing were
            // true as well, the two kinds of failure could not be told apart.
            EXPECT_TRUE(result.isTooLarge());
            EXPECT_FALSE(result.heardNothing());
        }
        // The part that had already been written must be removed too, not only a complete
        // download.
        EXPECT_TRUE(isEmptyFolder(work / "tmp"));
    }
}

// Uses the fixture's transport, which names no limit, so the default applies. The endless body is
// the convenient source here, as it passes whatever the default is.
TEST_F(CurlTransportTest, TheUsualLimitIs64MB) {
    const FetchResult result = transport.fetch(noLogin("/endless"), basicUpFront);
    EXPECT_EQ(result.status, FetchStatus::networkError);
    EXPECT_THAT(result.error.value_or(""), HasSubstr("the feed is larger than 64 MB"));
    // curl still names the status it got before its write failed.
    EXPECT_EQ(result.httpCode, 200);
    EXPECT_TRUE(isEmptyFolder(work / "tmp"));
}

// A stand-in for curl: a shell script that records what it was given and
// behaves as each test scripts it.
class FakeCurlTest : public ::testing::Test {
protected:
    // Writes the fake with `body` after the recording preamble; returns its path.
    std::filesystem::path fakeCurl(const std::string& body, bool readInput = true) {
        // The script is rebuilt on each call at the same path, so a later call replaces an earlier
        // fake. Its preamble runs before the body and writes one set of files per run.
        const auto path = dir / "curl";
        const std::string record = (dir / "record").string();
        std::string script = "#!/bin/sh\n";
        // The count file is absent on the first run, so n is 0 and the records end in .0. The next
        // run finds 1, and so on.
        script += "n=$(cat '" + record + "/count' 2>/dev/null || echo 0)\n";
        script += "echo $((n + 1)) > '" + record + "/count'\n";
        // The kernel keeps the arguments separated by zero bytes. Turning these into line breaks
        // gives one argument per line, which the tests compare as text.
        script += "tr '\\0' '\\n' < /proc/$$/cmdline > '" + record + "'/cmdline.$n\n";
        // Taken before the body runs, so these are the modes the transport itself gave the folder
        // and the two files. Error text goes to the same record, where a missing file would show.
        script += "stat -c '%a' '" + (tmp).string() + "' '" + (tmp / "feed.ics").string() + "' '" +
                  (tmp / "cookies.txt").string() + "' > '" + record + "'/modes.$n 2>&1\n";
        // cat returns only at the end of the input, so the body starts after the whole
        // configuration has been handed over. Passing false leaves the pipe unread.
        if (readInput) script += "cat > '" + record + "'/stdin.$n\n";
        script += body + "\n";
        writeFile(path, script);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        // Made again on each call, because a test may delete the record folder between cases to
        // restart the count.
        std::filesystem::create_directories(dir / "record");
        return path;
    }
    std::string recorded(const std::string& name) { return readFile(dir / "record" / name); }

    TempDir dir;
    // Initialised from dir, so it has to be declared after it.
    std::filesystem::path tmp = dir / "tmp";
    // The password holds a line break, quotes and a backslash, the characters that need escaping
    // in a curl configuration. The address is never contacted, since the script does no
    // networking.
    FeedCredential credential{"E12345", "line\nbreak \"quoted\" \\ pw", "https://127.0.0.1:1/feed.ics"};
};

// The command line carries only fixed options. -q works only as the first argument and keeps the
// user's .curlrc out, the two protocol options allow https alone, also for redirects, and
// `--config -` makes curl read the rest from standard input. The link and the login travel there.
TEST_F(FakeCurlTest, HandsTheConfigurationOverStandardInputOnly) {
    CurlTransport transport(tmp, fakeCurl("echo 000; echo 'curl: (7) Failed to connect' >&2; exit 7"),
                            std::chrono::seconds(30));
    const FetchResult result = transport.fetch(credential, everything);
    EXPECT_EQ(result.curlExit, 7);
    // The kernel names the script's interpreter first.
    EXPECT_EQ(recorded("cmdline.0"), "/bin/sh\n" + (dir / "curl").string() + "\n-q\n--proto\n=https\n--proto-redir\n=https\n"
                                                                "--config\n-\n");
    // The last argument is false for a first attempt. The test after this one expects true for the
    // attempt that follows the warm-up.
    EXPECT_EQ(recorded("stdin.0"), FetchConfig::configText(credential, everything, (tmp / "feed.ics").string(),
                                                           (tmp / "cookies.txt").string(), false));
    // Folder, feed file and cookie file, in the order stat was given them. Both files exist with
    // mode 600 before curl starts, so curl fills files that already are private.
    EXPECT_EQ(recorded("modes.0"), "700\n600\n600\n");
}

TEST_F(FakeCurlTest, SendsTheWarmUpLinkOverStandardInputToo) {
    // Every run answers 403: first attempt, warm-up, second attempt.
    CurlTransport transport(tmp, fakeCurl("echo 403; exit 22"), std::chrono::seconds(30));
    const FetchResult result = transport.fetch(credential, sessionRetry);
    EXPECT_EQ(result.httpCode, 403);
    for (const char* run : {"0", "1", "2"}) {
        SCOPED_TRACE(run);
        const std::string cmdline = recorded(std::string("cmdline.") + run);
        // Other users of the machine can read a command line through /proc, so neither the link
        // nor a piece of the password may appear in it. "break" is the start of the password's
        // second line.
        EXPECT_THAT(cmdline, Not(HasSubstr("127.0.0.1")));
        EXPECT_THAT(cmdline, Not(HasSubstr("break")));
        EXPECT_THAT(cmdline, StartsWith("/bin/sh\n" + (dir / "curl").string() + "\n-q\n"));
    }
    // The warm-up text is built from the link and the cookie path only. The credential is not even
    // passed in, so the login cannot be part of it.
    EXPECT_EQ(recorded("stdin.1"),
              FetchConfig::warmUpConfigText(credential.url, sessionRetry, (tmp / "cookies.txt").string()));
    EXPECT_EQ(recorded("stdin.2"), FetchConfig::configText(credential, sessionRetry, (tmp / "feed.ics").string(),
                                                           (tmp / "cookies.txt").string(), true));
}

TEST_F(FakeCurlTest, ClassifiesWhatCurlLeaves) {
    const FeedProvider feed = FeedProvider::current();
    const std::string output = (tmp / "feed.ics").string();
    struct Case {
        const char* name;
        std::string body;
        FetchStatus status;
        std::int64_t httpCode;
        std::int32_t curlExit;
        std::optional<std::string> error;
    };
    // The body that begins like a calendar but ends with exit 18, curl's partial transfer, is
    // rejected, so a truncated feed is not taken for a whole one. The case with 000 and a 401 on
    // standard error shows that the error text alone can decide: the code stays 0 and the status
    // is unauthorized. After a signal the exit field holds the signal's number, 9 for KILL.
    const Case cases[] = {
        {"a calendar in the output file", "printf 'BEGIN:VCALENDAR\\r\\nEND:VCALENDAR\\r\\n' > '" + output +
                                              "'; echo 200; exit 0",
         FetchStatus::ok, 0, -1, std::nullopt},
        {"a page in the output file", "echo '<html>' > '" + output + "'; echo 200; exit 0", FetchStatus::notCalendar,
         0, -1, notCalendarText},
        {"a body but a failed exit", "echo 'BEGIN:VCALENDAR' > '" + output + "'; echo 200; exit 18",
         FetchStatus::networkError, 200, 18,
         feed.serverTitle() + " returned HTTP 200 but the response was empty or unreadable. curl exit 18: "},
        {"401 on standard output", "echo 401; echo 'curl: (22) The requested URL returned error: 401' >&2; exit 22",
         FetchStatus::unauthorized, 401, 22, feed.rejectedMessage},
        {"no code, but a 401 on standard error",
         "echo 000; echo 'curl: (22) The requested URL returned error: 401' >&2; exit 22", FetchStatus::unauthorized,
         0, 22, feed.rejectedMessage},
        {"name not found", "echo 000; echo 'curl: (6) Could not resolve host: x' >&2; exit 6",
         FetchStatus::networkError, 0, 6,
         "No reply from " + feed.serverName + ". curl exit 6: curl: (6) Could not resolve host: x"},
        {"killed by a signal", "kill -KILL $$", FetchStatus::networkError, 0, 9,
         "No reply from " + feed.serverName + ". curl exit 9: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the run count at 0 again. fakeCurl creates the folder anew before the script
        // needs it.
        std::filesystem::remove_all(dir / "record");
        CurlTransport transport(tmp, fakeCurl(c.body), std::chrono::seconds(30));
        const FetchResult result = transport.fetch(credential, basicUpFront);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.httpCode, c.httpCode);
        EXPECT_EQ(result.curlExit, c.curlExit);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.curlRan);
        EXPECT_FALSE(std::filesystem::exists(tmp / "feed.ics"));
    }
}

TEST_F(FakeCurlTest, StopsACurlThatHangsWhenTheWatchdogFires) {
    // exec: the hanging process is the one started, and holds the pipes alone.
    CurlTransport transport(tmp, fakeCurl("echo 000; exec sleep 60"), std::chrono::milliseconds(200));
    const FetchResult result = transport.fetch(credential, basicUpFront);
    EXPECT_EQ(result.status, FetchStatus::networkError);
    // The script printed 000 before it hung, which is what curl prints when no reply came, and it
    // reads as 0.
    EXPECT_EQ(result.httpCode, 0);
    EXPECT_EQ(result.curlExit, 15);  // ended by SIGTERM
    EXPECT_TRUE(result.curlRan);
}

// Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the whole process.
// Reaching the checks at all is therefore half of the test, and exit 2 shows that the script's own
// code is still reported.
TEST_F(FakeCurlTest, SurvivesACurlThatExitsWithoutReadingItsInput) {
    // Far more configuration than a pipe holds, so writing it meets the closed pipe.
    credential.url = "https://127.0.0.1:1/" + std::string(1 << 20, 'a');
    CurlTransport transport(tmp, fakeCurl("echo 000; exit 2", false), std::chrono::seconds(30));
    const FetchResult result = transport.fetch(credential, basicUpFront);
    EXPECT_EQ(result.status, FetchStatus::networkError);
    EXPECT_EQ(result.curlExit, 2);
}

TEST_F(FakeCurlTest, ReportsACurlThatCannotStart) {
    struct Case {
        const char* name;
        std::filesystem::path curl;
    };
    // Exists and has a proper first line, but lacks the execute permission that fakeCurl adds to
    // its scripts.
    writeFile(dir / "not-executable", "#!/bin/sh\n");
    const Case cases[] = {
        {"missing", dir / "no-such-curl"},
        {"not executable", dir / "not-executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CurlTransport::isAvailable(c.curl));
        CurlTransport transport(tmp, c.curl);
        // The options allow a session retry, yet a curl that never started brings no 403 to act
        // on.
        const FetchResult result = transport.fetch(credential, sessionRetry);
        EXPECT_EQ(result.status, FetchStatus::networkError);
        // Together with the exit of -1 this sets a failed start apart from a curl that ran and
        // failed.
        EXPECT_FALSE(result.curlRan);
        EXPECT_EQ(result.httpCode, 0);
        EXPECT_EQ(result.curlExit, -1);
        ASSERT_TRUE(result.error);
        EXPECT_THAT(*result.error, StartsWith("curl attempt failed: "));
    }
    // Without an argument the default curl is looked for, so this line needs curl installed, as do
    // the tests with the real server.
    EXPECT_TRUE(CurlTransport::isAvailable());
}

TEST_F(FakeCurlTest, CurlCannotMakeItsFileLongerThanTheLimit) {
    constexpr std::uint64_t limit = 65536;
    const std::string output = (tmp / "feed.ics").string();
    // Tries to write 1 MB; the size it managed is recorded before it exits 0.
    CurlTransport transport(tmp,
                            fakeCurl("head -c 1048576 /dev/zero > '" + output + "'; stat -c %s '" + output + "' > '" +
                                     (dir / "record" / "size").string() + "'; echo 200; exit 0"),
                            std::chrono::seconds(30), {}, limit);
    const FetchResult result = transport.fetch(credential, basicUpFront);
    // The file may grow to 65537 bytes, one more than the limit. That extra byte is what separates
    // a feed that is too large from one of exactly 65536.
    EXPECT_EQ(recorded("size"), std::to_string(limit + 1) + "\n");
    EXPECT_EQ(result.status, FetchStatus::networkError);
    EXPECT_EQ(result.error, FetchResult::tooLargeText(limit));
    EXPECT_EQ(result.httpCode, 200);
    // The script printed 200 and left with 0, so the verdict cannot come from its exit. The size
    // of the file overrides it, while the HTTP code is kept.
    EXPECT_EQ(result.curlExit, FetchResult::curlFileTooLarge);
    EXPECT_TRUE(isEmptyFolder(tmp));
}

// Both threads use the same transport and therefore the same feed and cookie files, so overlapping
// runs would spoil each other's download. The 0.2 s sleep gives a second run time to start inside
// the first, which would show as two starts in a row.
TEST_F(FakeCurlTest, RunsOneFetchAtATime) {
    const std::string trace = (dir / "trace").string();
    CurlTransport transport(
        tmp, fakeCurl("echo start >> '" + trace + "'; sleep 0.2; echo end >> '" + trace + "'; echo 000; exit 7"),
        std::chrono::seconds(30));
    std::thread other([&] { (void)transport.fetch(credential, basicUpFront); });
    (void)transport.fetch(credential, basicUpFront);
    // Both runs must be finished before the trace is read, or its last lines could be missing.
    other.join();
    EXPECT_EQ(readFile(trace), "start\nend\nstart\nend\n");
}

}  // namespace
}  // namespace zorvimate
