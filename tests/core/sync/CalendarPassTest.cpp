/*
 * Drives whole calendar passes against an in-memory calendar service and checks what each one
 * leaves behind, for two providers in turn. Each pass is built anew over the same settings, paths,
 * clock and sleeper, and its connect step hands out a writer onto the shared service, so a second
 * run within a test plays the next tick on what the first one stored. Results are read from four
 * places: the service's calls and markers, the settings keys and state file, the log lines, and
 * the recorded hooks. Trouble is injected through a callback before each service call, a callback
 * or error inside the connect, or a stop requested on the sleeper.
 */
#include "core/sync/CalendarPass.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/accounts/OAuth.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/net/URLFailure.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "support/FetchFakes.hpp"
#include "support/LogCapture.hpp"
#include "support/MemoryCalendar.hpp"
#include "support/TempDir.hpp"
#include "RecordedHooks.hpp"

namespace zorvimate {
namespace {

using test::LogCapture;
using test::MemoryCalendarService;
using test::MemoryCalendarWriter;
using test::Recorded;
using test::RecordingSleeper;
using test::TempDir;

CalEvent ev(std::string uid, std::string summary, WallTime start) {
    return test::timedEvent(std::move(uid), std::move(summary), start);
}

// The expected literals below hang on this moment: a pass at 14:05 on 3 June puts the heartbeat at
// noon on 4 June and stamps it with hour 14, so moving this time means changing those too.
const WallTime kNow{2024, 6, 3, 14, 5, 0};  // a Monday
// The same check goes with each pass, also those given seven events instead of three; its numbers
// are not fitted to the event list.
const FeedCheck kComplete(3, 3, 0, 0, true, false, {});

// Holds everything that outlives a single pass. A test that needs a clean start has to reset the
// parts it cares about, because run() clears only the service's call list and the connect count.
class CalendarPassTest : public ::testing::TestWithParam<ProviderDef> {
protected:
    // Starts with the provider switched on, calendar "cal" chosen, and the stored name equal to
    // the service's name, so that a plain first pass meets neither a missing calendar nor a
    // rename.
    CalendarPassTest() {
        const ProviderDef& def = GetParam();
        service->providerId = def.id;
        // A test that replaces the service loses this and the provider id, and gets the fake's own
        // defaults unless it sets both again, as the two stop tests do.
        service->storesHash = def.id != "outlook";
        service->calendars["cal"].name = "Work";
        (void)settings.mutate([&](SettingsSnapshot& s) {
            s[def.settingKey] = "1";
            s[CalendarPass::calendarIdKey(def)] = "cal";
            s[CalendarPass::calendarNameKey(def)] = "Work";
        });
    }

    // The connect callback captures the fixture and reads its members only when the pass connects.
    // A service, hook or error swapped in after the pass was built therefore still takes effect.
    CalendarPass pass() {
        return CalendarPass(GetParam(), PassContext{settings, paths, "desk", recorded.hooks()},
                            [this]() -> std::unique_ptr<CalendarWriter> {
                                // Counted before anything can throw, so a connect that fails
                                // counts as well; the stop test relies on this when it expects 1
                                // for a token refresh that was cut off.
                                ++connects;
                                if (duringConnect) duringConnect();
                                // The error is thrown again on each connect until the test sets it
                                // back to nullptr.
                                if (connectError) std::rethrow_exception(connectError);
                                // Each connect gets a new writer, but all of them share one
                                // service, which is how a later pass finds the events and markers
                                // of an earlier one.
                                return std::make_unique<MemoryCalendarWriter>(service);
                            },
                            sleeper, clock, Product::general());
    }

    // Runs one pass and makes the counts cover that pass alone. The log, the recorded hooks, the
    // settings and the calendars' contents carry over. The time given here goes only to the pass;
    // the fixture's clock stands still unless a test sets it.
    SyncResult run(const std::vector<CalEvent>& events, bool requested = false, const WallTime& now = kNow,
                   bool resync = false, const FeedDigest* digest = nullptr) {
        service->calls.clear();
        connects = 0;
        return pass().run(events, kComplete, resync, requested, now, digest);
    }

    // Reads the settings anew on each call. The "(absent)" text keeps a missing key apart from one
    // stored with an empty value, which many checks below depend on.
    std::string stored(const std::string& key) {
        const auto s = settings.all();
        const auto found = s.find(key);
        return found == s.end() ? "(absent)" : found->second;
    }
    // Puts the provider's prefix before the suffix, so one assertion serves both providers.
    // Settings such as "Heartbeat" and "NotifyEnabled" are set without it because they are not
    // kept per provider.
    std::string key(const std::string& suffix) const { return GetParam().keyPrefix + suffix; }

    // Returns equal events on each call, a week or so after kNow. Two runs given three() therefore
    // have the same fingerprint, which the quiet-tick tests need.
    std::vector<CalEvent> three() const {
        return {ev("a", "A", {2024, 6, 10, 9, 0, 0}), ev("b", "B", {2024, 6, 11, 9, 0, 0}),
                ev("c", "C", {2024, 6, 12, 9, 0, 0})};
    }

