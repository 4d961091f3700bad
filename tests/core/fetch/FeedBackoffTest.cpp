/*
 * Checks how FeedBackoff keeps waiting times in two small stamp files, one for refusals by the
 * server and one for a server that stays silent. The record functions read the old count, raise it
 * and write a new moment, and refusal later reads both files and turns a moment still ahead into a
 * networkError result. A stamp carries a host and stops counting once the feed has moved to
 * another one. Because the current time is passed in, no test has to wait. The fixture gives each
 * test its own folder and log.
 */
#include "core/fetch/FeedBackoff.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/edition/FeedProvider.hpp"
#include "support/FetchFakes.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

// Takes fractions of a second, which the tests of the millisecond text depend on.
Instant at(double secondsSinceEpoch) {
    return Instant(std::chrono::duration<double>(secondsSinceEpoch));
}

// 2024-03-07T09:30:00Z
const Instant now = at(1709803800);

class FeedBackoffTest : public ::testing::Test {
protected:
    // Only names the path. A test that writes nothing there tests the case of no stamp.
    std::filesystem::path blocked() const { return dir / "blocked_until.txt"; }
    std::filesystem::path quiet() const { return dir / "quiet_until.txt"; }

    test::TempDir dir;
    test::LogCapture log;
};

TEST_F(FeedBackoffTest, StampTextAndDatesRoundTrip) {
    // The text stops at milliseconds, so .1234 becomes .123. An empty host leaves out its
    // separator too, as the next check shows.
    EXPECT_EQ(FeedBackoff::stampText(at(1709803800.1234), 2, "feeds.example.com"),
              "2024-03-07T09:30:00.123Z|2|feeds.example.com");
    EXPECT_EQ(FeedBackoff::stampText(now, 1, ""), "2024-03-07T09:30:00.000Z|1");

    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // The offsets name the same moment: 10:30 at +01:00 and 04:30 at -05:00 are both 09:30 UTC.
    // White space around the text is accepted, but a missing zone, a blank in place of the T, a
    // dot without digits and a day that does not exist, like 30 February, are not.
    const Case cases[] = {
        {"2024-03-07T09:30:00.000Z", 1709803800},
        {"2024-03-07T09:30:00Z", 1709803800},
        {"  2024-03-07T09:30:00.5Z\n", 1709803800.5},
        {"2024-03-07T10:30:00+01:00", 1709803800},
        {"2024-03-07T04:30:00-05:00", 1709803800},
        {"2024-03-07 09:30:00Z", std::nullopt},
        {"2024-03-07T09:30:00", std::nullopt},
        {"2024-02-30T09:30:00Z", std::nullopt},
        {"2024-03-07T09:30:00.Z", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = FeedBackoff::parseStampDate(c.text);
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            // Instants count in floating point, so the fraction is compared with a tolerance.
            EXPECT_NEAR(parsed->time_since_epoch().count(), *c.seconds, 1e-6);
        }
    }
}

TEST_F(FeedBackoffTest, ReadsStampsAndIgnoresDamagedOnes) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // absent: no file
        // Absent or empty means that the host in the stamp is not compared.
        std::optional<std::string> host;
        FeedBackoff::Stamp stamp;
        // Only a stamp for another host is deleted. A damaged one reads as an empty stamp and
        // stays on disk.
        bool fileRemains;
    };
    const std::optional<Instant> until = now;
    // Hosts are compared without regard to case, and the count may carry blanks and a plus sign. A
    // stamp without a readable count is worth nothing, even if its moment is fine, because both
    // pieces are needed.
    const Case cases[] = {
        {"no file", std::nullopt, "h", {}, false},
        {"only a moment", "2024-03-07T09:30:00.000Z", "h", {}, true},
        {"count not a number", "2024-03-07T09:30:00.000Z|x", "h", {}, true},
        {"empty count", "2024-03-07T09:30:00.000Z|", "h", {}, true},
        {"bad moment", "soon|3", "h", {}, true},
        {"moment and count", "2024-03-07T09:30:00.000Z|3", "h", {until, 3}, true},
        {"count with plus sign", "2024-03-07T09:30:00Z| +3 ", "h", {until, 3}, true},
        {"same host in another case", "2024-03-07T09:30:00.000Z|2|Feeds.Example.com", "feeds.example.COM",
         {until, 2}, true},
        {"no host asked", "2024-03-07T09:30:00.000Z|2|other.example", std::nullopt, {until, 2}, true},
        {"empty host asked", "2024-03-07T09:30:00.000Z|2|other.example", "", {until, 2}, true},
        {"another host is dropped", "2024-03-07T09:30:00.000Z|2|other.example", "feeds.example.com", {}, false},
        {"pieces after the host are ignored", "2024-03-07T09:30:00.000Z|4|h|extra", "h", {until, 4}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(blocked());
        if (c.content) test::writeFile(blocked(), *c.content);
        EXPECT_EQ(FeedBackoff::readStamp(blocked(), c.host), c.stamp);
        EXPECT_EQ(std::filesystem::exists(blocked()), c.fileRemains);
    }
    // One line for the whole table: dropping another host's stamp is logged, while damaged stamps
    // are passed over in silence.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"A backoff stamp for other.example is ignored - the feed is now "
                                                    "on feeds.example.com."});
}

