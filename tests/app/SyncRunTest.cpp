// One sync run without the network: the feed outcomes and their texts, the
// slept-machine rerun, the password alerts, the end steps, and a worker that throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "AppFixture.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/calendars/DisplaySignature.hpp"
#include "core/notices/HealthMonitor.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "support/RefusedPort.hpp"

namespace zorvimate::test {
namespace {

// Drives whole sync runs through the model, with a transport that returns prepared replies and a
// dispatcher that is moved by hand, and checks what a run leaves behind: texts, alerts, settings,
// files, log lines and the holds it took. Settings go into the store before start(), or through
// the model afterwards. The trigger matters: a timed run may stop when nothing changed, a
// requested one goes on. Tables that rebuild the model clear the stored state that would otherwise
// leak into the next row.
class SyncRunTest : public AppFixture {
protected:
    // The credential is in place from the start, so runs get as far as the feed; a test that needs
    // it absent deletes it again.
    void SetUp() override { storeCredential(); }
    // Runs one sync to its end and fails the test if the completion callback never comes, also for
    // runs that fail. The callback refers to a local flag, so the dispatcher must be drained
    // before this returns.
    void sync(SyncTrigger trigger = SyncTrigger::requested) {
        bool ended = false;
        model->runSync(trigger, [&] { ended = true; });
        dispatcher.runUntilIdle();
        EXPECT_TRUE(ended);
    }

