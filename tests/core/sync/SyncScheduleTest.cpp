/*
 * Pins down the timing rules that decide when a sync check may run, using one fixed moment in
 * place of the real clock. A check is due once the settle time has passed and the interval since
 * the last run is over, and never while a sync is running or the network is down. A wake shifts
 * the start of the settle time, so the tests feed the result of settleFrom into isDue, isSettling
 * and secondsUntilDue, which must agree with each other.
 */
#include "core/sync/SyncSchedule.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

const Instant kNow = WallTime{2024, 6, 3, 12, 0, 0}.utcDate();

// A negative argument gives a moment after kNow: ago(-10) is ten seconds ahead.
Instant ago(double seconds) { return kNow - std::chrono::duration<double>(seconds); }

TEST(SyncScheduleTest, IntervalComesFromCheckEveryAndNeverDropsBelowFive) {
    struct Case {
        std::optional<const char*> stored;
        std::int64_t minutes;
    };
    // Out-of-range values are not clamped to the nearer bound: 1441 gives 5, not 1440. Text that
    // is no number also gives 5.
    const Case cases[] = {{std::nullopt, 5}, {"3", 5}, {"7", 7}, {"often", 5}, {"1440", 1440}, {"1441", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        SettingsSnapshot settings;
        if (c.stored) settings["CheckEvery"] = *c.stored;
        EXPECT_EQ(SyncSchedule::intervalMinutes(settings), c.minutes);
        EXPECT_EQ(SyncSchedule::intervalSeconds(settings), c.minutes * 60);
    }
}

TEST(SyncScheduleTest, IntervalLabelPrefersDaysThenMinutesThenHours) {
    struct Case {
        std::int64_t minutes;
        const char* label;
    };
    // Whole days win over hours, so 1440 is "1 day", while 1500 is no whole number of days and
    // becomes "25 hours". Zero divides evenly into days, hence "0 days".
    const Case cases[] = {{1, "1 minute"},   {5, "5 minutes"}, {60, "1 hour"},   {90, "90 minutes"},
                          {120, "2 hours"},  {180, "3 hours"}, {1440, "1 day"},  {1500, "25 hours"},
                          {2880, "2 days"},  {10080, "7 days"}, {0, "0 days"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(SyncSchedule::intervalLabel(c.minutes), c.label);
    }
}

TEST(SyncScheduleTest, DueRuleWaitsForTheSettleTimeThenTheInterval) {
    struct Case {
        const char* why;
        Instant settleFrom;
        std::optional<Instant> last;
        bool syncing, networkUp, due;
    };
    // The settle time is 90 seconds, so 89 is still too early. The interval bound is inclusive:
    // 300 seconds ago is due, 299 is not. A last run ahead of now counts as due, so a clock that
    // was set back cannot hold up checks.
    const Case cases[] = {
        {"settled, never run", ago(100), std::nullopt, false, true, true},
        {"still settling", ago(89), std::nullopt, false, true, false},
        {"already syncing", ago(100), std::nullopt, true, true, false},
        {"network down", ago(100), std::nullopt, false, false, false},
        {"last run in the future", ago(100), ago(-10), false, true, true},
        {"exactly one interval ago", ago(1000), ago(300), false, true, true},
        {"one second short", ago(1000), ago(299), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(SyncSchedule::isDue(kNow, c.settleFrom, c.last, c.syncing, c.networkUp, 300), c.due);
    }
}

TEST(SyncScheduleTest, AWakeMovesTheNextCheckTwoOrTenSecondsAway) {
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick);
        // After a wake the settle start is dated back so that little of the 90 seconds remains: 88
        // seconds ago for the quick case, 80 for the other.
        const Instant settle = SyncSchedule::settleFrom(kNow, true, quick);
        const double wait = quick ? 2 : 10;
        EXPECT_EQ(SyncSchedule::secondsUntilDue(kNow, settle, ago(3600), 300), wait);
        const Instant justBefore = kNow + std::chrono::duration<double>(wait - 0.5);
        const Instant then = kNow + std::chrono::duration<double>(wait);
        EXPECT_FALSE(SyncSchedule::isDue(justBefore, settle, ago(3600), false, true, 300));
        EXPECT_TRUE(SyncSchedule::isDue(then, settle, ago(3600), false, true, 300));
        EXPECT_TRUE(SyncSchedule::isSettling(justBefore, settle));
        EXPECT_FALSE(SyncSchedule::isSettling(then, settle));
    }
    EXPECT_EQ(SyncSchedule::settleFrom(kNow, false, true), kNow);
    EXPECT_FALSE(SyncSchedule::isSettling(kNow, std::nullopt));
}

TEST(SyncScheduleTest, SecondsUntilDueCountsDownTheInterval) {
    // An overdue check reports 0 rather than a negative wait.
    EXPECT_EQ(SyncSchedule::secondsUntilDue(kNow, ago(1000), ago(100), 300), 200);
    EXPECT_EQ(SyncSchedule::secondsUntilDue(kNow, ago(1000), ago(400), 300), 0);
    EXPECT_EQ(SyncSchedule::secondsUntilDue(kNow, ago(1000), std::nullopt, 300), 0);
    EXPECT_EQ(SyncSchedule::secondsUntilDue(kNow, ago(1000), ago(-50), 300), 0);
    // While settling, only the settle time counts: 90 - 30 = 60, although the interval has 200
    // seconds left.
    EXPECT_EQ(SyncSchedule::secondsUntilDue(kNow, ago(30), ago(100), 300), 60);
}

TEST(SyncScheduleTest, WakeGapsRetriesAndSleptPasses) {
    EXPECT_FALSE(SyncSchedule::isWakeGap(kNow, std::nullopt));
    EXPECT_FALSE(SyncSchedule::isWakeGap(kNow, ago(120)));
    EXPECT_TRUE(SyncSchedule::isWakeGap(kNow, ago(121)));

    // The bound of 90 seconds is inclusive. Each call below changes one argument of this one, so
    // each condition is shown to be needed by itself.
    EXPECT_TRUE(SyncSchedule::retryAfterWake(kNow, ago(90), true, false, true));
    EXPECT_FALSE(SyncSchedule::retryAfterWake(kNow, ago(89), true, false, true));
    EXPECT_FALSE(SyncSchedule::retryAfterWake(kNow, ago(90), false, false, true));
    EXPECT_FALSE(SyncSchedule::retryAfterWake(kNow, ago(90), true, true, true));
    EXPECT_FALSE(SyncSchedule::retryAfterWake(kNow, ago(90), true, false, false));
    EXPECT_FALSE(SyncSchedule::retryAfterWake(kNow, std::nullopt, true, false, true));

    EXPECT_FALSE(SyncSchedule::sleptDuring(45, 25));
    EXPECT_TRUE(SyncSchedule::sleptDuring(46, 25));
}

}  // namespace
}  // namespace zorvimate
