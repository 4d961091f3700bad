/*
 * Runs the settings rows against a real settings file in a temporary folder and an action recorder
 * that takes the place of the app model. A test prepares the file, calls a row method and then
 * compares what is stored, what notice or tick the rows show, and which calls reached the
 * recorder, in order. Asynchronous answers wait as callbacks in the recorder, so the test decides
 * when they arrive. The cases of a table share one presenter and one file, so the loops reset
 * whatever an earlier case could leave behind.
 */
#include "app/settings/SettingsRowsPresenter.hpp"

#include <gtest/gtest.h>

#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

// Records what the rows asked of the app model; asynchronous answers wait
// until the test releases them.
struct RecordingActions final : SettingsRowActions {
    std::vector<std::string> calls;
    bool loginEnabled = false;
    std::optional<std::string> loginFailure;
    std::function<void()> pendingEmail;
    std::function<void(std::string)> pendingTest;
    SettingsStore* store = nullptr;

    void refresh() override { calls.push_back("refresh"); }
    // Tenths of a second are written as a whole number, which keeps floating-point formatting out
    // of the comparisons: 1.5 seconds is recorded as "sync 15/10" and an immediate sync as "sync
    // 0/10".
    void scheduleSync(double seconds) override {
        calls.push_back("sync " + std::to_string(static_cast<int>(seconds * 10)) + "/10");
    }
    // The attempt is recorded even when it fails, but the state changes only on success. After a
    // failure startsAtLogin() therefore still reports the earlier state, which is what the switch
    // has to show.
    std::optional<std::string> setStartAtLogin(bool on) override {
        calls.push_back(on ? "login on" : "login off");
        if (!loginFailure) loginEnabled = on;
        return loginFailure;
    }
    bool startsAtLogin() const override { return loginEnabled; }
    void offerEmail(const ProviderDef& provider) override { calls.push_back("offer " + provider.id); }
    // Holds the callback without running it. Nothing is stored here either, so a test has to write
    // EmailChanges itself before it releases the answer.
    void turnOnEmail(std::function<void()> done) override {
        calls.push_back("email on");
        pendingEmail = std::move(done);
    }
    void emailTurnedOff() override { calls.push_back("email off"); }
    void testNotifications(std::function<void(std::string)> done) override {
        calls.push_back("test");
        pendingTest = std::move(done);
    }
};

class SettingsRowsPresenterTest : public ::testing::Test {
protected:
    // The order of these members matters: the store needs the folder's path, and the presenter is
    // built from the store and the actions. Destruction runs in reverse, so the presenter goes
    // before the objects it was given.
    test::TempDir dir;
    SettingsStore store{dir / "settings.json"};
    RecordingActions actions;
    SettingsRowsPresenter rows{store, actions};

    // Merges the values into the file and keeps every key that is not named. Tests that need an
    // exact starting state assign the whole snapshot instead.
    void seed(const SettingsSnapshot& values) {
        ASSERT_TRUE(store.mutate([&](SettingsSnapshot& s) {
            for (const auto& [k, v] : values) s[k] = v;
        }));
    }
    // A missing key comes back as nullopt, which keeps it apart from a key stored with an empty
    // text.
    std::optional<std::string> stored(const std::string& key) {
        const auto all = store.all();
        const auto found = all.find(key);
        return found == all.end() ? std::nullopt : std::optional(found->second);
    }
};