    // Must stay ahead of paths and settings: members are built in declaration order, and each of
    // these is built from the one before it.
    TempDir dir;
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore settings{paths.settingsFile()};
    // Shared with the writers handed out at connect. Tests put a new one here to start again with
    // empty calendars.
    std::shared_ptr<MemoryCalendarService> service = std::make_shared<MemoryCalendarService>();
    FixedClock clock{kNow.utcDate()};
    // Also carries the stop: tests request it on its stop source. A std::stop_source cannot be
    // taken back once fired, so playing a restart means assigning a new one.
    RecordingSleeper sleeper;
    LogCapture log;
    Recorded recorded;
    // Connects since the last run() began. Passes started without run(), such as for raiseAlert or
    // removeMarkers, add to it without resetting it.
    int connects = 0;
    /// Runs inside the connect, as a token refresh would.
    std::function<void()> duringConnect;
    std::exception_ptr connectError;
};

TEST_P(CalendarPassTest, AFirstPassWritesEverythingPersistsAndPlacesTheHeartbeat) {
    EXPECT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(service->count("create"), 3U);
    EXPECT_EQ(recorded.successes, 1);
    const auto label = GetParam().label;
    EXPECT_EQ(log.startingWith("--- " + label + " sync pass started (").size(), 1U);
    // No display signature is stored yet, and the pass reports that as a change of the written
    // form although no setting was touched.
    EXPECT_EQ(log.containing("display settings or the written form changed (showAs=busy, reminder=240, "
                             "codesAllDay=false, tripsOnly=false, tripShape=trip, preset=Full, format f1)")
                  .size(),
              1U);
    EXPECT_EQ(log.containing(label + " sync complete - created 3, updated 0, deleted 0.").size(), 1U);
    EXPECT_EQ(log.containing("Heartbeat moved to Tue 4 Jun 12:00.").size(), 1U);
    const auto markers = service->markers("cal", MarkerKind::heartbeat);
    ASSERT_EQ(markers.size(), 1U);
    EXPECT_EQ(markers[0]->start, (WallTime{2024, 6, 4, 12, 0, 0}));
    EXPECT_EQ(markers[0]->end, (WallTime{2024, 6, 4, 12, 30, 0}));
    // The stamp joins the marker's day with the day and hour of the pass that wrote it. The hour
    // part, 14 here, is what keeps a tick at 14:40 quiet and lets one at 15:02 refresh the marker.
    EXPECT_EQ(stored(key("HeartbeatStamp")), "2024-06-04|2024-06-03 14");
    EXPECT_EQ(stored(key("HeartbeatCal")), "cal");
    EXPECT_NE(stored(key("DisplaySig")), "(absent)");
    // The feed's fingerprint is kept in one place per provider: for outlook in the sync state
    // file, with no FeedHash setting at all, otherwise in the FeedHash setting.
    if (GetParam().id == "outlook") {
        const auto state = ChangeDetector::load(paths.syncStateFile());
        ASSERT_TRUE(state);
        EXPECT_EQ(state->feedHash, ChangeDetector::feedHash(three()));
        EXPECT_EQ(stored(key("FeedHash")), "(absent)");
    } else {
        EXPECT_EQ(stored(key("FeedHash")), ChangeDetector::feedHash(three()));
    }
}

// A timer tick takes the shortcut when the feed's fingerprint is unchanged and the heartbeat was
// already stamped within this hour. It then does not even connect, yet it still counts as a
// success.
TEST_P(CalendarPassTest, ATickWithNothingNewTouchesNothingUntilTheHourTurns) {
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    log.clear();
    EXPECT_EQ(run(three(), false, {2024, 6, 3, 14, 40, 0}), SyncResult::ok);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(log.lines().back(), "No changes (fingerprint " + ChangeDetector::feedHash(three()) + ") - nothing touched.");
    // The hooks are not reset between runs, so this is the first pass plus the quiet tick.
    EXPECT_EQ(recorded.successes, 2);

    // A requested run never takes the shortcut.
    EXPECT_EQ(run(three(), true, {2024, 6, 3, 14, 41, 0}), SyncResult::ok);
    EXPECT_EQ(connects, 1);

    // The feed is still the same, but the stamp says hour 14 and it is now 15, so the tick
    // connects for the heartbeat alone.
    EXPECT_EQ(run(three(), false, {2024, 6, 3, 15, 2, 0}), SyncResult::ok);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(service->count("create") + service->count("update") + service->count("delete"), 0U);
    // The rewrite count belongs to the marker and is not cleared by run(). A value of 1 after both
    // later passes shows that the requested one at 14:41 connected but left the marker alone,
    // since its hour had not turned.
    EXPECT_EQ(service->markers("cal", MarkerKind::heartbeat)[0]->rewrites, 1);
    EXPECT_EQ(log.lines().back(), "Heartbeat refreshed (still Tue 4 Jun 12:00).");
}

// A digest worked out beforehand must lead to the same stored values as when the pass hashes the
// events itself. Otherwise a pass with a digest and one without would each see the other's state
// as a changed feed.
TEST_P(CalendarPassTest, ThePassComparesAndStoresTheSyncsDigestAsItsOwnHashing) {
    const auto events = three();
    const auto digest = ChangeDetector::digest(events);
    ASSERT_EQ(run(events, true, kNow, false, &digest), SyncResult::ok);
    if (GetParam().id == "outlook") {
        const auto state = ChangeDetector::load(paths.syncStateFile());
        ASSERT_TRUE(state);
        // Compares the whole state, its time included. That works because the state takes its time
        // from the fixture's clock, which does not move between the pass and this check.
        EXPECT_EQ(*state, ChangeDetector::state(ChangeDetector::feedHash(events), events, clock.now()));
    } else {
        EXPECT_EQ(stored(key("FeedHash")), ChangeDetector::feedHash(events));
    }
    log.clear();
    EXPECT_EQ(run(events, false, {2024, 6, 3, 14, 40, 0}, false, &digest), SyncResult::ok);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(log.lines().back(), "No changes (fingerprint " + digest.feedHash + ") - nothing touched.");
}

TEST_P(CalendarPassTest, TheIdTheServiceReturnsIsKeptSoTheNextTickStaysQuiet) {
    // The calendar is moved to its new id and the chosen id "cal" is left as a mere alias, so the
    // look-up succeeds but answers with a different id than the one asked for.
    service->calendars["CAL-canonical"] = service->calendars["cal"];
    service->calendars.erase("cal");
    service->canonicalIds["cal"] = "CAL-canonical";
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    // Both the chosen calendar and the heartbeat's calendar must take the returned id. The tick at
    // 14:30 then finds everything in agreement and makes no call.
    EXPECT_EQ(stored(CalendarPass::calendarIdKey(GetParam())), "CAL-canonical");
    EXPECT_EQ(stored(key("HeartbeatCal")), "CAL-canonical");
    EXPECT_EQ(run(three(), false, {2024, 6, 3, 14, 30, 0}), SyncResult::ok);
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(service->calls.empty());
}

TEST_P(CalendarPassTest, FollowsARenameAndRecordsAFirstName) {
    // The fixture stored the name "Work", so the difference shows up at the first look-up. The id
    // is what identifies the calendar; the name only follows it.
    service->calendars["cal"].name = "Rota";
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(log.containing("Calendar was renamed in " + GetParam().label + " ('Work' -> 'Rota') - following it.")
                  .size(),
              1U);
    EXPECT_EQ(log.containing("Writing into calendar 'Rota'.").size(), 1U);
    EXPECT_EQ(stored(CalendarPass::calendarNameKey(GetParam())), "Rota");

    // Without a stored name there is nothing to compare with, so the pass records the name it
    // finds instead of reporting a rename.
    settings.remove({CalendarPass::calendarNameKey(GetParam())});
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(log.containing(GetParam().label + " calendar name recorded: 'Rota'.").size(), 1U);
}

// A calendar can turn out to be gone at three points: at the look-up, at the listing, or during
// the writes. All three must end in the same pause, kept in a setting so that later passes stop
// before they connect.
TEST_P(CalendarPassTest, AGoneCalendarPausesSyncingUntilAnotherIsChosen) {
    struct Case {
        const char* why;
        std::function<void(MemoryCalendarService&)> breakIt;
        // Whether notifications are switched on. This decides only whether the missing-calendar
        // hook is called; the pause, the log line and the recorded failure come either way.
        bool notify;
    };
    const Case cases[] = {
        {"find answers absent", [](MemoryCalendarService& s) { s.calendars.erase("cal"); }, true},
        {"list answers 410",
         [](MemoryCalendarService& s) {
             // The look-up still succeeds in this case, so the 410 from the listing alone has to
             // be enough to call the calendar gone.
             s.beforeCall = [](const MemoryCalendarService::Call& c) {
                 if (c.op == "list") throw CalendarWriteError("List events", 410, std::nullopt, "");
             };
         },
         false},
        {"a create answered 404 while the calendar answers 404",
         [](MemoryCalendarService& s) {
             // The calendar vanishes just before the create is carried out, after the look-up and
             // the listing have already succeeded. The captured reference stays good because this
             // hook is a member of the very service it refers to.
             s.beforeCall = [&s](const MemoryCalendarService::Call& c) {
                 if (c.op == "create") s.calendars.erase("cal");
             };
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        service = std::make_shared<MemoryCalendarService>();
        service->calendars["cal"].name = "Work";
        // The flag set by the case before would otherwise make this pass skip at once, and the
        // case would never reach its own fault.
        settings.remove({Providers::calendarMissingKey(GetParam())});
        settings.set("NotifyEnabled", c.notify ? "1" : "0");
        recorded = {};
        log.clear();
        c.breakIt(*service);
        EXPECT_EQ(run(three(), true), SyncResult::failed);
        const std::string advice =
            GetParam().id == "outlook" ? "Rebuild it, or choose a different one." : "Create a new one.";
        EXPECT_EQ(log.containing("Calendar 'Work' no longer exists - syncing PAUSED. Open Zorvimate: " + advice).size(),
                  1U);
        EXPECT_EQ(stored(Providers::calendarMissingKey(GetParam())), "1");
        EXPECT_EQ(recorded.missing.size(), c.notify ? 1U : 0U);
        EXPECT_EQ(recorded.failures, std::vector<std::string>{"Calendar 'Work' no longer exists."});

        // Even a requested run does not get past the pause: it fails without connecting.
        EXPECT_EQ(run(three(), true), SyncResult::failed);
        EXPECT_EQ(connects, 0);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the line begins with this text.
        EXPECT_EQ(log.lines().back().rfind("Sync skipped: the " + GetParam().label + " calendar no longer exists.", 0),
                  0U);
    }
}

// The kind of error decides the wording. A 503 is put down to the service and left for the next
// pass, a 403 is reported as unhandled with its own text, and a lost sign-in gets its own result
// and tells the user where to sign in. None of them may mark the calendar as missing.
TEST_P(CalendarPassTest, ErrorsEndThePassInTheirOwnWords) {
    struct Case {
        const char* why;
        std::function<void()> raise;
        SyncResult result;
        // The log line and the recorded failure are listed apart because they differ: for the 403
        // the log adds "Unhandled: " in front, and for the 503 the recorded text has no full stop.
        std::string line;
        std::string failure;
    };
    const std::string label = GetParam().label;
    const Case cases[] = {
        {"a throttled find", [] { throw CalendarWriteError("Find calendar", 503, std::nullopt, "busy"); },
         SyncResult::failed, label + " is not answering (503) - trying again next pass.",
         label + " is not answering (503) - trying again next pass"},
        {"a refused find", [] { throw CalendarWriteError("Find calendar", 403, std::nullopt, "denied"); },
         SyncResult::failed, "Unhandled: Find calendar failed: 403 - denied", "Find calendar failed: 403 - denied"},
        {"a lost sign-in", [] { throw SignInRequiredError("x", "Sign-in has expired or was revoked (401)"); },
         SyncResult::needsSignIn,
         "Sign-in has expired or was revoked (401). Open Zorvimate, go to Settings, and press Sign in on the " +
             label + " row.",
         "Sign-in has expired or was revoked (401)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        recorded = {};
        service->beforeCall = [&c](const MemoryCalendarService::Call& call) {
            if (call.op == "find") c.raise();
        };
        EXPECT_EQ(run(three(), true), c.result);
        EXPECT_EQ(log.lines().back(), c.line);
        EXPECT_EQ(recorded.failures, std::vector<std::string>{c.failure});
        EXPECT_EQ(stored(Providers::calendarMissingKey(GetParam())), "(absent)");
    }
    // The hooks are reset at the start of each case, so this sees only the last one. The lost
    // sign-in has to stay last in the table.
    EXPECT_EQ(recorded.signIns, std::vector<std::string>{label});
    EXPECT_EQ(stored(Providers::signInRequiredKey(GetParam())), "1");
    service->beforeCall = nullptr;
    // A requested run goes ahead although the sign-in flag is set, and its success clears the
    // flag.
    EXPECT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(stored(Providers::signInRequiredKey(GetParam())), "(absent)");
}

// A keyring that cannot be read says nothing about whether the sign-in is still valid. The pass
// fails, but it must neither ask for a new sign-in nor set the flag for one, and the next pass
// simply reads the keyring again.
TEST_P(CalendarPassTest, ASignInTheKeyringCannotGiveNowIsNeitherUnhandledNorOneToSignInAgain) {
    struct Case {
        KeyringUnavailable reason;
        std::string why;
    };
    const std::string label = GetParam().label;
    const Case cases[] = {
        {KeyringUnavailable::locked, "the keyring is locked"},
        {KeyringUnavailable::noAnswer, "the keyring did not answer in time"},
        {KeyringUnavailable::gone, "no keyring service is running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        recorded = {};
        log.clear();
        // Raised inside the connect, so the pass meets it before any call to the calendar.
        connectError = std::make_exception_ptr(KeychainUnavailableError(c.reason, 2, "the collection is locked"));
        CalendarPass once = pass();
        EXPECT_EQ(once.run(three(), kComplete, false, true, kNow), SyncResult::failed);
        const std::string note = "The " + label + " sign-in could not be read from the keyring now: " + c.why +
                                 " (Keyring error 2: the collection is locked)";
        EXPECT_EQ(log.lines().back(), note + ". It stays stored; the next pass reads it again.");
        // Recorded as failed with the error's own text, as any other failure.
        EXPECT_EQ(recorded.failures, std::vector<std::string>{"Keyring error 2: the collection is locked"});
        // Each phrase belongs to a different outcome; finding one would mean that the error had
        // been sorted into the wrong kind.
        for (const char* wrong : {"Unhandled", "again in Settings", "press Sign in", "not answering"}) {
            EXPECT_EQ(log.containing(wrong).size(), 0U) << wrong;
        }
        EXPECT_TRUE(recorded.signIns.empty());
        EXPECT_EQ(stored(Providers::signInRequiredKey(GetParam())), "(absent)");
    }
    // The store ended by the program's stop says the stop's one line.
    recorded = {};
    log.clear();
    // No stop is requested on the sleeper here. The error's reason alone has to be enough for the
    // pass to end as stopped and not as failed.
    connectError = std::make_exception_ptr(KeychainUnavailableError(KeyringUnavailable::stopped, 0, "stopped"));
    CalendarPass stopped = pass();
    EXPECT_EQ(stopped.run(three(), kComplete, false, true, kNow), SyncResult::stopped);
    EXPECT_EQ(log.lines().back(),
              "The program is stopping, so the " + label + " sync ends here; the next pass does what is left.");
    EXPECT_EQ(recorded.failures, std::vector<std::string>{"The " + label + " sync was ended by the program stopping."});
    connectError = nullptr;
    EXPECT_EQ(run(three(), true), SyncResult::ok);
}

TEST_P(CalendarPassTest, FailedWritesPersistNothingAndLeaveTheHeartbeat) {
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    // Only a provider that keeps its state in the file has something to compare; for the other one
    // this stays empty and the check further down is left out.
    const std::string stateBefore = std::filesystem::exists(paths.syncStateFile())
                                        ? test::readFile(paths.syncStateFile())
                                        : std::string();
    const std::string feedHash = stored(key("FeedHash"));
    auto changed = three();
    changed[0].summary = "A2";
    changed[1].summary = "B2";
    service->beforeCall = [](const MemoryCalendarService::Call& c) {
        if (c.op == "update") throw CalendarWriteError("Update event", 400, std::nullopt, "bad");
    };
    recorded = {};
    // At 16:00 the stamp from hour 14 is out of date, so the heartbeat would be due. It must be
    // left alone all the same, because a fresh marker would vouch for a calendar that is
    // incomplete.
    EXPECT_EQ(run(changed, false, {2024, 6, 3, 16, 0, 0}), SyncResult::failed);
    EXPECT_EQ(log.containing("2 calendar write(s) failed - calendar is INCOMPLETE.").size(), 1U);
    EXPECT_EQ(recorded.failures, std::vector<std::string>{"2 " + GetParam().label + " calendar write(s) failed this pass."});
    // Keeping the old fingerprint is what brings the failed writes back. Had the new one been
    // stored, the next tick would find nothing changed and leave the two updates undone.
    EXPECT_EQ(stored(key("FeedHash")), feedHash);
    if (!stateBefore.empty()) {
        EXPECT_EQ(test::readFile(paths.syncStateFile()), stateBefore);
    }
    EXPECT_EQ(stored(key("HeartbeatStamp")), "2024-06-04|2024-06-03 14");
    EXPECT_EQ(service->count("marker"), 0U);
}

// Once the program stops, every call still to come would end at once as
// cancelled. The pass sends nothing more, says in one line that the stop
// ended it, counts no failed write and blames no service; nothing is
// persisted and no removal is made or held back, so the next pass takes it
// up, a timer tick included. A heartbeat the stop cut off after the state was
// kept leaves the pass a success.
TEST_P(CalendarPassTest, TheProgramsStopEndsThePassAtOnceBlamingNoService) {
    const std::string label = GetParam().label;
    const auto cancelled = [] { throw URLFailure(URLError::fromCode(URLError::cancelled)); };
    // What stands in the calendars before the pass. The last two both put a heartbeat in calendar
    // "old" and differ in the keys that name it: the current heartbeat's, or those for one left
    // behind by an earlier move.
    enum class Markers { none, standingAlert, heartbeatInAnotherCalendar, heartbeatLeftInTheOldCalendar };
    // Where the stop finds the pass, which settles the result expected: stopped with the short
    // line, stopped with a line giving the counts so far, or ok because the state had already been
    // stored.
    enum class Ends { beforeTheWrites, inTheWrites, afterTheStateWasKept };
    struct Case {
        const char* where;
        Markers markers;
        /// At this call the stop fires (unless it waits for the retry's
        /// pause), then the call does what it does.
        std::string op;
        int occurrence;
        bool stopInThePause;
        std::function<void()> then;
        Ends ends;
        // Calls sent, with the one that was cut off included: a stop at the third create gives 3.
        std::size_t creates, updates, deletes;
        /// The standing alert is still there afterwards.
        bool alertStays;
    };
    // The feed holds seven events, of which "a" is already there and "left" is no longer wanted,
    // so a full pass makes 1 update, 6 creates and 1 delete, in that order. A stop at the third
    // create thus shows 3, 1 and 0. Removing an old heartbeat is a second delete after that of
    // "left", hence occurrence 2.
    const Case cases[] = {
        {"a create cut off", Markers::none, "create", 3, false, cancelled, Ends::inTheWrites, 3, 1, 0, false},
        {"a create answered within its grace", Markers::none, "create", 3, false, [] {}, Ends::inTheWrites, 3, 1, 0,
         false},
        {"a retry's pause cut off", Markers::none, "update", 1, true,
         [] { throw CalendarWriteError("Update event", 503, std::nullopt, "busy"); }, Ends::inTheWrites, 0, 1, 0,
         false},
        {"the listing cut off", Markers::none, "list", 1, false, cancelled, Ends::beforeTheWrites, 0, 0, 0, false},
        {"the calendar's look-up cut off", Markers::none, "find", 1, false, cancelled, Ends::beforeTheWrites, 0, 0, 0,
         false},
        {"the connect's token refresh cut off", Markers::none, "connect", 1, false,
         [] { throw OAuthError("network", "cancelled"); }, Ends::beforeTheWrites, 0, 0, 0, false},
        {"stopped before the pass began", Markers::none, "", 0, false, nullptr, Ends::beforeTheWrites, 0, 0, 0, false},
        {"the standing alert's removal cut off", Markers::standingAlert, "delete", 1, false, cancelled,
         Ends::beforeTheWrites, 0, 0, 1, true},
        {"the standing alert's removal answered within its grace", Markers::standingAlert, "delete", 1, false,
         [] {}, Ends::beforeTheWrites, 0, 0, 1, false},
        {"the heartbeat's write cut off", Markers::none, "marker", 1, false, cancelled,
         Ends::afterTheStateWasKept, 6, 1, 1, false},
        {"the old calendar's heartbeat removal cut off", Markers::heartbeatInAnotherCalendar, "delete", 2, false,
         cancelled, Ends::afterTheStateWasKept, 6, 1, 2, false},
        {"the removal of a heartbeat left behind earlier cut off", Markers::heartbeatLeftInTheOldCalendar, "delete", 2,
         false, cancelled, Ends::afterTheStateWasKept, 6, 1, 2, false},
    };
    const SettingsSnapshot baseline = settings.all();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // An owned event to rewrite, one that left the feed, and six to create.
        service = std::make_shared<MemoryCalendarService>();
        service->providerId = GetParam().id;
        service->storesHash = GetParam().id != "outlook";
        service->calendars["cal"].name = "Work";
        service->calendars["old"].name = "Before";
        // Same uid as an event in the feed but another summary and day, so the pass has to update
        // it instead of creating it.
        service->addOwned("cal", ev("a", "Old A", {2024, 6, 10, 9, 0, 0}));
        service->addOwned("cal", ev("left", "Left", {2024, 6, 20, 9, 0, 0}));
        std::vector<CalEvent> events;
        for (const char* uid : {"a", "b", "c", "d", "e", "f", "g"}) {
            events.push_back(ev(uid, uid, {2024, 6, 12, 9, 0, 0}));
        }
        // What an earlier case wrote or kept is forgotten.
        std::filesystem::remove(paths.passProgressFile(GetParam().id));
        std::filesystem::remove(paths.syncStateFile());
        (void)settings.mutate([&](SettingsSnapshot& s) { s = baseline; });
        std::string oldHeartbeat;
        if (c.markers == Markers::standingAlert) {
            // Goes through a real pass so that the alert's id is stored in the settings along with
            // the marker.
            pass().raiseAlert("sync-failing", kNow, std::nullopt);
            ASSERT_EQ(service->markers("cal", MarkerKind::alert).size(), 1U);
        } else if (c.markers != Markers::none) {
            // Writes the marker straight into "old", without a pass; the keys that a pass would
            // have stored are then filled in by hand.
            MemoryCalendarWriter writer(service);
            writer.setCalendarId("old");
            oldHeartbeat = writer.upsertMarker(MarkerKind::heartbeat, std::nullopt, "hb", "", kNow, kNow);
            const bool leftBehind = c.markers == Markers::heartbeatLeftInTheOldCalendar;
            (void)settings.mutate([&](SettingsSnapshot& s) {
                s[key(leftBehind ? "OldHeartbeatId" : "HeartbeatId")] = oldHeartbeat;
                s[key(leftBehind ? "OldHeartbeatCal" : "HeartbeatCal")] = "old";
                // An earlier day and hour than kNow, so the heartbeat is due in this pass.
                s[key("HeartbeatStamp")] = "2024-06-03|2024-06-02 09";
            });
        }
        // Taken after the markers are set up, as the heartbeat's keys are later compared with it.
        const SettingsSnapshot before = settings.all();
        sleeper.stop = std::stop_source();
        log.clear();
        recorded = {};

        int seen = 0;
        // The stop comes first and the call's own outcome second, so the call counts as already
        // under way when the stop arrives. An empty outcome lets the call succeed, which plays an
        // answer that came in within the grace.
        const auto stopHere = [&] {
            if (!c.stopInThePause) sleeper.stop.request_stop();
            if (c.then) c.then();
        };
        std::size_t sentAfterStop = 0;
        service->beforeCall = [&](const MemoryCalendarService::Call& call) {
            // Looked at before the stop can fire, so the call that triggers the stop is not
            // counted, only those sent after it.
            if (sleeper.stop.stop_requested()) ++sentAfterStop;
            if (call.op == c.op && ++seen == c.occurrence) stopHere();
        };
        // Connecting does not go through the service's call hook, so a stop during the token
        // refresh needs this one.
        duringConnect = [&] {
            if (c.op == "connect") stopHere();
        };
        // The retry's pause is where the stop finds it.
        sleeper.onPause = [&](std::size_t) { sleeper.stop.request_stop(); };
        if (c.op.empty()) sleeper.stop.request_stop();

        const bool kept = c.ends == Ends::afterTheStateWasKept;
        // Once the state is stored the pass has done its work, so a stop after that point still
        // gives ok.
        EXPECT_EQ(run(events, true), kept ? SyncResult::ok : SyncResult::stopped);
        EXPECT_EQ(sentAfterStop, 0U) << "a call went out after the stop";
        EXPECT_EQ(service->count("create"), c.creates);
        EXPECT_EQ(service->count("update"), c.updates);
        EXPECT_EQ(service->count("delete"), c.deletes);
        EXPECT_EQ(connects, c.op.empty() ? 0 : 1);

        const std::string ended = "The program is stopping, so the " + label + " sync ends here";
        // Exactly one line may mention the stop, however many steps it cut short.
        ASSERT_EQ(log.containing("program is stopping").size(), 1U);
        if (c.ends == Ends::inTheWrites) {
            EXPECT_EQ(log.startingWith(ended + " - created ").size(), 1U);
        } else {
            EXPECT_EQ(log.lines().back(), ended + "; the next pass does what is left.");
        }
        std::vector<std::string> blames{"failed in a row", "INCOMPLETE", "Unhandled", "not answering",
                                        "write failed",    "delete failed", "HELD", "could not be", "(continuing)"};
        // After the state was kept, the completion line is true and may appear; in a pass that was
        // stopped earlier it would be wrong.
        if (!kept) blames.emplace_back("sync complete");
        for (const auto& blame : blames) {
            EXPECT_TRUE(log.containing(blame).empty()) << blame;
        }
        // Nothing is held back on the stop's account.
        EXPECT_EQ(stored(key("AlertRetry")), "(absent)");
        EXPECT_EQ(stored(key("HeartbeatRetry")), "(absent)");
        if (kept) {
            EXPECT_TRUE(recorded.failures.empty());
            EXPECT_EQ(recorded.successes, 1);
            EXPECT_NE(stored(key("DisplaySig")), "(absent)");
        } else {
            EXPECT_EQ(recorded.failures,
                      std::vector<std::string>{"The " + label + " sync was ended by the program stopping."});
            EXPECT_EQ(recorded.successes, 0);
            // With no signature, fingerprint or state file stored, the next tick cannot take the
            // nothing-changed shortcut and has to do the work again.
            EXPECT_EQ(stored(key("DisplaySig")), "(absent)");
            EXPECT_EQ(stored(key("FeedHash")), "(absent)");
            EXPECT_FALSE(std::filesystem::exists(paths.syncStateFile()));
        }
        // The heartbeat's keys are as they were: no new marker, none moved aside.
        for (const char* heartbeatKey :
             {"HeartbeatId", "HeartbeatCal", "HeartbeatStamp", "OldHeartbeatId", "OldHeartbeatCal"}) {
            const auto was = before.find(key(heartbeatKey));
            // Compared with the snapshot and not with fixed texts, because the cases start with
            // different heartbeat keys, or with none.
            EXPECT_EQ(stored(key(heartbeatKey)), was == before.end() ? "(absent)" : was->second) << heartbeatKey;
        }
        // Holds also where the old calendar's removal was cut off: that removal comes before the
        // new marker is written, so the stop leaves no second heartbeat.
        EXPECT_EQ(service->markers("cal", MarkerKind::heartbeat).size(), 0U);
        EXPECT_EQ(service->markers("cal", MarkerKind::alert).size(), c.alertStays ? 1U : 0U);
        EXPECT_EQ(stored(key("AlertId")) != "(absent)", c.alertStays);

        // After the restart the next timer tick does what the stop left.
        sleeper.stop = std::stop_source();
        service->beforeCall = nullptr;
        duringConnect = nullptr;
        log.clear();
        // Not a requested run: an ordinary timer tick must pick up the rest by itself.
        EXPECT_EQ(run(events, false), SyncResult::ok);
        EXPECT_TRUE(service->markers("cal", MarkerKind::alert).empty());
        EXPECT_EQ(stored(key("AlertId")), "(absent)");
        EXPECT_EQ(service->markers("cal", MarkerKind::heartbeat).size(), 1U);
        EXPECT_TRUE(service->markers("old", MarkerKind::heartbeat).empty());
        EXPECT_EQ(stored(key("HeartbeatCal")), "cal");
        // The seven events of the feed, whatever share of them was written before the stop; "left"
        // is gone.
        EXPECT_EQ(service->ownedByUid("cal").size(), 7U);
    }
}

// The marker steps outside a sync's writes end the same way at a quit: a
// switched-off calendar's heartbeat removal, a sign-out's removals and a
// raised alert. The stop's own cancellation blames no calendar and holds
// nothing back, and the ids stay so that the step is done again; a refusal
// the calendar answered within the stop's grace keeps its line and its hour.
TEST_P(CalendarPassTest, TheProgramsStopEndsAMarkerStepBlamingNoService) {
    const std::string label = GetParam().label;
    const auto cancelled = [] { throw URLFailure(URLError::fromCode(URLError::cancelled)); };
    // Three ways to reach the marker code: a pass for a provider that is switched off, the
    // removals of a sign-out, and raising an alert.
    enum class Step { switchedOffPass, signOut, raiseAlert };
    struct Case {
        const char* where;
        Step step;
        /// At this call the stop fires, then the call does what it does.
        std::string op;
        int occurrence;
        std::function<void()> then;
        /// The one line about the stop, if any.
        std::string stopLine;
        /// A line that blames the calendar, and the hold that comes with it.
        std::string blame;
        // Suffix of the key that holds the next attempt back; empty means that neither of the two
        // retry keys may be set.
        std::string held;
        // What is expected right after the stop, before the step is done a second time.
        bool heartbeatStays, alertStays;
    };
    const std::string passEnds = "The program is stopping, so the " + label + " sync ends here; the next pass does "
                                 "what is left.";
    const std::string removalEnds =
        "The program is stopping, so removing the " + label + " markers ends here; their ids are kept to try again.";
    // A sign-out removes the heartbeat first and then the alert, connecting separately for each.
    // That is why the second delete or the second connect is the alert's, and why the heartbeat is
    // already gone in those cases. In the last case the calendar did answer, with a 500, so the
    // refusal is reported and held back like one without a stop.
    const Case cases[] = {
        {"a switched-off calendar's heartbeat removal cut off", Step::switchedOffPass, "delete", 1, cancelled,
         passEnds, "", "", true, false},
        {"a switched-off calendar's connect cut off", Step::switchedOffPass, "connect", 1,
         [] { throw OAuthError("network", "cancelled"); }, passEnds, "", "", true, false},
        {"a sign-out's heartbeat removal cut off", Step::signOut, "delete", 1, cancelled, removalEnds, "", "", true,
         true},
        {"a sign-out's alert removal cut off", Step::signOut, "delete", 2, cancelled, removalEnds, "", "", false,
         true},
        {"a sign-out's way in for the alert cut off", Step::signOut, "connect", 2,
         [] { throw OAuthError("network", "cancelled"); }, removalEnds, "", "", false, true},
        {"an alert's write cut off", Step::raiseAlert, "marker", 1, cancelled, passEnds, "", "", true, false},
        {"an alert's calendar look-up cut off", Step::raiseAlert, "find", 1, cancelled, passEnds, "", "", true,
         false},
        {"an alert removal the calendar refused within the grace", Step::signOut, "delete", 2,
         [] { throw CalendarWriteError("Delete event", 500, std::nullopt, "down"); }, "",
         "Alert event could not be removed from " + label + " (", "AlertRetry", false, true},
    };
    const SettingsSnapshot baseline = settings.all();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        service = std::make_shared<MemoryCalendarService>();
        service->providerId = GetParam().id;
        service->storesHash = GetParam().id != "outlook";
        service->calendars["cal"].name = "Work";
        std::filesystem::remove(paths.syncStateFile());
        (void)settings.mutate([&](SettingsSnapshot& s) { s = baseline; });
        sleeper.stop = std::stop_source();
        // A heartbeat in place and, for a sign-out, a standing alert.
        ASSERT_EQ(run(three(), true), SyncResult::ok);
        if (c.step == Step::signOut) {
            // Raised after the full pass, not before it, because a pass clears a standing alert.
            pass().raiseAlert("sync-failing", kNow, std::nullopt);
            ASSERT_EQ(service->markers("cal", MarkerKind::alert).size(), 1U);
        }
        // Switched off only now, since the setup pass above has to place the heartbeat.
        if (c.step != Step::raiseAlert) settings.set(GetParam().settingKey, "0");
        log.clear();
        recorded = {};
        // The steps below do not go through run(), which would otherwise have cleared the setup's
        // calls.
        service->calls.clear();

        int seen = 0;
        const auto stopHere = [&] {
            sleeper.stop.request_stop();
            if (c.then) c.then();
        };
        std::size_t sentAfterStop = 0;
        service->beforeCall = [&](const MemoryCalendarService::Call& call) {
            if (sleeper.stop.stop_requested()) ++sentAfterStop;
            if (call.op == c.op && ++seen == c.occurrence) stopHere();
        };
        // Counted here and not through the fixture's counter, which still includes the connects of
        // the setup.
        int connectsSeen = 0;
        duringConnect = [&] {
            if (c.op == "connect" && ++connectsSeen == c.occurrence) stopHere();
        };
        const auto act = [&](bool requested) {
            switch (c.step) {
                case Step::switchedOffPass:
                    // The result stays disabled even when the stop cuts the removal off; the stop
                    // shows only in the log line, and no failure is recorded.
                    EXPECT_EQ(pass().run(three(), kComplete, false, requested, kNow), SyncResult::disabled);
                    break;
                case Step::signOut:
                    (void)pass().removeMarkers(kNow);
                    break;
                case Step::raiseAlert:
                    pass().raiseAlert("sync-failing", kNow, std::nullopt);
                    break;
            }
        };
        act(true);
        duringConnect = nullptr;

        EXPECT_EQ(sentAfterStop, 0U) << "a call went out after the stop";
        // Compares the full list, so a second line about the stop fails as well as a missing one.
        EXPECT_EQ(log.containing("program is stopping"), c.stopLine.empty() ? std::vector<std::string>()
                                                                             : std::vector<std::string>{c.stopLine});
        if (c.blame.empty()) {
            for (const char* blame : {"could not be", "(continuing)", "failed"}) {
                EXPECT_TRUE(log.containing(blame).empty()) << blame;
            }
        } else {
            EXPECT_EQ(log.startingWith(c.blame).size(), 1U);
        }
        for (const char* retry : {"HeartbeatRetry", "AlertRetry"}) {
            EXPECT_EQ(stored(key(retry)) != "(absent)", c.held == retry) << retry;
        }
        EXPECT_TRUE(recorded.failures.empty());
        EXPECT_EQ(service->markers("cal", MarkerKind::heartbeat).size(), c.heartbeatStays ? 1U : 0U);
        EXPECT_EQ(stored(key("HeartbeatId")) != "(absent)", c.heartbeatStays);
        EXPECT_EQ(service->markers("cal", MarkerKind::alert).size(), c.alertStays ? 1U : 0U);
        EXPECT_EQ(stored(key("AlertId")) != "(absent)", c.alertStays);

        // After the restart the same step, on a timer tick where it has one,
        // does what the stop left.
        sleeper.stop = std::stop_source();
        service->beforeCall = nullptr;
        act(false);
        const bool raised = c.step == Step::raiseAlert;
        // This covers the refused removal too. The clock has not moved and AlertRetry is set, yet
        // the sign-out removes the alert: its removal does not wait for the hour to pass.
        EXPECT_EQ(service->markers("cal", MarkerKind::alert).size(), raised ? 1U : 0U);
        if (c.step == Step::switchedOffPass) {
            EXPECT_TRUE(service->markers("cal", MarkerKind::heartbeat).empty());
            EXPECT_EQ(stored(key("HeartbeatId")), "(absent)");
        }
    }
}

// The heartbeat is written last, after the events are in the calendar and the state is stored.
// Losing the sign-in there must not throw that work away, but the pass still reports the lost
// sign-in and records no success.
TEST_P(CalendarPassTest, ALostSignInAtTheHeartbeatComesAfterTheStateIsStored) {
    service->beforeCall = [](const MemoryCalendarService::Call& c) {
        if (c.op == "marker") throw SignInRequiredError("x", "Gone (401).");
    };
    EXPECT_EQ(run(three(), true), SyncResult::needsSignIn);
    EXPECT_NE(stored(key("DisplaySig")), "(absent)");
    EXPECT_EQ(recorded.successes, 0);
    EXPECT_EQ(recorded.signIns.size(), 1U);
}

TEST_P(CalendarPassTest, AStandingAlertIsClearedFirstOrKeptWhenItCannotBeDeleted) {
    auto p = pass();
    // The last argument is the time of the last good sync as text; without one the alert's body
    // says that it is unknown.
    p.raiseAlert("qvr-password", {2024, 6, 3, 2, 0, 0}, std::string("Mon 3 Jun 01:00"));
    ASSERT_EQ(service->markers("cal", MarkerKind::alert).size(), 1U);
    // The alert starts half an hour after it is raised: 02:00 gives 02:30.
    EXPECT_EQ(service->markers("cal", MarkerKind::alert)[0]->start, (WallTime{2024, 6, 3, 2, 30, 0}));

    service->beforeCall = [](const MemoryCalendarService::Call& c) {
        if (c.op == "delete") throw CalendarWriteError("Delete event", 500, std::nullopt, "down");
    };
    // An alert that cannot be removed does not fail the pass; the events are written all the same
    // and the id is kept for another try.
    EXPECT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_NE(stored(key("AlertId")), "(absent)");
    EXPECT_EQ(log.containing("Alert event could not be removed from " + GetParam().label).size(), 1U);

    service->beforeCall = nullptr;
    // A deletion the calendar refused is not tried on every tick...
    EXPECT_EQ(run(three(), false), SyncResult::ok);
    EXPECT_EQ(connects, 0);
    EXPECT_NE(stored(key("AlertId")), "(absent)");

    // ...but again on the first one an hour later.
    log.clear();
    // Both times are moved on by an hour, the clock that the pass reads and the time handed to it.
    clock.set(clock.now() + std::chrono::hours(1));
    EXPECT_EQ(run(three(), false, kNow.addingHours(1)), SyncResult::ok);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(stored(key("AlertId")), "(absent)");
    EXPECT_TRUE(service->markers("cal", MarkerKind::alert).empty());
    EXPECT_EQ(log.containing("Alert event cleared - the problem is resolved.").size(), 1U);
    // Cleared before anything is written.
    const auto lines = log.lines();
    const auto cleared = std::find(lines.begin(), lines.end(), "Alert event cleared - the problem is resolved.");
    const auto writing = std::find(lines.begin(), lines.end(), "Writing into calendar 'Work'.");
    EXPECT_LT(cleared, writing);
}

TEST_P(CalendarPassTest, AnAlertIsRaisedOnceADayAndRenewedFromEightOn) {
    auto p = pass();
    p.raiseAlert("qvr-password", {2024, 6, 3, 2, 0, 0}, std::nullopt);
    const std::string first = stored(key("AlertId"));
    EXPECT_EQ(stored(key("AlertDay")), "2024-06-03");
    EXPECT_EQ(service->markers("cal", MarkerKind::alert)[0]->body.find("Last successful sync: unknown") !=
                  std::string::npos,
              true);
    // Counts from the start of the test, as no run() clears the calls in between.
    const auto markerCalls = [&] { return service->count("marker"); };
    p.raiseAlert("qvr-password", {2024, 6, 3, 3, 0, 0}, std::nullopt);
    // A new day alone is not enough: at 07:30 the alert stays as it is, and the first call from
    // 08:00 on renews it. Here that is 08:15, which moves the alert to 08:45.
    p.raiseAlert("qvr-password", {2024, 6, 4, 7, 30, 0}, std::nullopt);
    EXPECT_EQ(markerCalls(), 1U);
    p.raiseAlert("qvr-password", {2024, 6, 4, 8, 15, 0}, std::nullopt);
    EXPECT_EQ(markerCalls(), 2U);
    EXPECT_EQ(stored(key("AlertId")), first);  // rewritten in place
    EXPECT_EQ(service->markers("cal", MarkerKind::alert)[0]->start, (WallTime{2024, 6, 4, 8, 45, 0}));
    EXPECT_EQ(stored(key("AlertDay")), "2024-06-04");
    // Another kind of problem is written at once, although today's alert was renewed only five
    // minutes before.
    p.raiseAlert("other", {2024, 6, 4, 8, 20, 0}, std::nullopt);
    EXPECT_EQ(markerCalls(), 3U);
    EXPECT_EQ(stored(key("AlertKind")), "other");
}

// A switched-off provider connects only when there is a marker to take away. With none stored the
// pass ends with a line in the log and makes no call.
TEST_P(CalendarPassTest, SwitchingOffRemovesTheHeartbeatOnlyWhenOneIsStored) {
    settings.set(GetParam().settingKey, "0");
    EXPECT_EQ(run(three(), true), SyncResult::disabled);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(log.lines().back(), GetParam().label +
                                      " syncing is turned off in settings - nothing was written. Currently syncing "
                                      "to: nothing.");

    settings.set(GetParam().settingKey, "1");
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    settings.set(GetParam().settingKey, "0");
    EXPECT_EQ(run(three(), true), SyncResult::disabled);
    EXPECT_EQ(log.lines().back(), GetParam().label + " syncing turned off - heartbeat marker removed from " +
                                      GetParam().label + ".");
    EXPECT_TRUE(service->markers("cal", MarkerKind::heartbeat).empty());
    EXPECT_EQ(stored(key("HeartbeatId")), "(absent)");
    // The events written earlier stay in the calendar; switching off takes away only the
    // heartbeat.
    EXPECT_EQ(service->count("create") + service->count("delete"), 1U);  // only the marker
}

// The stored id is the only way back to a marker, so it may be dropped only once the delete has
// succeeded. The test follows one marker through a refused delete, a change of calendar and the
// delete that finally works.
TEST_P(CalendarPassTest, AMarkerThatCannotBeDeletedKeepsItsKeys) {
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    const std::string id = stored(key("HeartbeatId"));
    service->beforeCall = [](const MemoryCalendarService::Call& c) {
        if (c.op == "delete") throw CalendarWriteError("Delete event", 500, std::nullopt, "down");
    };
    settings.set("Heartbeat", "0");
    EXPECT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(stored(key("HeartbeatId")), id);
    EXPECT_EQ(log.containing(GetParam().label + " heartbeat marker could not be removed").size(), 1U);

    // A new calendar gets its marker at once; the old one stays known under
    // its own keys until it is really gone.
    settings.set("Heartbeat", "1");
    service->calendars["other"].name = "Other";
    settings.set(CalendarPass::calendarIdKey(GetParam()), "other");
    // Deletes are still refused during this pass, so for now there is a heartbeat in each of the
    // two calendars.
    EXPECT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(stored(key("HeartbeatCal")), "other");
    EXPECT_EQ(stored(key("OldHeartbeatId")), id);
    EXPECT_EQ(stored(key("OldHeartbeatCal")), "cal");
    EXPECT_EQ(service->markers("other", MarkerKind::heartbeat).size(), 1U);
    EXPECT_EQ(service->markers("cal", MarkerKind::heartbeat).size(), 1U);

    service->beforeCall = nullptr;
    // A requested run tries the removal again at once, with the clock unmoved, and the keys for
    // the old marker go together with the marker.
    EXPECT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(stored(key("HeartbeatCal")), "other");
    EXPECT_EQ(stored(key("OldHeartbeatId")), "(absent)");
    EXPECT_TRUE(service->markers("cal", MarkerKind::heartbeat).empty());
    EXPECT_EQ(service->markers("other", MarkerKind::heartbeat).size(), 1U);

    settings.set("Heartbeat", "0");
    EXPECT_EQ(run(three(), true), SyncResult::ok);
    EXPECT_EQ(log.containing("Heartbeat turned off - marker removed from " + GetParam().label + ".").size(), 1U);
}

TEST_P(CalendarPassTest, RemoveMarkersWithNothingStoredConnectsNowhere) {
    settings.set(GetParam().settingKey, "0");
    // Having nothing to remove counts as done, so the result is true.
    EXPECT_TRUE(pass().removeMarkers(kNow));
    EXPECT_EQ(connects, 0);
}

// Without a sign-in the marker can no longer be reached, so trying again would not help. The
// removal counts as done, and the log asks the user to delete the leftover by hand. A stop is
// treated differently: there the ids are kept for another try.
TEST_P(CalendarPassTest, ASignOutWithAGoneSignInForgetsTheMarker) {
    ASSERT_EQ(run(three(), true), SyncResult::ok);
    settings.set(GetParam().settingKey, "0");
    connectError = std::make_exception_ptr(SignInRequiredError("x", "No sign-in stored."));
    EXPECT_TRUE(pass().removeMarkers(kNow));
    EXPECT_EQ(log.containing("delete the leftover reminder in your " + GetParam().label + " calendar by hand.").size(),
              1U);
}

// The provider's id becomes part of each test's name, so it has to be unique and may hold only
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Providers, CalendarPassTest, ::testing::Values(Providers::outlook, Providers::google),
                         [](const auto& info) { return info.param.id; });

// The names are spelled out and not built from a prefix, because settings already stored depend on
// them: under a changed key, a calendar chosen earlier would not be found.
TEST(CalendarPassKeysTest, EachProviderKeepsItsCalendarUnderItsOwnKeys) {
    EXPECT_EQ(CalendarPass::calendarIdKey(Providers::outlook), "CalendarId");
    EXPECT_EQ(CalendarPass::calendarNameKey(Providers::outlook), "CalendarName");
    EXPECT_EQ(CalendarPass::calendarIdKey(Providers::google), "GoogleCalendarId");
    EXPECT_EQ(CalendarPass::calendarNameKey(Providers::google), "GoogleCalendarName");
    EXPECT_EQ(CalendarPass::calendarIdKey(Providers::device2), "Device2CalendarId");
    EXPECT_EQ(CalendarPass::calendarNameKey(Providers::device2), "Device2CalendarName");
    // There is nothing to assert here: the hooks must be callable without having been set, and a
    // default that threw, as an empty std::function does, would fail the test.
    PassHooks defaults;
    defaults.recordFailure("x");
    defaults.recordSuccess();
    defaults.calendarMissing("a", "b");
    defaults.signInRequired("c");
    defaults.progress(1, 2);
}

}  // namespace
}  // namespace zorvimate