TEST_F(FeedBackoffTest, ThrottleWaitsFifteenThenSixtyMinutes) {
    const std::string title = FeedProvider::current().serverTitle();
    // The count returned comes from the file: the first call finds none and gives 1 with 900
    // seconds, the second finds that 1 and gives 2 with 3600. The code, 429 or 403, changes only
    // the wording of the log line.
    EXPECT_EQ(FeedBackoff::recordThrottle(blocked(), now, 429, "h"), 1);
    EXPECT_EQ(test::readFile(blocked()), FeedBackoff::stampText(now + std::chrono::seconds(900), 1, "h"));
    EXPECT_EQ(FeedBackoff::recordThrottle(blocked(), now, 403, "h"), 2);
    EXPECT_EQ(test::readFile(blocked()), FeedBackoff::stampText(now + std::chrono::seconds(3600), 2, "h"));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  title + " asked for fewer requests (429). Not asking again until " +
                      FeedBackoff::shortTime(now + std::chrono::seconds(900)) +
                      " (15 minutes). This usually clears by itself.",
                  title + " refused the request (403). Not asking again until " +
                      FeedBackoff::shortTime(now + std::chrono::seconds(3600)) +
                      " (60 minutes). This usually clears by itself.",
              }));

    // A damaged stamp starts the count again.
    test::writeFile(blocked(), "2024-03-07T09:30:00.000Z|many");
    EXPECT_EQ(FeedBackoff::recordThrottle(blocked(), now, 429, ""), 1);
    EXPECT_EQ(test::readFile(blocked()), FeedBackoff::stampText(now + std::chrono::seconds(900), 1, ""));
    // Codes other than the two with their own sentence get a neutral one.
    EXPECT_EQ(FeedBackoff::throttleReason(500), title + " answered 500");
}

TEST_F(FeedBackoffTest, SilenceWaitsOnlyFromTheThirdInARow) {
    const std::string title = FeedProvider::current().serverTitle();
    struct Step {
        std::int64_t count;
        double wait;
        std::string duration;  // empty: nothing logged
    };
    // The first two silences store the current moment itself, a wait of zero, so their stamps
    // block nothing and only carry the count on. The third turns the count into an hour.
    const Step steps[] = {{1, 0, ""}, {2, 0, ""}, {3, 3600, "60 minutes"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.count);
        log.clear();
        FeedBackoff::recordSilence(quiet(), now, "h");
        const Instant until = now + std::chrono::duration<double>(step.wait);
        EXPECT_EQ(test::readFile(quiet()), FeedBackoff::stampText(until, step.count, "h"));
        if (step.duration.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{
                                       title + " has not answered the last " + std::to_string(step.count) +
                                       " requests (timed out or dropped). Not asking again until " +
                                       FeedBackoff::shortTime(until) + " (" + step.duration +
                                       ") - a server that is not answering is left alone. Syncing returns to "
                                       "normal on the first answer."});
        }
    }
    // Seeding the file with 26 avoids that many calls. The next silence is number 27, the first
    // one to wait twelve hours.
    test::writeFile(quiet(), FeedBackoff::stampText(now, 26, "h"));
    log.clear();
    FeedBackoff::recordSilence(quiet(), now, "h");
    EXPECT_EQ(test::readFile(quiet()), FeedBackoff::stampText(now + std::chrono::hours(12), 27, "h"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("the last 27 requests"), std::string::npos);
    EXPECT_NE(log.lines()[0].find("(12 hours)"), std::string::npos);

    // The edges of the steps: 2 waits not at all, 26 still an hour, 27 twelve hours, which is
    // 43200 seconds.
    EXPECT_EQ(FeedBackoff::silenceWait(2), 0);
    EXPECT_EQ(FeedBackoff::silenceWait(26), 3600);
    EXPECT_EQ(FeedBackoff::silenceWait(27), 43200);
}

