/*
 * Drives HealthMonitor with explicit instants instead of waiting, and checks what it leaves in
 * three places: the alert callback, the log and small files in a temporary directory. The files
 * carry state from one call to the next, so the order of calls within a test matters. A health
 * record reads "first failure|last alert", with "-" while no alert has been shown. Failures write
 * that record, and a success deletes it.
 */
#include "core/notices/HealthMonitor.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/FeedClock.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::LogCapture;
using test::readFile;
using test::TempDir;
using test::writeFile;

Instant utc(int y, int mo, int d, int h, int mi, int s = 0) { return WallTime{y, mo, d, h, mi, s}.utcDate(); }

struct Shown {
    Instant since;
    std::string text;
};

class HealthMonitorTest : public ::testing::Test {
protected:
    // The expected log lines spell out wall times such as "Mon 3 Jun 10:00", so the zone is pinned
    // to match the instants from utc(). The setting is static, hence the clear in TearDown.
    void SetUp() override { FeedClock::set(*FeedClock::findZone("UTC")); }
    void TearDown() override { FeedClock::clear(); }

    void fail(const HealthMonitor& monitor, Instant now, const SettingsSnapshot& settings = {{"FailAlarm", "1"}}) {
        monitor.recordFailure("2 Outlook calendar write(s) failed this pass.", settings, now,
                              [this](Instant since, const std::string& text) { shown.push_back({since, text}); });
    }

    TempDir dir;
    // Members are built in declaration order: paths needs dir, and both monitors need paths.
    AppPaths paths{dir.path(), "Zorvimate"};
    HealthMonitor outlook{Providers::outlook, paths};
    HealthMonitor google{Providers::google, paths};
    std::vector<Shown> shown;
    LogCapture log;
};

TEST_F(HealthMonitorTest, AlertsOnceTheDelayIsReachedThenEveryTwelveHoursUntilASuccess) {
    const SettingsSnapshot settings{{"FailAlarm", "1"}, {"AlarmMinutes", "120"}};
    fail(outlook, utc(2024, 6, 3, 10, 0), settings);
    fail(outlook, utc(2024, 6, 3, 11, 0), settings);
    // 119 minutes into the run, one short of the 120 in the settings; the failure at 12:00 meets
    // the delay exactly and alerts.
    fail(outlook, utc(2024, 6, 3, 11, 59), settings);
    EXPECT_TRUE(shown.empty());
    // The later failures leave the first time in place, since the delay counts from the start of
    // the run.
    EXPECT_EQ(readFile(paths.healthFile()), "2024-06-03T10:00:00.000Z|-");

    fail(outlook, utc(2024, 6, 3, 12, 0), settings);
    // Asserted, not expected, because the next lines index the first element.
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].since, utc(2024, 6, 3, 10, 0));
    EXPECT_EQ(shown[0].text, "2 Outlook calendar write(s) failed this pass.");
    EXPECT_EQ(log.startingWith("ALERT shown: failing since Mon 3 Jun 10:00."),
              std::vector<std::string>{"ALERT shown: failing since Mon 3 Jun 10:00."});
    EXPECT_EQ(readFile(paths.healthFile()), "2024-06-03T10:00:00.000Z|2024-06-03T12:00:00.000Z");

    // The repeat is measured from the alert at 12:00, not from the first failure: 11 h 59 min is
    // quiet, 12 h alerts again.
    fail(outlook, utc(2024, 6, 3, 23, 59), settings);
    EXPECT_EQ(shown.size(), 1U);
    fail(outlook, utc(2024, 6, 4, 0, 0), settings);
    EXPECT_EQ(shown.size(), 2U);

    outlook.recordSuccess(utc(2024, 6, 4, 1, 0));
    EXPECT_FALSE(std::filesystem::exists(paths.healthFile()));
    // The success ended the old run, so this failure starts a new one at 02:00 with no alert
    // behind it.
    fail(outlook, utc(2024, 6, 4, 2, 0), settings);
    EXPECT_EQ(readFile(paths.healthFile()), "2024-06-04T02:00:00.000Z|-");
}