    /// Google switched on with its calendar up to date with the feed: a pass
    /// that is not requested ends at the no-change shortcut, without
    /// connecting, as a success.
    void googleUpToDate() {
        (void)model->settings().mutate([](SettingsSnapshot& s) {
            s["SyncGoogle"] = "1";
            s["GoogleCalendarId"] = "g1";
            s["GoogleCalendarName"] = "Work";
            s["Heartbeat"] = "0";
        });
        sync(SyncTrigger::timer);  // reads the feed
        // The hash is computed from the events and digest that the pass above left in the model,
        // so it equals what the next pass over the same feed will find.
        const std::string hash =
            ChangeDetector::feedHash(model->invocation().lastEvents(), &model->invocation().lastDigest());
        (void)model->settings().mutate([&](SettingsSnapshot& s) {
            s["GoogleFeedHash"] = hash;
            // The signature is taken from the snapshot being edited, after the calendar's id and
            // name are in it; a later change to a setting it covers would no longer match.
            s["GoogleDisplaySig"] = DisplaySignature::apply(s).signature;
            // Google has no sign-in here, so the first pass may have marked one as required; the
            // mark is removed to leave the calendar ready for the shortcut.
            s.erase("GoogleSignInRequired");
        });
    }
    /// Calendar passes that ended at the shortcut (the feed pass says "No changes" too, without the rest).
    [[nodiscard]] int shortcuts() const { return logged(") - nothing touched."); }
    // A run takes one hold with this reason, so counting the holds counts the runs.
    [[nodiscard]] int runs() const { return holds.taken("Syncing your calendar"); }
};

TEST_F(SyncRunTest, AFailedPassSleptThroughIsRunOnceMore) {
    struct Case {
        double slept;
        int passes;
    };
    // The two rows sit on either side of the limit: a sleep of 20.0 seconds still counts as an
    // ordinary failure, 20.1 earns the second pass.
    for (const Case c : {Case{20.0, 1}, Case{20.1, 2}}) {
        SCOPED_TRACE(c.slept);
        model.reset();
        transport.calls = 0;
        // Both rows use the same data folder, so anything the first row's failure wrote to these
        // two files has to go before the second starts.
        std::filesystem::remove(dir.path() / "blocked_until.txt");
        std::filesystem::remove(dir.path() / "quiet_until.txt");
        start();
        // Every attempt fails and is slept through: still at most two passes.
        transport.answer([&] {
            // The clock jumps while the request is being answered, which is how a sleep in the
            // middle of a check looks to the run.
            clock.suspend(c.slept);
            return urlErrorResult(-1001);
        });
        sync();
        // With 20.1 seconds the second pass is slept through as well and no third follows: two
        // calls and one log line. With 20.0 it is one call and no line.
        EXPECT_EQ(transport.calls, c.passes);
        EXPECT_EQ(logged("The computer went to sleep in the middle of that check - not a failure. Checking again now."),
                  c.passes - 1);
        EXPECT_TRUE(model->feedFailed());
    }
}

TEST_F(SyncRunTest, EachFeedOutcomeHasItsTexts) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string summary;
        // Without a value the failure text is not compared, except for the row named "failed",
        // whose text is checked by its beginning because the details follow it.
        std::optional<std::string> failure;
        std::string health;  // recorded for the switched-on Outlook; empty: no record
    };
    const std::vector<Case> cases = {
        {"read", [this] { transport.answer([] { return okResult(icsWith({"Standup", "Review"})); }); },
         "Feed OK - 2 events (changed)", std::nullopt, "x"},  // Outlook's pass needs a sign-in
        {"failed", [this] { transport.answer([] { return httpResult(FetchStatus::notCalendar, 200); }); },
         "Failed: ", std::nullopt, "x"},
        {"paused", [this] { (void)store.set("CredentialsBad", "1"); }, "Paused - password rejected",
         "Paused - feed password rejected", "x"},
        {"empty", [this] { transport.answer([] { return okResult("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"); }); },
         "Feed came back empty", "Your calendar came back empty - not syncing", "x"},
        {"no credential", [this] { KeychainCredentialStore(keychain).deleteCredential(); }, "Not set up yet",
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        // Clearing the whole folder also removes the previous row's health file, whose presence is
        // checked at the end.
        std::filesystem::remove_all(dir.path());
        storeCredential();
        // Outlook on with a calendar but no sign-in: its pass fails needing sign-in.
        (void)store.mutate([](SettingsSnapshot& s) {
            s = {{"SyncOutlook", "1"}, {"CalendarId", "o1"}, {"FailAlarm", "1"}};
        });
        // The arrangement comes after the settings are replaced and the credential is stored,
        // because "paused" adds to those settings and "no credential" takes that credential away.
        c.arrange();
        start();
        std::vector<std::string> summaries;
        model->syncSummary.listen([&](const std::string& v) { summaries.push_back(v); });
        sync();
        // The run's own text, before the closing refresh puts a last-sync line in its place.
        EXPECT_TRUE(std::any_of(summaries.begin(), summaries.end(),
                                [&](const std::string& v) { return v.starts_with(c.summary); }));
        if (c.failure) {
            EXPECT_EQ(model->lastFailure.get(), c.failure);
        } else if (c.name == "failed") {
            EXPECT_TRUE(model->lastFailure.get()->starts_with("Could not read your calendar: "));
        }
        // Just the emptiness of the health text matters here, so "x" stands for any record.
        // Without a credential the run ends before a calendar pass could record one.
        EXPECT_EQ(std::filesystem::exists(dir.path() / "health.json"), !c.health.empty());
        EXPECT_FALSE(model->syncing.get());
        EXPECT_TRUE(holds.allReleasedOnce());
    }
}

TEST_F(SyncRunTest, ARejectedPasswordAlertsOnceInTwelveHours) {
    (void)store.mutate([](SettingsSnapshot& s) { s = {{"SyncOutlook", "1"}, {"CalendarId", "o1"}}; });
    start();
    transport.answer([] { return httpResult(FetchStatus::unauthorized, 401); });
    sync();
    ASSERT_EQ(surface->alerts().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "auth_toast.txt"));
    // Rejected again within twelve hours: no second alert.
    (void)model->settings().remove({"CredentialsBad"});
    // The rejection mark was removed above so that the next run really asks the feed again. One
    // hour is well inside the twelve, so the second rejection stays quiet.
    dispatcher.advance(3600);
    sync();
    EXPECT_EQ(surface->alerts().size(), 1u);
    // Paused runs raise the alert events but never a desktop alert.
    sync();
    // The second rejection set the mark again and nothing removed it this time, so the third run
    // is paused.
    EXPECT_EQ(model->lastFailure.get(), "Paused - feed password rejected");
    EXPECT_EQ(surface->alerts().size(), 1u);
}

TEST_F(SyncRunTest, NoticesOffMeansNoPasswordAlert) {
    (void)store.mutate([](SettingsSnapshot& s) { s = {{"NotifyEnabled", "0"}, {"SyncOutlook", "1"}}; });
    start();
    transport.answer([] { return httpResult(FetchStatus::unauthorized, 401); });
    sync();
    EXPECT_TRUE(surface->alerts().empty());
    // No alert was shown, so no stamp may be written that would hold back a later one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "auth_toast.txt"));
}

TEST_F(SyncRunTest, TheRunEndsRefreshedReleasedThenUnmarked) {
    start();
    std::vector<std::string> order;
    // The listener looks at the syncing flag at the moment of the change, so a status refreshed
    // after the run was unmarked would show up as "late status".
    model->status.listen([&](const SyncStatus&) { order.push_back(model->syncing.get() ? "status" : "late status"); });
    model->syncing.listen([&](bool on) {
        // The number of holds is read inside the notification: it must already be zero when
        // listeners learn that the sync is over.
        order.push_back(on ? "syncing" : std::string("idle, holds ") + std::to_string(holds.held()));
    });
    // Set before its listener is attached, so the list records the clearing at the end and not
    // this preparation.
    model->syncProgress.set("Outlook: 1 of 2");
    model->syncProgress.listen([&](const std::string& v) { order.push_back("progress '" + v + "'"); });
    sync();
    EXPECT_EQ(order, (std::vector<std::string>{"syncing", "status", "idle, holds 0", "progress ''"}));
}