TEST_F(SettingsRowsPresenterTest, WriteSettingStoresOnlyWhatTheSchemaAccepts) {
    struct Case {
        const char* key;
        const char* value;
        bool stored;
        // True where the write must ask for exactly one sync after 1.5 seconds; false means that
        // no action at all may be called.
        bool delayedSync;
    };
    const Case cases[] = {
        {"ShowAs", "free", true, true},
        {"ShowAs", "maybe", false, false},           // not one of the choices
        {"ReminderMin", "90", true, true},
        {"ReminderMin", "40321", false, false},      // beyond four weeks
        {"ReminderMin", "12a", false, false},        // not a number
        {"CheckEvery", "4", false, false},           // below the range
        {"CheckEvery", "30", true, false},           // stored, no sync of its own
        {"NotifyEnabled", "0", true, false},
        {"NotifyEnabled", "yes", false, false},
        {"SnapshotRetain", "20", true, false},
        {"SnapshotRetain", "0d", false, false},
        {"SnapshotRetain", "forever", false, false},
        {"Heartbeat", "0", true, true},
        {"TripShape", "Both", true, true},
        {"MidnightAllDay", "0", true, true},
        {"NoSuchKey", "1", false, false},           // unknown keys are refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Several cases use the same key, so both the calls and the stored value are cleared
        // first. Otherwise "free" from the first ShowAs case would still be there when "maybe" is
        // expected to leave nothing.
        actions.calls.clear();
        (void)store.remove({c.key});
        // Read after the removal and just before the write, so the difference belongs to
        // writeSetting alone: one more for a stored value, unchanged for a refused one.
        const int tick = rows.tick();
        EXPECT_EQ(rows.writeSetting(c.key, c.value), c.stored);
        EXPECT_EQ(stored(c.key), c.stored ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(rows.tick(), tick + (c.stored ? 1 : 0));
        EXPECT_EQ(actions.calls, c.delayedSync ? std::vector<std::string>{"sync 15/10"} : std::vector<std::string>{});
    }
}

TEST_F(SettingsRowsPresenterTest, TypedNumbersAreTrimmedOfSpacesAndTabs) {
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    // Only the outer blanks go: " 12 " is stored as "12", while "1 2" keeps its inner space, is no
    // number and leaves the key unset.
    const Case cases[] = {{" 12 ", "12"}, {"\t30", "30"}, {"12a", std::nullopt}, {"", std::nullopt}, {"1 2", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        (void)store.remove({"BulkThreshold"});
        rows.typeNumber("BulkThreshold", c.typed);
        EXPECT_EQ(stored("BulkThreshold"), c.stored);
    }
}

TEST_F(SettingsRowsPresenterTest, AFileThatCannotBeReadIsNeitherOverwrittenNorSynced) {
    // The settings file now exists but does not parse. The write must report failure, leave the
    // text exactly as it was and ask for no sync.
    test::writeFile(store.url(), "not json");
    EXPECT_FALSE(rows.writeSetting("ShowAs", "free"));
    EXPECT_EQ(test::readFile(store.url()), "not json");
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(SettingsRowsPresenterTest, CalendarSwitches) {
    struct Case {
        const char* name;
        SettingsSnapshot before;
        const char* key;
        bool on;
        std::optional<std::string> storedAfter;
        std::string notice;
        std::vector<std::string> calls;
        bool displaySigRemoved;
    };
    // In the first case SyncOutlook is the only calendar at "1", so switching it off would leave
    // none: the value stays and the refusal is shown. With SyncGoogle also at "1" the same switch
    // passes. Turning Google on also drops its stored GoogleDisplaySig and offers email for that
    // provider, after the refresh and the sync.
    const Case cases[] = {
        {"the only calendar on cannot go off", {{"SyncOutlook", "1"}}, "SyncOutlook", false, "1",
         std::string(SettingsRowsPresenter::calendarRefusal), {}, false},
        {"one of two goes off", {{"SyncOutlook", "1"}, {"SyncGoogle", "1"}}, "SyncOutlook", false, "0", "",
         {"refresh", "sync 0/10"}, false},
        {"google on beside outlook", {{"SyncOutlook", "1"}, {"GoogleDisplaySig", "abc"}}, "SyncGoogle", true, "1", "",
         {"refresh", "sync 0/10", "offer google"}, true},
        {"an ordinary switch", {{"SyncOutlook", "1"}}, "NotifyEnabled", false, std::nullopt, "", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole snapshot rather than merging. Otherwise SyncGoogle from the
        // two-calendar case would already be on when the next case turns it on.
        ASSERT_TRUE(store.mutate([&](SettingsSnapshot& s) { s = c.before; }));
        actions.calls.clear();
        rows.setSwitch(c.key, c.on);
        if (std::string(c.key) != "NotifyEnabled") {
            EXPECT_EQ(stored(c.key), c.storedAfter);
        }
        EXPECT_EQ(rows.notice(), c.notice);
        EXPECT_EQ(actions.calls, c.calls);
        if (c.displaySigRemoved) {
            EXPECT_EQ(stored("GoogleDisplaySig"), std::nullopt);
        }
    }
    // This can be checked after the loop because the NotifyEnabled case is the last one, so no
    // later case has replaced the file's contents.
    EXPECT_EQ(stored("NotifyEnabled"), "0");
}

TEST_F(SettingsRowsPresenterTest, ASwitchThatPassesClearsTheRefusal) {
    seed({{"SyncOutlook", "1"}});
    rows.setSwitch("SyncOutlook", false);
    ASSERT_FALSE(rows.notice().empty());
    // Heartbeat has nothing to do with calendars; a later switch that passes is enough to take the
    // old refusal away.
    rows.setSwitch("Heartbeat", false);
    EXPECT_EQ(rows.notice(), "");
}

TEST_F(SettingsRowsPresenterTest, StartAtLoginFollowsTheDesktopAndShowsItsFailure) {
    actions.loginEnabled = false;
    rows.setSwitch("StartAtLogon", true);
    EXPECT_TRUE(rows.switchState("StartAtLogon"));
    EXPECT_EQ(rows.startupNotice(), "");
    // From here the recorder refuses. The login state is still on from the first switch, so asking
    // for off must leave the switch showing on, next to the failure text.
    actions.loginFailure = "Could not add Zorvimate to Startup Applications.";
    rows.setSwitch("StartAtLogon", false);
    EXPECT_TRUE(rows.switchState("StartAtLogon"));
    EXPECT_EQ(rows.startupNotice(), "Could not add Zorvimate to Startup Applications.");
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"login on", "login off"}));
}

TEST_F(SettingsRowsPresenterTest, ReminderOffKeepsTheLastTimeAndOnBringsItBack) {
    struct Case {
        const char* name;
        SettingsSnapshot before;
        std::string lastAfterOff;
        std::string afterOn;
    };
    const Case cases[] = {
        {"remembers 90", {{"ReminderMin", "90"}}, "90", "90"},
        {"default when never set", {}, "240", "240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.mutate([&](SettingsSnapshot& s) { s = c.before; }));
        // Switching off moves the current minutes to ReminderMinLast and writes "0" to
        // ReminderMin, so 90 becomes last 90 and current 0. With nothing stored, the default of
        // 240 is what gets remembered.
        rows.setReminder(false);
        EXPECT_EQ(stored("ReminderMin"), "0");
        EXPECT_EQ(stored("ReminderMinLast"), c.lastAfterOff);
        rows.setReminder(true);
        EXPECT_EQ(stored("ReminderMin"), c.afterOn);
    }
    // A remembered value that is not a positive number cannot be brought back, so switching on
    // uses 240 instead.
    const char* unusable[] = {"0", "-5", "x"};
    for (const char* last : unusable) {
        SCOPED_TRACE(last);
        ASSERT_TRUE(store.mutate([&](SettingsSnapshot& s) { s = {{"ReminderMin", "0"}, {"ReminderMinLast", last}}; }));
        rows.setReminder(true);
        EXPECT_EQ(stored("ReminderMin"), "240");
    }
}

TEST_F(SettingsRowsPresenterTest, EmailSwitchShowsOnOnlyOnceTheModelStoredIt) {
    rows.setEmail(true);
    // The request has gone out but nothing is stored yet, so the switch must not run ahead of the
    // answer.
    EXPECT_FALSE(rows.switchState("EmailChanges"));
    ASSERT_TRUE(actions.pendingEmail);
    seed({{"EmailChanges", "1"}});  // what the app model stores when the account agrees
    const int tick = rows.tick();
    // The value was written behind the rows' back; it is this callback that raises the tick by
    // one.
    actions.pendingEmail();
    EXPECT_EQ(rows.tick(), tick + 1);
    EXPECT_TRUE(rows.switchState("EmailChanges"));

    seed({{"EmailError", "Stopped"}});
    // Switching off waits for no answer: the value becomes "0" and the old error is removed before
    // the call returns.
    rows.setEmail(false);
    EXPECT_EQ(stored("EmailChanges"), "0");
    EXPECT_EQ(stored("EmailError"), std::nullopt);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"email on", "email off"}));
}

TEST_F(SettingsRowsPresenterTest, NotificationTestReadsTestingUntilItsResultArrives) {
    EXPECT_EQ(rows.testButtonTitle(), "Test notifications");
    rows.startNotificationTest();
    EXPECT_TRUE(rows.testing());
    EXPECT_EQ(rows.testButtonTitle(), "Testing\u2026");
    rows.startNotificationTest();  // a second press while testing does nothing
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"test"}));
    actions.pendingTest("Sent a test notification.");
    EXPECT_FALSE(rows.testing());
    EXPECT_EQ(rows.testNotice(), "Sent a test notification.");
}

TEST_F(SettingsRowsPresenterTest, AnswersAfterTheRowsAreGoneAreDropped) {
    std::function<void(std::string)> late;
    {
        SettingsRowsPresenter gone(store, actions);
        gone.startNotificationTest();
        // Takes a copy of the callback, which therefore outlives the presenter that made it.
        late = actions.pendingTest;
    }
    late("too late");  // must not touch the destroyed rows
    // Returning from the late call is the whole check; no presenter is left whose state could be
    // compared.
    SUCCEED();
}

}  // namespace
}  // namespace zorvimate
