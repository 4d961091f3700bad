/*
 * Follows an update feed from the network to the words a user reads: a probe fetches it, the
 * parser turns its body into releases, one newer than the running build is picked, and its version
 * and notes become short plain text. The text, parsing and choosing tests are direct calls with
 * fixed input, mostly tables whose SCOPED_TRACE names the failing row. The probing tests talk to a
 * local server and hand the probe that server's CA file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "support/LocalFeedServer.hpp"
#include "ui/UpdateFeed.hpp"

namespace zorvimate {
namespace {

TEST(UpdateFeedTest, PlainNoteStripsTagsAndTrims) {
    struct Case {
        const char* name;
        std::string_view notes;
        std::string_view expected;
    };
    // A tag here is a "<", at least one character and a ">", and it leaves nothing in its place,
    // not even a space. Whatever does not fit that form is kept as text, and entities are not
    // decoded.
    const Case cases[] = {
        {"tags go", "<p>Faster <b>sync</b></p>", "Faster sync"},
        {"ends are trimmed", " \n\t<ul><li>One</li></ul>\r\n ", "One"},
        {"entities stay", "Fish &amp; chips &lt;3", "Fish &amp; chips &lt;3"},
        {"a lone bracket stays", "a < b", "a < b"},
        {"an empty pair is no tag", "a <> b", "a <> b"},
        {"a tag may span lines", "one<a\nhref=x>two", "onetwo"},
        {"an unclosed tag stays", "x <b>y</b> <i z", "x y <i z"},
        {"nothing left", "<br/>  ", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainNote(c.notes), c.expected);
    }
}

TEST(UpdateFeedTest, AHugeNoteIsCleanedAndCutWithoutCrashing) {
    // A stray "<" before a megabyte of text once overflowed the stack.
    const std::string body(1024 * 1024, 'x');
    // The three shapes are a tag that never closes, a tag a megabyte long that does close, and
    // plain text without a tag. The first and last are cut to the cap; the middle one shrinks to
    // its last four letters.
    for (const std::string& notes : {"<" + body, "<" + body + ">tail", "a" + body}) {
        const auto note = plainNote(notes);
        EXPECT_LE(note.size(), maxUpdateNoteBytes);
        EXPECT_FALSE(note.empty());
    }
    EXPECT_EQ(plainNote("<" + body + ">tail"), "tail");
    // A cut never splits a character: a note of two-byte letters keeps whole ones.
    std::string letters;
    // Each letter takes two bytes, so this makes 10000 bytes. The cap of 4096 holds exactly 2048
    // letters; with an "x" in front, 2047 letters end at byte 4095 and the next would straddle the
    // cap, so it is left out whole.
    for (int i = 0; i < 5000; ++i) letters += "\xC3\xA9";
    const auto cut = plainNote(letters);
    EXPECT_EQ(cut.size(), maxUpdateNoteBytes);
    EXPECT_EQ(cut.substr(cut.size() - 2), "\xC3\xA9");
    EXPECT_EQ(plainNote("x" + letters).size(), maxUpdateNoteBytes - 1);
}

TEST(UpdateFeedTest, TheNoteIsCutAtFourKilobytesOfWhatIsLeftAfterCleaning) {
    // Pins the cap itself, because the rows below spell out 4096 and would no longer match another
    // value.
    EXPECT_EQ(maxUpdateNoteBytes, 4096u);
    const std::string x(5000, 'x');
    struct Case {
        const char* name;
        std::string notes;
        std::string expected;
    };
    // The last row shows that trimming also follows the cut: 4000 letters and 96 of the 200 spaces
    // fit in 4096 bytes, then those spaces go and 4000 letters remain.
    const Case cases[] = {
        {"leading white space does not count", std::string(300, ' ') + "\n\t" + x, std::string(4096, 'x')},
        {"tags do not count", std::string(100, ' ') + "<p><b>" + x + "</b></p>", std::string(4096, 'x')},
        {"exactly four kilobytes stay whole", std::string(4096, 'x') + " \r\n", std::string(4096, 'x')},
        {"white space at the cut goes", std::string(4000, 'x') + std::string(200, ' ') + "tail",
         std::string(4000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainNote(c.notes), c.expected);
    }
}

TEST(UpdateFeedTest, VersionTextPutsTheBuildInParentheses) {
    EXPECT_EQ(versionText("2.1", "214"), "2.1 (214)");
    EXPECT_EQ(versionText(std::nullopt, "214"), "? (214)");
    EXPECT_EQ(versionText("2.1", std::nullopt), "2.1 (?)");
}

TEST(UpdateFeedTest, ReadsReleasesAndRefusesOtherDocuments) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<Release>> expected;
    };
    // An empty list and nullopt mean different things: the first is a feed that offers nothing
    // usable, the second is no feed at all. A bad entry costs only itself, and absent notes or
    // page become empty strings. In the length row, "1" with 64 zeros is 65 characters and is
    // skipped, as is a 65-character display version, while one of exactly 64 is kept.
    const Case cases[] = {
        {"one release",
         R"({"releases":[{"displayVersion":"2.1","version":"214","notes":"<p>New</p>","downloadPage":"https://example.org/d"}]})",
         std::vector<Release>{{"2.1", "214", "<p>New</p>", "https://example.org/d"}}},
        {"a page that is not https is dropped",
         R"({"releases":[{"displayVersion":"2.1","version":"214","downloadPage":"file:///etc/passwd"}]})",
         std::vector<Release>{{"2.1", "214", "", ""}}},
        {"a release without its version is skipped", R"({"releases":[{"displayVersion":"2.1"}]})",
         std::vector<Release>{}},
        {"a version over 64 characters is skipped",
         R"({"releases":[{"displayVersion":"2.1","version":"1)" + std::string(64, '0') + R"("},)"
         R"({"displayVersion":")" + std::string(65, 'v') + R"(","version":"215"},)"
         R"({"displayVersion":")" + std::string(64, 'v') + R"(","version":"216"}]})",
         std::vector<Release>{{std::string(64, 'v'), "216", "", ""}}},
        {"no releases", R"({"releases":[]})", std::vector<Release>{}},
        {"not JSON", "<rss><channel/></rss>", std::nullopt},
        {"JSON of another shape", R"([1,2,3])", std::nullopt},
        {"releases that are not a list", R"({"releases":"2.1"})", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseUpdateFeed(c.text), c.expected);
    }
}

TEST(UpdateFeedTest, PicksTheNewestReleaseAboveTheRunningBuild) {
    // The order is mixed on purpose: against an empty running build, taking the first match would
    // give 200 and the last numbered one 214, yet 220 is expected. "x9" is not a number and never
    // wins.
    const std::vector<Release> releases = {
        {"2.0", "200", "", ""}, {"2.2", "220", "", ""}, {"2.1", "214", "", ""}, {"beta", "x9", "", ""}};
    EXPECT_EQ(newerRelease(releases, "210")->version, "220");
    // The comparison is strict, so the running build itself is not offered again.
    EXPECT_FALSE(newerRelease(releases, "220"));
    EXPECT_FALSE(newerRelease(releases, "300"));
    // A running build without a number takes any numbered release as newer.
    EXPECT_EQ(newerRelease(releases, "")->version, "220");
}

class UpdateProbeTest : public ::testing::Test {
protected:
    test::LocalFeedServer server;
};

TEST_F(UpdateProbeTest, ReachableOnlyWithStatus200AndABody) {
    const std::string feed = R"({"releases":[]})";
    server.setReply("/feed.json", 200, feed);
    server.setReply("/empty.json", 200, "");
    // A server that answers gets a time-out far beyond its answer, however
    // busy the machine, so each of those is refused for its own reason; only
    // the silent one runs into its short time-out.
    const std::chrono::milliseconds answers = std::chrono::seconds(30);
    const std::chrono::milliseconds silent = std::chrono::milliseconds(700);
    struct Case {
        const char* name;
        std::string address;
        std::chrono::milliseconds timeout;
        bool reachable;
    };
    // The redirect and plain http rows lead to the same path that succeeds in the first row, so it
    // is the way there that is refused, not the content. The size row asks for a single byte more
    // than the cap.
    const Case cases[] = {
        {"200 with a body", server.url("/feed.json"), answers, true},
        {"200 with an empty body", server.url("/empty.json"), answers, false},
        {"404", server.url("/missing"), answers, false},
        {"500", server.url("/error"), answers, false},
        {"a redirect to http", server.url("/redirect-http?to=/feed.json"), answers, false},
        {"plain http", server.plainUrl("/feed.json"), answers, false},
        {"over the size cap", server.url("/big?size=" + std::to_string(maxUpdateFeedBytes + 1)), answers, false},
        {"no answer within the time-out", server.url("/hang"), silent, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probe = probeUpdateFeed(c.address, c.timeout, server.caFile());
        EXPECT_EQ(probe.reachable, c.reachable);
        if (c.reachable) {
            EXPECT_EQ(probe.body, feed);
        }
    }
}

// A quit ends a check that waits on a silent feed at once, long before its
// own time-out, so the program's exit never waits it out.
TEST(UpdateFeedTest, AStopEndsACheckInFlight) {
    const test::LocalFeedServer server;
    std::stop_source stop;
    // Starts out as reachable, so the false expected at the end can only come from the probe's own
    // result.
    FeedProbe probe{true, "unchanged"};
    const auto started = std::chrono::steady_clock::now();
    std::thread checking([&] {
        probe = probeUpdateFeed(server.url("/hang"), std::chrono::minutes(2), server.caFile(), stop.get_token());
    });
    // The stop is sent after the request has reached the server, so it meets a check that is
    // really waiting. The outcome is kept and tested only after the join: leaving the test early
    // with the thread still joinable would terminate the program. The join also makes it safe to
    // read the probe here.
    const bool asked = server.waitForRequest("/hang");
    stop.request_stop();
    checking.join();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(probe.reachable);
    // Only a bound for a hang: the check's own time-out is two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace zorvimate