TEST_F(FeedBackoffTest, CheckBeforeATryRefusesWhileAStampIsActive) {
    const std::string title = FeedProvider::current().serverTitle();
    struct Case {
        const char* name;
        std::optional<std::string> blockedStamp;
        std::optional<std::string> quietStamp;
        bool silenceOn;
        std::optional<std::string> refusal;
    };
    const Instant later = now + std::chrono::seconds(600);
    const std::string laterStamp = FeedBackoff::stampText(later, 1, "h");
    const std::string pastStamp = FeedBackoff::stampText(now - std::chrono::seconds(1), 5, "h");
    const std::string throttled =
        title + " declined an earlier request; not asking again until " + FeedBackoff::shortTime(later) + ".";
    // A stamp whose moment equals now no longer blocks, so the moment must lie strictly ahead.
    // When both files are active the throttle is the one named, since it is checked first.
    const Case cases[] = {
        {"no stamps", std::nullopt, std::nullopt, true, std::nullopt},
        {"throttle active", laterStamp, std::nullopt, true, throttled},
        {"throttle passed", pastStamp, std::nullopt, true, std::nullopt},
        {"throttle ends exactly now", FeedBackoff::stampText(now, 1, "h"), std::nullopt, true, std::nullopt},
        {"throttle wins over silence", laterStamp, FeedBackoff::stampText(later, 9, "h"), true, throttled},
        {"silence active", std::nullopt, FeedBackoff::stampText(later, 4, "h"), true,
         title + " did not answer the last 4 requests; not asking again until " + FeedBackoff::shortTime(later) +
             "."},
        {"silence backoff switched off", std::nullopt, FeedBackoff::stampText(later, 4, "h"), false, std::nullopt},
        {"stamp of another host", FeedBackoff::stampText(later, 1, "old.example"), std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(blocked());
        std::filesystem::remove(quiet());
        if (c.blockedStamp) test::writeFile(blocked(), *c.blockedStamp);
        if (c.quietStamp) test::writeFile(quiet(), *c.quietStamp);
        // Passing no path for the silence file switches that check off, even when an active stamp
        // lies on disk.
        const auto refusal =
            FeedBackoff::refusal(blocked(), c.silenceOn ? std::optional(quiet()) : std::nullopt, now, "h");
        if (!c.refusal) {
            EXPECT_FALSE(refusal.has_value());
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(*refusal, FetchResult(FetchStatus::networkError, std::nullopt, *c.refusal, true, 0, -1,
                                        std::nullopt));
    }
    // A passed stamp stays on disk with its count.
    test::writeFile(blocked(), pastStamp);
    (void)FeedBackoff::refusal(blocked(), quiet(), now, "h");
    // The next failure needs the old count, which would be lost if a passed stamp were deleted
    // here.
    EXPECT_EQ(test::readFile(blocked()), pastStamp);
}

TEST_F(FeedBackoffTest, AStampTooFarAheadIsShortenedToTheCap) {
    const Instant fiveHours = now + std::chrono::hours(5);
    const Instant throttleCap = now + std::chrono::seconds(3600);
    // Five hours is more than the hour a throttle may last, so the moment is cut to now plus 3600
    // seconds while the count of 3 is kept. The file is rewritten as well, so the next check
    // starts from the shorter wait.
    test::writeFile(blocked(), FeedBackoff::stampText(fiveHours, 3, "h"));
    const auto refusal = FeedBackoff::refusal(blocked(), quiet(), now, "h");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->error->find("until " + FeedBackoff::shortTime(throttleCap) + "."), std::string::npos);
    EXPECT_EQ(test::readFile(blocked()), FeedBackoff::stampText(throttleCap, 3, "h"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "A backoff stamp was set for " + FeedBackoff::shortDateTime(fiveHours) +
                               ", further ahead than any wait this app uses (the clock was probably wrong when it "
                               "was written); shortened to " +
                               FeedBackoff::shortTime(throttleCap) + "."});

    // The silence cap is twelve hours: five hours ahead stands, two days do not.
    std::filesystem::remove(blocked());
    test::writeFile(quiet(), FeedBackoff::stampText(fiveHours, 30, "h"));
    (void)FeedBackoff::refusal(blocked(), quiet(), now, "h");
    EXPECT_EQ(test::readFile(quiet()), FeedBackoff::stampText(fiveHours, 30, "h"));
    test::writeFile(quiet(), FeedBackoff::stampText(now + std::chrono::hours(48), 30, "h"));
    (void)FeedBackoff::refusal(blocked(), quiet(), now, "h");
    // 48 hours is over the cap and comes down to 12, again with its count of 30 unchanged.
    EXPECT_EQ(test::readFile(quiet()), FeedBackoff::stampText(now + std::chrono::hours(12), 30, "h"));
}

TEST_F(FeedBackoffTest, FailedWritesAreLoggedAndTheRefusalStillHolds) {
    // A plain file where a folder is needed makes the write fail for root too, which missing
    // permissions would not.
    test::writeFile(dir / "not-a-folder", "x");
    const auto unwritable = dir / "not-a-folder" / "blocked_until.txt";
    // The new count is returned although it could not be saved, so the caller sees no difference.
    EXPECT_EQ(FeedBackoff::recordThrottle(unwritable, now, 429, "h"), 1);
    EXPECT_EQ(log.startingWith("Could not record the " + FeedProvider::current().serverName + " backoff: ").size(),
              1u);
    FeedBackoff::recordSilence(unwritable, now, "h");
    EXPECT_EQ(log.startingWith("Could not record the " + FeedProvider::current().serverName + " silence: ").size(),
              1u);

    // An over-long stamp that cannot be rewritten still refuses with the shortened moment.
    const auto readOnlyCopy = FeedBackoff::clampStamp(unwritable, now + std::chrono::hours(5), 2, "h", now, 3600);
    EXPECT_EQ(readOnlyCopy, std::optional<Instant>(now + std::chrono::seconds(3600)));
    EXPECT_EQ(log.startingWith("Could not shorten an over-long backoff stamp: ").size(), 1u);
    FeedBackoff::removeStamp(unwritable);  // ignores the failure
    // Removing a stamp that was never written must pass quietly as well.
    FeedBackoff::removeStamp(dir / "never-written.txt");
}

TEST_F(FeedBackoffTest, ShowsMomentsInTheMachinesZone) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer. The optional keeps an unset variable apart
    // from an empty one, which matter differently when it is put back.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again, so it has to follow each change of the variable.
    tzset();
    EXPECT_EQ(FeedBackoff::shortTime(now), "09:30");
    EXPECT_EQ(FeedBackoff::shortDateTime(now), "2024-03-07 09:30");
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    // India is 5 hours 30 minutes ahead of UTC, so 09:30 becomes 15:00. The half hour shows that
    // minutes are shifted too.
    EXPECT_EQ(FeedBackoff::shortTime(now), "15:00");
    if (previous) {
        setenv("TZ", previous->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(FeedBackoffTest, OnlyFailuresBeyondThisMachineCountAsSilence) {
    struct Case {
        const char* name;
        FetchResult result;
        bool silence;
    };
    // Timeouts, empty replies and dropped connections count, as they point to the server. A name
    // that does not resolve, a refused connection or a certificate problem can have its cause on
    // this machine or its network, so they must not build up a wait. A failure with no known code
    // counts as silence.
    const Case cases[] = {
        {"curl timed out", test::curlExitResult(28), true},
        {"curl empty reply", test::curlExitResult(52), true},
        {"curl connection dropped", test::curlExitResult(56), true},
        {"curl could not resolve", test::curlExitResult(6), false},
        {"curl could not connect", test::curlExitResult(7), false},
        {"curl certificate", test::curlExitResult(60), false},
        {"nothing known", FetchResult(FetchStatus::networkError, std::nullopt, "x", true, 0, -1, std::nullopt),
         true},
        {"url-session time-out", test::urlErrorResult(-1001), true},
        {"url-session connection lost", test::urlErrorResult(-1005), true},
        {"url-session not connected", test::urlErrorResult(-1009), false},
        {"url-session cannot find host", test::urlErrorResult(-1003), false},
        {"url-session untrusted certificate", test::urlErrorResult(-1202), false},
        {"url-session data not allowed", test::urlErrorResult(-1020), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedBackoff::countsAsSilence(c.result), c.silence);
    }
    // Pins the length of the list, so adding or dropping a code there has to be matched here.
    EXPECT_EQ(FeedBackoff::localErrorCodes().size(), 13u);
}

}  // namespace
}  // namespace zorvimate
