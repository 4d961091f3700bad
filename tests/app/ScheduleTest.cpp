// When syncs start: the tick, wakes, the network, the retry after a wake and
// requested syncs, all in virtual time.
#include <gtest/gtest.h>

#include "AppFixture.hpp"

namespace zorvimate::test {
namespace {

class ScheduleTest : public AppFixture {
protected:
    void SetUp() override {
        storeCredential();
        start();
    }
    /// Sync runs so far (each takes its own hold).
    [[nodiscard]] int syncs() const { return holds.taken("Syncing your calendar"); }
    [[nodiscard]] double secondsSince(Instant moment) const {
        return std::chrono::duration<double>(clock.now() - moment).count();
    }
};

TEST_F(ScheduleTest, TheFirstTimedSyncWaitsNinetySecondsAfterStartUp) {
    tick();
    EXPECT_EQ(syncs(), 0);  // first tick: no gap, still settling
    dispatcher.advance(60);
    tick();
    EXPECT_EQ(syncs(), 0);
    dispatcher.advance(30);
    tick();
    EXPECT_EQ(syncs(), 1);
    EXPECT_FALSE(model->syncing.get());
    EXPECT_EQ(ticks.running, 0);
    for (int i = 0; i < 4; ++i) {
        dispatcher.advance(60);
        tick();
    }
    EXPECT_EQ(syncs(), 1);  // the interval has not passed
    dispatcher.advance(61);
    tick();
    EXPECT_EQ(syncs(), 2);
}

TEST_F(ScheduleTest, AGapOfMoreThan120SecondsSettlesAndTheDelayedTickSyncs) {
    struct Case {
        double gap;
        bool settles;
    };
    for (const Case c : {Case{120, false}, Case{120.5, true}}) {
        SCOPED_TRACE(c.gap);
        tick();
        // The last pass is long past, so a sync is due whenever the settle allows it.
        model->invocation().recordPass(clock.now() - std::chrono::hours(1));
        const int before = syncs();
        clock.suspend(c.gap);
        tick();
        EXPECT_EQ(holds.taken("Waiting to sync after a wake"), c.settles ? 1 : 0);
        if (c.settles) {
            EXPECT_EQ(syncs(), before);  // a tick with a gap never syncs itself
            dispatcher.advance(2.15);
            EXPECT_EQ(syncs(), before);
            dispatcher.advance(0.1);
            EXPECT_EQ(syncs(), before + 1);
        }
        EXPECT_TRUE(holds.allReleasedOnce());
        for (int i = 0; i < 10; ++i) {
            dispatcher.advance(60);
            tick();
        }
    }
}

TEST_F(ScheduleTest, TheWakeNotificationSettlesAndSyncsAfterTenSeconds) {
    dispatcher.advance(200);
    tick();
    ASSERT_EQ(syncs(), 1);
    clock.suspend(600);
    wake.wake();
    dispatcher.runUntilIdle();
    EXPECT_EQ(logged("Computer woke - syncing again once the network has settled."), 1);
    EXPECT_EQ(holds.held(), 1);
    // The timer's own tick a second later finds the gap but the wake was just handled.
    dispatcher.advance(1);
    tick();
    EXPECT_EQ(holds.taken("Waiting to sync after a wake"), 1);
    dispatcher.advance(9.15);  // 10.15 s after the wake
    EXPECT_EQ(syncs(), 1);
    dispatcher.advance(0.1);
    EXPECT_EQ(syncs(), 2);
    EXPECT_EQ(holds.taken("Syncing your calendar"), 2);
    EXPECT_EQ(holds.held(), 0);
    EXPECT_TRUE(holds.allReleasedOnce());
}

TEST_F(ScheduleTest, WhileTheNetworkIsDownNothingIsHeldOrSynced) {
    dispatcher.advance(200);
    network.report(false);
    dispatcher.runUntilIdle();
    EXPECT_EQ(logged("No network - syncing waits (this is not a fault)."), 1);
    const Instant wokeAt = clock.now();
    wake.wake();
    dispatcher.runUntilIdle();
    EXPECT_EQ(model->settleFrom(), wokeAt);
    EXPECT_EQ(holds.records.size(), 0u);
    EXPECT_EQ(dispatcher.pending(), 0u);
    for (int i = 0; i < 5; ++i) {
        dispatcher.advance(60);
        tick();  // the timer keeps ticking
    }
    EXPECT_EQ(syncs(), 0);
    network.report(true);
    dispatcher.runUntilIdle();
    EXPECT_EQ(logged("Network is back - syncing resumes."), 1);
    EXPECT_EQ(holds.held(), 1);
    dispatcher.advance(10.2);
    EXPECT_EQ(syncs(), 1);
    EXPECT_TRUE(holds.allReleasedOnce());
    network.report(true);  // no change: nothing logged
    dispatcher.runUntilIdle();
    EXPECT_EQ(logged("Network is back"), 1);
}

TEST_F(ScheduleTest, AFailedFirstSyncAfterAWakeIsRetriedOnceAfterNinetySeconds) {
    dispatcher.advance(200);
    tick();
    ASSERT_EQ(syncs(), 1);
    transport.answer([] { return httpResult(FetchStatus::networkError, 503); });
    clock.suspend(600);
    const Instant wokeAt = clock.now();
    wake.wake();
    dispatcher.advance(1);
    tick();  // the timer's tick just after the wake: the wake was just handled
    dispatcher.advance(9.2);
    ASSERT_EQ(syncs(), 2);
    EXPECT_TRUE(model->earlyFailed());
    dispatcher.advance(60);
    tick();  // 70 s after the wake: too early
    EXPECT_EQ(syncs(), 2);
    dispatcher.advance(20);
    tick();  // 90 s after the wake: the retry, though the interval has not passed
    EXPECT_GE(secondsSince(wokeAt), 90);
    EXPECT_EQ(syncs(), 3);
    EXPECT_EQ(logged("The first try after waking could not read the feed - trying once more."), 1);
    EXPECT_FALSE(model->earlyFailed());  // a failure long after the wake arms nothing
    dispatcher.advance(60);
    tick();
    EXPECT_EQ(syncs(), 3);
}

TEST_F(ScheduleTest, TheIntervalIsLoggedOnlyWhenItChanges) {
    (void)model->settings().set("CheckEvery", "3");
    EXPECT_EQ(model->checkIntervalSeconds(), 300);
    EXPECT_EQ(logged("Checking for changes every"), 0);
    (void)model->settings().set("CheckEvery", "60");
    EXPECT_EQ(model->checkIntervalSeconds(), 3600);
    EXPECT_EQ(model->checkIntervalSeconds(), 3600);
    EXPECT_EQ(logged("Checking for changes every 1 hour."), 1);
    (void)model->settings().set("CheckEvery", "5");
    EXPECT_EQ(model->checkIntervalSeconds(), 300);
    EXPECT_EQ(logged("Checking for changes every 5 minutes."), 1);
}

TEST_F(ScheduleTest, RequestsMergeIntoOneSyncAfterTheNewestDelay) {
    model->scheduleSync(1.5);
    dispatcher.advance(1);
    model->scheduleSync(1.5);
    dispatcher.advance(1.4);
    EXPECT_EQ(syncs(), 0);
    dispatcher.advance(0.1);
    EXPECT_EQ(syncs(), 1);  // 1.5 s after the second request, 2.5 s after the first
    dispatcher.advance(10);
    EXPECT_EQ(syncs(), 1);
}

TEST_F(ScheduleTest, ARequestWaitsForARunningSyncOrGivesUpSilently) {
    struct Case {
        double runs;
        int syncs;
    };
    for (const Case c : {Case{12, 1}, Case{31, 0}}) {
        SCOPED_TRACE(c.runs);
        const int before = syncs();
        model->syncing.set(true);  // another operation holds the sync lock
        model->scheduleSync(0);
        dispatcher.advance(c.runs);
        model->syncing.set(false);
        dispatcher.advance(0.5);
        EXPECT_EQ(syncs() - before, c.syncs);
        dispatcher.advance(40);
        EXPECT_EQ(syncs() - before, c.syncs);
    }
}

TEST_F(ScheduleTest, ACancelledRequestNeverSyncs) {
    model->syncing.set(true);
    model->scheduleSync(0);
    dispatcher.advance(1);
    model->scheduleSync(100);  // replaces the waiting one
    model->syncing.set(false);
    dispatcher.advance(50);
    EXPECT_EQ(syncs(), 0);
    dispatcher.advance(50);
    EXPECT_EQ(syncs(), 1);
}

TEST_F(ScheduleTest, ATickUpToFiveSecondsAfterAWakeLeavesTheWakeToItself) {
    struct Case {
        double afterWake;
        int settles;
    };
    for (const Case c : {Case{5, 1}, Case{5.5, 2}}) {
        SCOPED_TRACE(c.afterWake);
        model.reset();
        holds.records.clear();
        start();
        dispatcher.advance(200);
        tick();
        clock.suspend(600);
        wake.wake();
        dispatcher.runUntilIdle();
        // The timer's first tick after the sleep finds the gap.
        dispatcher.advance(c.afterWake);
        tick();
        EXPECT_EQ(holds.taken("Waiting to sync after a wake"), c.settles);
    }
}

TEST_F(ScheduleTest, TheFirstIntervalReadIsLoggedOnlyWhenItIsSixMinutesOrMore) {
    struct Case {
        const char* stored;
        const char* line;
    };
    const Case cases[] = {
        {"5", nullptr},
        {"3", nullptr},  // below six reads as five
        {"6", "Checking for changes every 6 minutes."},
        {"60", "Checking for changes every 1 hour."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        model.reset();
        (void)settings().set("CheckEvery", c.stored);
        start();
        const int before = logged("Checking for changes every");
        (void)model->checkIntervalSeconds();
        EXPECT_EQ(logged("Checking for changes every") - before, c.line ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(logged(c.line), 1);
        }
    }
}

TEST_F(ScheduleTest, TheRetryAfterAWakeComesOnlyWhenThatFeedPassFailed) {
    struct Case {
        const char* name;
        bool feedFails;
        int syncsAfter;
    };
    const Case cases[] = {
        {"the feed could not be read: one retry", true, 3},
        {"the feed was read: no retry", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        holds.records.clear();
        transport.answer([] { return okResult(icsWith({"Standup"})); });
        start();
        // Each case's first timed sync is due, whatever the case before left.
        model->invocation().recordPass(clock.now() - std::chrono::hours(1));
        dispatcher.advance(200);
        tick();
        ASSERT_EQ(syncs(), 1);
        if (c.feedFails) transport.answer([] { return httpResult(FetchStatus::networkError, 503); });
        clock.suspend(600);
        wake.wake();
        dispatcher.advance(1);
        tick();  // just after the wake: left to the wake
        dispatcher.advance(9.2);
        ASSERT_EQ(syncs(), 2);
        dispatcher.advance(80);
        tick();  // 90 s after the wake; the interval has not passed
        EXPECT_EQ(syncs(), c.syncsAfter);
    }
}

TEST_F(ScheduleTest, EachSettleWaitsItsOwnTime) {
    // The network coming back and the wake notice settle slowly (a sync 10 s
    // later); a tick that finds a gap settles quickly (2 s later).
    struct Case {
        const char* name;
        std::function<void()> settle;
        double firstSyncAfter;
    };
    const Case cases[] = {
        {"the network comes back",
         [this] {
             network.report(false);
             dispatcher.runUntilIdle();
             network.report(true);
         },
         10.2},
        {"the wake notice", [this] { wake.wake(); }, 10.2},
        {"a tick after a gap",
         [this] {
             clock.suspend(600);
             ticks.fire();
         },
         2.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        holds.records.clear();
        start();
        // Each case's first timed sync is due, whatever the case before left.
        model->invocation().recordPass(clock.now() - std::chrono::hours(1));
        dispatcher.advance(200);
        tick();
        ASSERT_EQ(syncs(), 1);
        dispatcher.advance(30);
        tick();  // not due yet
        // A sync is due as soon as a settle allows it.
        model->invocation().recordPass(clock.now() - std::chrono::hours(1));
        c.settle();
        dispatcher.advance(c.firstSyncAfter - 0.1);
        EXPECT_EQ(syncs(), 1);
        dispatcher.advance(0.2);
        EXPECT_EQ(syncs(), 2);
    }
}

}  // namespace
}  // namespace zorvimate::test