// The unreadable content surviving, with no reset logged, shows that the setting is checked before
// the file is read or written.
TEST_F(HealthMonitorTest, WithTheAlarmOffAFailureTouchesNoFile) {
    writeFile(paths.healthFile(), "not a record");
    fail(outlook, utc(2024, 6, 3, 10, 0), {{"FailAlarm", "0"}});
    EXPECT_EQ(readFile(paths.healthFile()), "not a record");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HealthMonitorTest, ReadsOrResetsWhatTheHealthFileHolds) {
    struct Case {
        const char* why;
        const char* content;
        const char* after;
        bool reset;
    };
    // A record is reset, with the current failure at 10:00 as its start, only when its first piece
    // can't be used. A bad second piece merely counts as no alert yet, and a third is ignored.
    const Case cases[] = {
        {"no bar", "2024-06-03T08:00:00.000Z", "2024-06-03T10:00:00.000Z|-", true},
        {"first piece unreadable", "yesterday|-", "2024-06-03T10:00:00.000Z|-", true},
        {"whole seconds still read", " 2024-06-03T09:00:00Z|-\n", "2024-06-03T09:00:00.000Z|-", false},
        {"an unreadable last alert is none", "2024-06-03T09:00:00.000Z|soon|extra", "2024-06-03T09:00:00.000Z|-",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        log.clear();
        writeFile(paths.healthFile(), c.content);
        fail(outlook, utc(2024, 6, 3, 10, 0));
        EXPECT_EQ(readFile(paths.healthFile()), c.after);
        EXPECT_EQ(log.startingWith("Health file was unreadable and has been reset: " + paths.healthFile().string())
                      .size(),
                  c.reset ? 1U : 0U);
    }
    // The kept records are an hour old at 10:00 and AlarmMinutes is not set, so this also relies
    // on the default delay being longer than 60 minutes.
    EXPECT_TRUE(shown.empty());
}

TEST_F(HealthMonitorTest, GoogleKeepsItsOwnRecordAndNamesItselfInTheAlert) {
    const SettingsSnapshot settings{{"FailAlarm", "1"}, {"AlarmMinutes", "15"}};
    fail(google, utc(2024, 6, 3, 10, 0), settings);
    fail(google, utc(2024, 6, 3, 10, 15), settings);
    ASSERT_EQ(shown.size(), 1U);
    // The bracketed prefix comes from the monitor; fail() passes the same text for both providers.
    EXPECT_EQ(shown[0].text, "[Google Calendar sync] 2 Outlook calendar write(s) failed this pass.");
    EXPECT_EQ(log.startingWith("ALERT shown: Google sync failing since Mon 3 Jun 10:00.").size(), 1U);
    EXPECT_TRUE(std::filesystem::exists(paths.googleHealthFile()));
    EXPECT_FALSE(std::filesystem::exists(paths.healthFile()));
}

TEST_F(HealthMonitorTest, SuccessStampsTheSyncAndClearsTheThrottles) {
    // Even a record that can't be parsed is removed by a success.
    writeFile(paths.healthFile(), "x|-");
    writeFile(paths.authToastFile(), "2024-06-03T10:00:00.000Z");
    writeFile(paths.signinToastFile("outlook"), "2024-06-03T10:00:00.000Z");
    writeFile(paths.signinToastFile("google"), "2024-06-03T10:00:00.000Z");
    // The seven seconds show that the sync stamp keeps whole seconds and, unlike the health
    // record, no milliseconds.
    outlook.recordSuccess(utc(2024, 6, 3, 11, 0, 7));
    EXPECT_EQ(readFile(paths.lastSyncFile("outlook")), "2024-06-03T11:00:07Z");
    EXPECT_EQ(readFile(paths.lastSyncFile()), "2024-06-03T11:00:07Z");
    for (const auto& gone : {paths.healthFile(), paths.authToastFile(), paths.signinToastFile("outlook")}) {
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    }
    // A success clears only its own provider's sign-in stamp.
    EXPECT_TRUE(std::filesystem::exists(paths.signinToastFile("google")));

    google.reset();
    EXPECT_FALSE(std::filesystem::exists(paths.signinToastFile("google")));
}

TEST_F(HealthMonitorTest, AStampIsDueOncePerTwelveHours) {
    const Instant start = utc(2024, 6, 3, 10, 0);
    // Asking has a side effect: a true answer writes the stamp that holds back the next ones.
    EXPECT_TRUE(HealthMonitor::authToastDue(paths, start));
    EXPECT_EQ(readFile(paths.authToastFile()), "2024-06-03T10:00:00.000Z");
    // A false answer must not renew the stamp, or the call at 22:00, twelve hours after 10:00,
    // would be held back too.
    EXPECT_FALSE(HealthMonitor::authToastDue(paths, utc(2024, 6, 3, 21, 59)));
    EXPECT_TRUE(HealthMonitor::authToastDue(paths, utc(2024, 6, 3, 22, 0)));

    // A stamp from a clock that ran ahead holds until twelve hours after it.
    writeFile(paths.signinToastFile("google"), "2024-06-04T10:00:00.000Z");
    EXPECT_FALSE(google.signInToastDue(start));
    EXPECT_FALSE(google.signInToastDue(utc(2024, 6, 4, 21, 0)));
    EXPECT_TRUE(google.signInToastDue(utc(2024, 6, 4, 22, 0)));
    google.clearSignInToast();
    // Due at once although start lies before the earlier stamps, because clearing removed the one
    // that would hold it back.
    EXPECT_TRUE(google.signInToastDue(start));
}

}  // namespace
}  // namespace zorvimate
