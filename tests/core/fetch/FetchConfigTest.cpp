#include "core/fetch/FetchConfig.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "support/LocalFeedServer.hpp"
#include "support/TempDir.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {
namespace {

const FetchOptions negotiate{false, false, false, false};
const FetchOptions basicUpFront{true, false, false, false};
const FetchOptions restricted{false, true, true, true};

TEST(FetchConfigTest, WritesTheWholeConfigurationExactly) {
    const FeedCredential credential{"alice", "pw", "https://feeds.example.test/cal.ics"};
    EXPECT_EQ(FetchConfig::configText(credential, negotiate, "/tmp/z/feed.ics", "/tmp/z/cookies.txt", false),
              "url = \"https://feeds.example.test/cal.ics\"\n"
              "user = \"alice:pw\"\n"
              "output = \"/tmp/z/feed.ics\"\n"
              "\n"
              "cookie-jar = \"/tmp/z/cookies.txt\"\n"
              "anyauth\n"
              "location\n"
              "fail\n"
              "silent\n"
              "show-error\n"
              "max-time = 120\n"
              "write-out = \"%{http_code}\"\n");
}

TEST(FetchConfigTest, LinesFollowTheCredentialTheRungAndTheCookieSwitch) {
    struct Case {
        const char* name;
        FeedCredential credential;
        FetchOptions options;
        bool withCookie;
        std::string expectedHead;  // lines 1-5
        std::string expectedRung;  // the rung's lines, right before "location"
    };
    const std::string tail = "location\nfail\nsilent\nshow-error\nmax-time = 120\nwrite-out = \"%{http_code}\"\n";
    const Case cases[] = {
        {"no login leaves the user line out", {"", "", "https://h/"}, basicUpFront, false,
         "url = \"https://h/\"\noutput = \"o\"\n\ncookie-jar = \"j\"\n", ""},
        {"a password alone keeps the colon", {"", "pw", "https://h/"}, basicUpFront, false,
         "url = \"https://h/\"\nuser = \":pw\"\noutput = \"o\"\n\ncookie-jar = \"j\"\n", ""},
        {"a colon in the user name is not escaped", {"a:b", "c", "https://h/"}, basicUpFront, false,
         "url = \"https://h/\"\nuser = \"a:b:c\"\noutput = \"o\"\n\ncookie-jar = \"j\"\n", ""},
        {"the cookie switch sends the jar back", {"u", "p", "https://h/"}, basicUpFront, true,
         "url = \"https://h/\"\nuser = \"u:p\"\noutput = \"o\"\ncookie = \"j\"\ncookie-jar = \"j\"\n", ""},
        {"negotiate with both restrictions", {"u", "p", "https://h/"}, restricted, false,
         "url = \"https://h/\"\nuser = \"u:p\"\noutput = \"o\"\n\ncookie-jar = \"j\"\n", "anyauth\nhttp1.1\nipv4\n"},
        {"session retry plays no part", {"u", "p", "https://h/"}, FetchOptions{true, false, false, true}, false,
         "url = \"https://h/\"\nuser = \"u:p\"\noutput = \"o\"\n\ncookie-jar = \"j\"\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FetchConfig::configText(c.credential, c.options, "o", "j", c.withCookie),
                  c.expectedHead + c.expectedRung + tail);
    }
}

TEST(FetchConfigTest, QuotingKeepsEveryValueOnItsOwnLine) {
    struct Case {
        const char* name;
        std::string password;
        std::string expectedLine;
    };
    const Case cases[] = {
        {"double quote", "a\"b", "user = \"u:a\\\"b\"\n"},
        {"backslash doubled before quotes are escaped", "a\\\"", "user = \"u:a\\\\\\\"\"\n"},
        {"spaces and non-ASCII letters as they are", "p w \xc3\xa9", "user = \"u:p w \xc3\xa9\"\n"},
        // A line break must not end the value: the rest would become curl options.
        {"line feed smuggling an option", "p\ninsecure", "user = \"u:p\\ninsecure\"\n"},
        {"carriage return", "p\rinsecure", "user = \"u:p\\rinsecure\"\n"},
        {"tab", "p\tq", "user = \"u:p\\tq\"\n"},
        {"a written backslash-n stays two characters", "p\\n", "user = \"u:p\\\\n\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FetchConfig::userLine("u", c.password), c.expectedLine);
        const std::string text =
            FetchConfig::configText({"u", c.password, "https://h/"}, basicUpFront, "o", "j", false);
        EXPECT_EQ(text.find("\ninsecure"), std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);  // no extra line appeared
    }
    const std::string linkText = FetchConfig::configText({"", "", "https://h/a\"b\nc"}, basicUpFront, "o", "j", false);
    EXPECT_EQ(linkText.substr(0, linkText.find('\n') + 1), "url = \"https://h/a\\\"b\\nc\"\n");
}

// Runs the real curl on the configuration text; answers its exit status.
int runCurl(const std::string& config, const std::string& extraArguments, const std::filesystem::path& out) {
    const std::string command = "/usr/bin/curl -q --proto =https --proto-redir =https " + extraArguments +
                                " --config - >'" + out.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return -1;
    std::fwrite(config.data(), 1, config.size(), pipe);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FetchConfigTest, CurlReadsQuotedControlCharactersBackExactly) {
    // The server only accepts this exact password, line break and tab included;
    // before the escaping, its second line reached curl as the option "insecure".
    const std::string password = "p\ninsecure\r\tx\"q\\";
    test::LocalFeedServer server("feeduser", password);
    test::TempDir dir;
    const FeedCredential credential{"feeduser", password, server.url("/basic/calendar.ics")};
    const std::string config =
        FetchConfig::configText(credential, basicUpFront, (dir / "feed.ics").string(), (dir / "jar").string(), false);

    EXPECT_EQ(runCurl(config, "--cacert '" + server.caFile().string() + "'", dir / "code"), 0);
    EXPECT_EQ(test::readFile(dir / "code"), "200");
    EXPECT_NE(test::readFile(dir / "feed.ics").find("BEGIN:VCALENDAR"), std::string::npos);

    // Without the test authority the certificate must still be refused (60):
    // no part of the password may switch the check off.
    std::filesystem::remove(dir / "feed.ics");
    EXPECT_EQ(runCurl(config, "", dir / "code"), 60);
    EXPECT_FALSE(std::filesystem::exists(dir / "feed.ics"));
}

TEST(FetchConfigTest, WarmUpSendsOnlyTheLinkThroughTheConfiguration) {
    EXPECT_EQ(FetchConfig::warmUpConfigText("https://h/f?a=\"1\"", restricted, "/t/cookies.txt"),
              "url = \"https://h/f?a=\\\"1\\\"\"\n"
              "silent\n"
              "output = \"/dev/null\"\n"
              "http1.1\n"
              "ipv4\n"
              "max-time = 60\n"
              "cookie-jar = \"/t/cookies.txt\"\n");
    const std::string plain = FetchConfig::warmUpConfigText("https://h/", negotiate, "j");
    EXPECT_EQ(plain.find("http1.1"), std::string::npos);
    EXPECT_EQ(plain.find("user"), std::string::npos);
    EXPECT_EQ(plain.find("location"), std::string::npos);
}

TEST(FetchConfigTest, ReadsTheHttpCodeFromStandardOutput) {
    struct Case {
        std::string_view text;
        std::int64_t code;
    };
    const Case cases[] = {
        {"200", 200},
        {"000", 0},
        {"", 0},
        {"  404  ", 404},
        {"code 404xyz", 404},
        {"no digits", 0},
        {"99999999999999999999999", 0},  // does not fit in 64 bits
        {"1 2", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(FetchConfig::httpCode(c.text), c.code);
    }
}

TEST(FetchConfigTest, ClassifiesARunWithoutAUsableBody) {
    const std::string product = Product::current().name;
    const std::string rejected = FeedProvider::current().rejectedMessage;
    struct Case {
        const char* name;
        std::int64_t code;
        std::int32_t exit;
        std::string stderrText;
        FetchStatus status;
        std::string message;
    };
    const Case cases[] = {
        {"401", 401, 22, "whatever", FetchStatus::unauthorized, rejected},
        {"no code but curl saw 401", 0, 22, "curl: (22) The requested URL returned error: 401",
         FetchStatus::unauthorized, rejected},
        {"no code, other error", 0, 7, "curl: (7) Failed to connect", FetchStatus::networkError,
         "No reply from the feed server. curl exit 7: curl: (7) Failed to connect"},
        {"empty 204", 204, 0, "", FetchStatus::networkError,
         "The feed server returned HTTP 204 but the response was empty or unreadable. curl exit 0: "},
        {"404", 404, 22, "curl: (22) The requested URL returned error: 404", FetchStatus::networkError,
         "The feed server returned HTTP 404. curl exit 22: curl: (22) The requested URL returned error: 404"},
        {"403 names neither exit nor stderr", 403, 22, "stderr text", FetchStatus::networkError,
         "The feed server's edge is temporarily refusing requests (403). This is not a password problem and "
         "usually clears by itself within an hour - " +
             product + " has paused and will retry on its own."},
        {"429", 429, 22, "", FetchStatus::networkError, "The feed server returned HTTP 429. curl exit 22: "},
        {"negative code", -5, 3, "x", FetchStatus::networkError, "No reply from the feed server. curl exit 3: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FetchConfig::failureStatus(c.code, c.stderrText), c.status);
        EXPECT_EQ(FetchConfig::failureMessage(c.code, c.exit, c.stderrText), c.message);
    }
}

TEST(FetchConfigTest, SessionRetryStandsOnlyWithTheCalendarOrAPasswordAnswer) {
    const FetchResult first(FetchStatus::networkError, std::nullopt, "edge 403", true, 403, 22, std::nullopt);
    struct Case {
        const char* name;
        FetchStatus retryStatus;
        std::int64_t retryCode;
        bool retryStands;
    };
    const Case cases[] = {
        {"calendar", FetchStatus::ok, 0, true},
        {"password refused behind the edge", FetchStatus::unauthorized, 401, true},
        {"sign-in page", FetchStatus::notCalendar, 0, false},
        {"another 403", FetchStatus::networkError, 403, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult retry(c.retryStatus, std::nullopt, "retry", true, c.retryCode, 22, std::nullopt);
        EXPECT_EQ(FetchConfig::preferred(first, retry), c.retryStands ? retry : first);
    }
}

TEST(FetchConfigTest, GivesShortReasonsForNoReply) {
    struct Case {
        std::int32_t exit;
        std::optional<std::int64_t> urlCode;
        std::string reason;
    };
    const Case cases[] = {
        {-1, std::nullopt, "no reply"},
        {-1, -1001, "URLSession error -1001"},
        {6, std::nullopt, "curl exit 6: could not look the name up"},
        {7, std::nullopt, "curl exit 7: could not connect"},
        {28, std::nullopt, "curl exit 28: timed out"},
        {35, std::nullopt, "curl exit 35: secure handshake failed"},
        {52, std::nullopt, "curl exit 52: empty reply"},
        {56, std::nullopt, "curl exit 56: connection dropped"},
        {60, std::nullopt, "curl exit 60: the certificate is not the server's (a sign-in page in the way?)"},
        {22, std::nullopt, "curl exit 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const FetchResult result(FetchStatus::networkError, std::nullopt, "x", true, 0, c.exit, c.urlCode);
        EXPECT_EQ(FetchConfig::noReplyReason(result), c.reason);
    }
}

}  // namespace
}  // namespace zorvimate