TEST_F(SyncRunTest, AnEmptyClientIdNeedsSignInWithoutAskingTheNetwork) {
    product.entraClientId.clear();
    (void)store.mutate([](SettingsSnapshot& s) { s = {{"SyncOutlook", "1"}, {"CalendarId", "o1"}}; });
    start();
    sync();
    EXPECT_EQ(logged("Outlook sign-in is not configured in this build yet"), 1);
    EXPECT_EQ(model->settings().all().at("OutlookSignInRequired"), "1");
    // A needed sign-in is kept as a setting, from which the status offers its fix; it is not
    // reported as a failure of the sync.
    EXPECT_EQ(model->lastFailure.get(), std::nullopt);
}

TEST_F(SyncRunTest, AThrowingWorkerEndsTheRunWithItsFailureText) {
    // The failing-sync alarm is due on the second failure; showing it runs out of memory.
    class ThrowingSurface final : public AlertSurface {
    public:
        void notice(const std::vector<std::string>&) override { throw std::bad_alloc(); }
        void alert(const Notice&) override { throw std::bad_alloc(); }
    };
    options.surface = std::make_shared<ThrowingSurface>();
    (void)store.mutate([](SettingsSnapshot& s) {
        s = {{"SyncOutlook", "1"}, {"FailAlarm", "1"}, {"AlarmMinutes", "15"}, {"NotifyEnabled", "0"}};
    });
    start();
    transport.answer([] { return httpResult(FetchStatus::notCalendar, 200); });
    sync();
    // The first failure shows the feed's own text, which proves that the alarm, and with it the
    // exception, has not come yet.
    EXPECT_FALSE(model->lastFailure.get()->starts_with("The sync stopped"));
    // Three hours are far beyond the 15 alarm minutes, so the second failure raises the alarm and
    // the surface throws in the middle of the run.
    dispatcher.advance(3 * 3600);
    sync();
    EXPECT_EQ(model->lastFailure.get(), "The sync stopped on an error: std::bad_alloc");
    EXPECT_FALSE(model->syncing.get());
    EXPECT_EQ(holds.held(), 0);
    EXPECT_TRUE(holds.allReleasedOnce());
    sync();  // and the next run starts as usual
    // The run that threw counts as well: three syncs, three holds, and none left behind to block
    // the last.
    EXPECT_EQ(holds.taken("Syncing your calendar"), 3);
}

TEST_F(SyncRunTest, SyncNowIsIgnoredWhileASyncRunsAndOpensTheFixAfterwards) {
    start();
    int opened = 0;
    model->openSettingsAction = [&] { ++opened; };
    // Marks a sync as running without starting one, so a hold taken now could come from the
    // ignored request alone.
    model->syncing.set(true);
    model->syncNow();
    dispatcher.runUntilIdle();
    EXPECT_EQ(holds.records.size(), 0u);
    model->syncing.set(false);
    model->syncNow();
    // One second covers the run and the delayed opening of the settings. A calendar request would
    // be due at that same second, so its absence below means that it was not made.
    dispatcher.advance(1);
    EXPECT_EQ(holds.records.size(), 1u);
    EXPECT_EQ(opened, 1);  // no calendar is switched on: settings open at that fix
    EXPECT_EQ(model->settingsFocus.get(), "sync");
    EXPECT_EQ(model->calendarRequest.get(), std::nullopt);  // not performed
}

TEST_F(SyncRunTest, StartAtLoginFollowsTheSystem) {
    start();
    EXPECT_EQ(model->setStartAtLogin(true), std::nullopt);
    EXPECT_EQ(model->settings().all().at("StartAtLogon"), "1");
    EXPECT_EQ(logged("Start at login: registered with your desktop."), 1);
    EXPECT_EQ(model->setStartAtLogin(true), std::nullopt);
    // The desktop already has the login item, so the second call succeeds without registering
    // again.
    EXPECT_EQ(loginItem.calls, 1);
    loginItem.refuse = true;
    const int version = model->settingsVersion.get();
    EXPECT_EQ(model->setStartAtLogin(false),
              "Your desktop did not accept the login item: the autostart folder is read-only");
    // A refused change returns its message and leaves the settings version alone, so nothing is
    // stored that the desktop did not accept.
    EXPECT_EQ(model->settingsVersion.get(), version);
    loginItem.refuse = false;
    // The item is now off on the system's side. Switching it off therefore needs no further call,
    // and the count stays at one, but the log still notes the new state.
    loginItem.enabled = false;
    EXPECT_EQ(model->setStartAtLogin(false), std::nullopt);
    EXPECT_EQ(logged("Start at login: off."), 1);
    EXPECT_EQ(loginItem.calls, 1);
}

TEST_F(SyncRunTest, OnlyATimedRunMayEndACalendarPassAtTheNoChangeShortcut) {
    // A wake and a returning network sync through their delayed tick, which is
    // the timer's; a settings change asks for a sync, and Sync now rewrites.
    struct Case {
        const char* name;
        std::function<void()> begin;
        bool shortcut;
    };
    // The rows share the Google state arranged once before the loop. Those that expect the
    // shortcut come first, since a pass that goes on to connect may change that state.
    const Case cases[] = {
        {"the timer", [this] { tick(); }, true},
        {"a wake",
         [this] {
             wake.wake();
             dispatcher.advance(10.3);
         },
         true},
        {"the network coming back",
         [this] {
             network.report(false);
             dispatcher.runUntilIdle();
             network.report(true);
             dispatcher.advance(10.3);
         },
         true},
        {"a settings change",
         [this] {
             model->scheduleSync(1.5);
             dispatcher.advance(2);
         },
         false},
        {"Sync now",
         [this] {
             model->syncNow();
             dispatcher.runUntilIdle();
         },
         false},
    };
    start();
    googleUpToDate();
    dispatcher.advance(200);  // past the start-up settle
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->invocation().recordPass(clock.now());
        dispatcher.advance(1);
        tick();  // not due: the timer has just ticked when the case begins
        // Dating the last pass back by an hour makes the next timed tick due; with the fresh stamp
        // above it would do nothing.
        model->invocation().recordPass(clock.now() - std::chrono::hours(1));
        const int runsBefore = runs();
        const int before = shortcuts();
        c.begin();
        // Exactly one more run is expected, so a wake or a returning network must not add a second
        // run beside the delayed tick.
        EXPECT_EQ(runs(), runsBefore + 1);
        // The log keeps growing from row to row, so the difference is compared and not the total.
        EXPECT_EQ(shortcuts() - before, c.shortcut ? 1 : 0);
    }
}

TEST_F(SyncRunTest, AfterARunTheFailureTextAndTheStartAtLoginQuestion) {
    // Outlook's service is a port that refuses: its pass fails for a reason
    // other than a missing calendar.
    const RefusedPort refused;
    const auto outlookOn = [](SettingsSnapshot& s) {
        s["SyncOutlook"] = "1";
        s["CalendarId"] = "o1";
        s["CalendarName"] = "Work";
    };
    struct Case {
        const char* name;
        std::function<void(SettingsSnapshot&)> outlook;
        bool loginItemOn;
        std::optional<std::string> failure;
        bool asked;
    };
    const Case cases[] = {
        {"Google written, nothing failed", nullptr, false, std::nullopt, true},
        {"the login item is on already", nullptr, true, std::nullopt, false},
        {"Outlook could not be updated", outlookOn, false, "Outlook could not be updated - see the log", false},
        {"Outlook's calendar is missing",
         [&](SettingsSnapshot& s) {
             outlookOn(s);
             s["OutlookCalendarMissing"] = "1";
         },
         false, std::nullopt, true},
    };
    // With an empty client id Outlook would merely ask for a sign-in and leave no failure text; a
    // filled one lets its pass get as far as the refusing port.
    product.entraClientId = "test-client";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        std::filesystem::remove_all(dir.path());
        storeCredential();
        // A token that is good for another hour keeps the pass from stopping at the sign-in.
        KeychainTokenStore(keychain, "outlook")
            .save(TokenSet{"access", "refresh", clock.now() + std::chrono::hours(1), "Calendars.ReadWrite",
                           "ada@example.test"});
        options = testOptions(dir.path(), &transport, sleeper);
        options.surface = surface;
        options.graphBase = "https://127.0.0.1:" + std::to_string(refused.port()) + "/v1.0/";
        model = std::make_unique<AppModel>(ports(), product, keychain, options);
        googleUpToDate();
        // Outlook is switched on after Google has been prepared, so the preparing pass does not
        // touch it. Rows with a null function leave it off.
        if (c.outlook) (void)model->settings().mutate(c.outlook);
        loginItem.enabled = c.loginItemOn;
        // The preparing pass may have asked already, so the list is emptied to count the questions
        // of the next run alone.
        prompter.asked.clear();

        // The timer's trigger lets Google end at the shortcut as a success. The login question
        // then depends on the login item being off and on Outlook not having failed; a missing
        // calendar does not count as such a failure.
        sync(SyncTrigger::timer);
        EXPECT_EQ(model->lastFailure.get(), c.failure);
        EXPECT_EQ(prompter.asked.size(), c.asked ? 1u : 0u);
    }
}

}  // namespace
}  // namespace zorvimate::test
