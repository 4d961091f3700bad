// Whole calendar passes through the real Google and Graph writers, over TLS,
// against the local fake of both services. The clock and the pauses are
// injected; every pass ends with the same check of the calendar: events
// without our mark are exactly as they were, and no feed UID is there twice.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/accounts/MemoryTokenStore.hpp"
#include "core/accounts/OAuthTokenProvider.hpp"
#include "core/calendars/DisplaySignature.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/net/URLSession.hpp"
#include "core/notices/SyncStamp.hpp"
#include "core/sync/CalendarPass.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "PassHarness.hpp"

namespace zorvimate {
namespace {

using nlohmann::json;
using test::asked;
using test::berlin;
using test::completeFeed;
using test::ev;
using test::FakeFault;
using test::FakeIssuer;
using test::FakeRequest;
using test::FakeServices;
using test::FakeTokens;
using test::june;
using test::kNow;
using test::parsedFeed;
using test::PassHarness;
using test::tickAt;
using test::vevent;

// Runs each test once per provider, with the provider's id as the parameter. The request lists in
// sent, the connect count and the log describe the latest run alone, whereas recorded keeps adding
// up until a test resets it. That is why a second pass can be asserted to have sent nothing
// although the first one created events.
class CalendarPassEndToEndTest : public PassHarness, public ::testing::WithParamInterface<std::string> {
protected:
    CalendarPassEndToEndTest() { start(GetParam()); }

    [[nodiscard]] static std::vector<CalEvent> three() {
        return {ev("a", "Alpha", june(10)), ev("b", "Bravo", june(11)), ev("c", "Charlie", june(12))};
    }
    // Makes one event per letter, with the letter as UID and consecutive days from 10 June. The
    // day follows the position, not the letter: in "bcde" the event "b" falls on 10 June. Calling
    // it twice with the same letters and another summary therefore gives pure edits, with the same
    // UIDs and times.
    [[nodiscard]] static std::vector<CalEvent> lettered(const std::string& letters, const std::string& summary) {
        std::vector<CalEvent> events;
        int day = 10;
        for (const char letter : letters) {
            events.push_back(ev(std::string(1, letter), summary + " " + letter, june(day++)));
        }
        return events;
    }
};

// Establishes the state the later tests start from. A clean pass creates the events, places one
// heartbeat marker, and then saves the fingerprint, the display signature and the sync stamp.
TEST_P(CalendarPassEndToEndTest, AFirstRequestedPassCreatesPersistsStampsAndPlacesTheHeartbeat) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(sent.updates.size() + sent.deletes.size(), 0U);
    const auto events = owned();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(subjectOf(events.at("b")), "Bravo");
    // Compares just the leading local date and time, since the services may put different endings
    // after the seconds.
    EXPECT_TRUE(startOf(events.at("b")).starts_with("2024-06-11T09:00:00")) << startOf(events.at("b"));

    // The pass runs on 3 June and the marker lands on the following day at noon, lasting half an
    // hour. It is kept apart from the owned events, which is why three feed events still count as
    // three.
    const auto heartbeat = markers(MarkerKind::heartbeat);
    ASSERT_EQ(heartbeat.size(), 1U);
    EXPECT_TRUE(startOf(heartbeat[0]).starts_with("2024-06-04T12:00:00")) << startOf(heartbeat[0]);
    EXPECT_TRUE(heartbeat[0].value("end", json::object()).value("dateTime", "").starts_with("2024-06-04T12:30:00"));
    // The id has to be remembered, because later passes use it to move or remove this same marker
    // instead of placing a second one.
    EXPECT_EQ(stored(key("HeartbeatId")), heartbeat[0].value("id", ""));
    EXPECT_EQ(log.containing("Heartbeat moved to Tue 4 Jun 12:00.").size(), 1U);

    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(three()));
    EXPECT_EQ(stored(key("DisplaySig")), DisplaySignature::apply(settings.all()).signature);
    // The fingerprint has two homes. For Outlook it lives in the sync state file and the FeedHash
    // setting stays absent, while for Google no state file is written. storedFingerprint covers
    // both, so the tests can compare it without asking which provider is running.
    if (graph) {
        EXPECT_TRUE(std::filesystem::exists(paths.syncStateFile()));
        EXPECT_EQ(stored(key("FeedHash")), "(absent)");
    } else {
        EXPECT_FALSE(std::filesystem::exists(paths.syncStateFile()));
    }
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 3, updated 0, deleted 0.");
    EXPECT_EQ(recorded.successes, 1);
    EXPECT_TRUE(recorded.failures.empty());
    EXPECT_EQ(SyncStamp::read(def.id, paths), clock.now());
}

// An unchanged fingerprint within the same clock hour must end the pass before it connects, so the
// quiet case costs no requests at all.
TEST_P(CalendarPassEndToEndTest, ATickInTheSameHourSendsNothing) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 14, 50, 0})), SyncResult::ok);
    EXPECT_EQ(sent.total(), 0U);
    EXPECT_EQ(connects, 0);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(),
              "No changes (fingerprint " + ChangeDetector::feedHash(three()) + ") - nothing touched.");
    // A pass that had nothing to do still counts as a success, so the total is two: the first pass
    // and this quiet one.
    EXPECT_EQ(recorded.successes, 2);
}

// Crossing from hour 14 to hour 15 is enough to make an unchanged feed connect and list again. The
// listing finds nothing to write, and the marker is updated under its existing id, so no second
// heartbeat appears.
TEST_P(CalendarPassEndToEndTest, TheNextHourListsAndRefreshesTheHeartbeatInPlace) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::string heartbeatId = stored(key("HeartbeatId"));
    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 15, 5, 0})), SyncResult::ok);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(sent.eventWrites(), 0U);
    EXPECT_EQ(sent.reads.size(), 2U);  // the calendar, then its owned events
    ASSERT_EQ(sent.markerWrites.size(), 1U);
    EXPECT_EQ(sent.markerWrites[0].method, updateMethod());
    EXPECT_EQ(stored(key("HeartbeatId")), heartbeatId);
    // The stamp joins the day the marker stands on with the date and hour of the pass: marker on 4
    // June, pass at 15 o'clock on 3 June. The second half is what lets a later tick tell whether
    // it is still in the same hour.
    EXPECT_EQ(stored(key("HeartbeatStamp")), "2024-06-04|2024-06-03 15");
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "Heartbeat refreshed (still Tue 4 Jun 12:00).");
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 0.");
}

// The second feed drops both "c" and "p". "c" lies ahead and is deleted, while "p", dated 24 May,
// is already past and stays as history. "b" is unchanged and must not be written.
TEST_P(CalendarPassEndToEndTest, AnEditAnAdditionAndARemovalAreWrittenOnceWhilePastEventsStay) {
    const CalEvent past = ev("p", "Past", {2024, 5, 24, 9, 0, 0});
    auto first = three();
    first.push_back(past);
    ASSERT_EQ(run(first, asked()), SyncResult::ok);
    // Looked up now because the event will be gone after the next pass, and its id is needed to
    // show that the one delete hit the right event.
    const std::string cId = idOf("c");

    const std::vector<CalEvent> second{ev("a", "Alpha moved desk", june(10)), ev("b", "Bravo", june(11)),
                                       ev("d", "Delta", june(13))};
    ASSERT_EQ(run(second), SyncResult::ok);
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(sent.updates.size(), 1U);
    ASSERT_EQ(sent.deletes.size(), 1U);
    EXPECT_EQ(toEvent(sent.deletes, cId), 1U);
    const auto events = owned();
    EXPECT_EQ(subjectOf(events.at("a")), "Alpha moved desk");
    EXPECT_TRUE(events.contains("d"));
    EXPECT_FALSE(events.contains("c"));
    EXPECT_TRUE(events.contains("p"));
    // The four owned events are those found before writing: a, b, c and p. The newly created "d"
    // is not among them.
    EXPECT_EQ(summaryLine(),
              def.label + " sync complete - created 1, updated 1, deleted 1 (of 4 owned), kept 1 past as history.");
    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(second));
}

// Two separate reasons force a rewrite of events whose feed content did not change: an explicit
// resync request, and a display signature that differs from the stored one.
TEST_P(CalendarPassEndToEndTest, SyncNowAndADisplayChangeRewriteEveryEvent) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::string firstSignature = stored(key("DisplaySig"));

    ASSERT_EQ(run(three(), asked().resynced()), SyncResult::ok);
    EXPECT_EQ(log.containing("Manual resync requested - rewriting every " + def.label + " event this pass.").size(),
              1U);
    EXPECT_EQ(sent.updates.size(), 3U);
    EXPECT_EQ(sent.creates.size() + sent.deletes.size(), 0U);

    // Changing a setting leaves the feed fingerprint as it was, so the pass can notice this only
    // through the display signature.
    settings.set("ShowAs", "free");
    ASSERT_EQ(run(three()), SyncResult::ok);
    EXPECT_EQ(log.containing(def.label +
                             " display settings or the written form changed (showAs=free, reminder=240, "
                             "codesAllDay=false, tripsOnly=false, tripShape=trip, preset=Full, format f1) - "
                             "rewriting every event this pass.")
                  .size(),
              1U);
    // Three and not six, because the counts start again with each run. Each event is updated in
    // place, never deleted and created anew.
    EXPECT_EQ(sent.updates.size(), 3U);
    const std::string newSignature = DisplaySignature::apply(settings.all()).signature;
    EXPECT_NE(newSignature, firstSignature);
    EXPECT_EQ(stored(key("DisplaySig")), newSignature);
    for (const auto& [uid, event] : owned()) {
        if (graph) {
            EXPECT_EQ(event.value("showAs", ""), "free") << uid;
        } else {
            EXPECT_EQ(event.value("transparency", ""), "transparent") << uid;
        }
    }

    // Written once, the new form holds: the next tick is quiet.
    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 14, 30, 0})), SyncResult::ok);
    EXPECT_EQ(sent.total(), 0U);
}

// In a truncated feed, a missing event may merely not have arrived. Additions and edits are
// therefore applied, but removals are held and the pass reports failure, which leaves the saved
// state where it was.
TEST_P(CalendarPassEndToEndTest, ACutShortFeedHoldsItsRemovalsUntilACompleteOneArrives) {
    const auto whole = parsedFeed(vevent("a", "Day a", 10) + vevent("b", "Day b", 11) + vevent("c", "Day c", 12) +
                                  vevent("d", "Day d", 13) + vevent("e", "Day e", 14));
    ASSERT_EQ(run(whole.events, asked().with(whole.check)), SyncResult::ok);
    const std::string fingerprint = storedFingerprint();
    const std::string stamp = stored(key("HeartbeatStamp"));

    // The download broke off after four records: "d" and "e" are missing.
    const auto cutFeed = parsedFeed(vevent("a", "Day a, gate changed", 10) + vevent("b", "Day b", 11) +
                                        vevent("c", "Day c", 12) + vevent("f", "Day f", 20) +
                                        "BEGIN:VEVENT\r\nUID:g\r\nSUMM",
                                    false);
    // Guards the setup: if the parser did not call this feed cut short, the held removals below
    // would prove nothing.
    ASSERT_TRUE(cutFeed.check.cutShort());
    const auto& cut = cutFeed.events;
    ASSERT_EQ(run(cut, asked().with(cutFeed.check).at({2024, 6, 3, 15, 0, 0})), SyncResult::failed);
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(sent.updates.size(), 1U);
    EXPECT_EQ(sent.deletes.size(), 0U);
    EXPECT_EQ(sent.markerWrites.size(), 0U);
    EXPECT_EQ(subjectOf(owned().at("a")), "Day a, gate changed");
    // Six events are a to f. "d" and "e" are missing from the cut feed but held, "f" was added,
    // and "g" broke off in the middle of its record and was not created.
    EXPECT_EQ(owned().size(), 6U);
    EXPECT_EQ(log.containing("HELD 2 removal(s)").size(), 1U);
    EXPECT_EQ(log.containing("FEED CUT SHORT (" + cutFeed.check.problems() +
                             ") - 2 removal(s) HELD and nothing deleted; additions and updates went in. The next "
                             "complete feed clears this.")
                  .size(),
              1U);
    ASSERT_FALSE(recorded.failures.empty());
    EXPECT_EQ(recorded.failures.back(), "The feed arrived cut short - removals are held until a complete one arrives.");
    // The old fingerprint has to remain. Had the cut feed's hash been saved, a later tick with
    // those same events would look unchanged and the held removals would not be carried out.
    EXPECT_EQ(storedFingerprint(), fingerprint);
    EXPECT_EQ(stored(key("HeartbeatStamp")), stamp);

    // Passes the same events without the cut-short check, so they now count as a complete feed.
    // The two held removals go through, and "f" is not created again because it is already there.
    ASSERT_EQ(run(cut, tickAt({2024, 6, 3, 15, 10, 0})), SyncResult::ok);
    EXPECT_EQ(sent.deletes.size(), 2U);
    EXPECT_EQ(sent.creates.size(), 0U);
    EXPECT_FALSE(owned().contains("d"));
    EXPECT_FALSE(owned().contains("e"));
    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(cut));
}

// One broken record must not delete what it produced earlier. The UID "u" protects "u" and its
// numbered sibling "u#1". "ux" merely begins with the same letter, so a plain prefix comparison
// would wrongly keep it.
TEST_P(CalendarPassEndToEndTest, EventsOfARecordThatCouldNotBeReadAreKept) {
    const auto first = parsedFeed(vevent("a", "Alpha", 10) + vevent("u", "Series", 11) +
                                  vevent("u#1", "Series again", 12) + vevent("ux", "Other", 13));
    ASSERT_EQ(first.events.size(), 4U);
    ASSERT_EQ(run(first.events, asked().with(first.check)), SyncResult::ok);

    // The record "u" lost its DTSTART, so it cannot be read; "ux" really left.
    const auto second = parsedFeed(vevent("a", "Alpha", 10) + vevent("u", "Series", 0));
    ASSERT_EQ(second.check.unreadableUids, std::vector<std::string>{"u"});
    // The feed as a whole is complete, so removals are allowed in this pass. It is the unreadable
    // UID alone that protects the two events.
    ASSERT_FALSE(second.check.cutShort());
    ASSERT_EQ(run(second.events, asked().with(second.check)), SyncResult::ok);
    EXPECT_EQ(sent.deletes.size(), 1U);
    const auto events = owned();
    EXPECT_TRUE(events.contains("u"));
    EXPECT_TRUE(events.contains("u#1"));
    EXPECT_FALSE(events.contains("ux"));
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 1 (of 4 owned), kept 2 "
                                         "whose record could not be read.");
}

// A pass with scattered failures goes on to the remaining writes but saves neither fingerprint nor
// heartbeat stamp. The next pass then sees a changed feed again and finishes the work.
TEST_P(CalendarPassEndToEndTest, TwoUpdatesFailingThroughEveryRetryAreWrittenByTheNextPass) {
    ASSERT_EQ(run(lettered("abcdef", "Day"), asked()), SyncResult::ok);
    const std::string fingerprint = storedFingerprint();
    const std::string stamp = stored(key("HeartbeatStamp"));
    const std::string bId = idOf("b");
    const std::string eId = idOf("e");
    // The count of 0 keeps the fault in force through all tries of the write, until clearFaults is
    // called.
    fake().addFault(FakeFault::reply(updateMethod(), eventPattern("b"), 500, 0));
    fake().addFault(FakeFault::reply(updateMethod(), eventPattern("e"), 500, 0));

    const auto edited = lettered("abcdef", "Night");
    // At 15:05 the hour has changed, so a heartbeat refresh would be due. The assertions below
    // show that the failed pass leaves it out.
    ASSERT_EQ(run(edited, tickAt({2024, 6, 3, 15, 5, 0})), SyncResult::failed);
    EXPECT_EQ(toEvent(sent.updates, bId), 3U);
    EXPECT_EQ(toEvent(sent.updates, eId), 3U);
    // Each failing write is tried three times, with 1 second before the second try and 4 before
    // the third. Two failing events give the pair twice. The sleeper records these pauses, which
    // makes their order testable.
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{1, 4, 1, 4}));
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 4, deleted 0, FAILED 2.");
    EXPECT_EQ(log.containing("2 calendar write(s) failed - calendar is INCOMPLETE. Nothing persisted; the next pass "
                             "fills in what's missing (writes are UID-keyed, so nothing duplicates).")
                  .size(),
              1U);
    ASSERT_FALSE(recorded.failures.empty());
    EXPECT_EQ(recorded.failures.back(), "2 " + def.label + " calendar write(s) failed this pass.");
    EXPECT_EQ(storedFingerprint(), fingerprint);
    EXPECT_EQ(sent.markerWrites.size(), 0U);
    EXPECT_EQ(stored(key("HeartbeatStamp")), stamp);

    fake().clearFaults();
    ASSERT_EQ(run(edited, tickAt({2024, 6, 3, 15, 10, 0})), SyncResult::ok);
    EXPECT_EQ(toEvent(sent.updates, bId), 1U);
    EXPECT_EQ(toEvent(sent.updates, eId), 1U);
    // Outlook's saved state is still the one before the edits, but the
    // failed pass kept a record of the four it did write.
    EXPECT_EQ(sent.updates.size(), 2U);
    EXPECT_EQ(sent.creates.size() + sent.deletes.size(), 0U);
    for (const auto& [uid, event] : owned()) EXPECT_EQ(subjectOf(event), "Night " + uid);
    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(edited));
    // The heartbeat refresh that the failed pass left out is made up for here, together with the
    // two missing updates.
    EXPECT_EQ(sent.markerWrites.size(), 1U);
}

// Failures in a row suggest that the service is down, so the pass gives up after five instead of
// wearing through its retries for each event. In the previous test two failures with successes
// around them did not trigger this.
TEST_P(CalendarPassEndToEndTest, APersistentServerErrorStopsTheWritesAfterFiveFailures) {
    ASSERT_EQ(run(lettered("abcdefgh", "Day"), asked()), SyncResult::ok);
    fake().addFault(FakeFault::reply(updateMethod(), "/events/[^/]+$", 500, 0));

    // Seven edits and one removal.
    ASSERT_EQ(run(lettered("abcdefg", "Night"), asked()), SyncResult::failed);
    EXPECT_EQ(sent.updates.size(), 15U);  // five writes, three tries each
    std::set<std::string> written;
    // Collects distinct paths, which separates the number of events attempted (5) from the number
    // of requests sent (15).
    for (const auto& r : sent.updates) written.insert(r.path);
    EXPECT_EQ(written.size(), 5U);
    // "f" is the sixth edit, the first one after the limit, and must not be attempted even once.
    EXPECT_EQ(toEvent(sent.updates, idOf("f")), 0U);
    EXPECT_EQ(sent.deletes.size() + sent.creates.size(), 0U);
    // Five writes failed but just three get a line of their own. The total is still reported in
    // the summary.
    EXPECT_EQ(log.startingWith("  write failed for ").size(), 3U);
    EXPECT_EQ(log.containing("5 writes failed in a row - " + def.label +
                             " is not answering; stopping this pass's writes. The rest goes in next pass.")
                  .size(),
              1U);
    // The two edits that were never tried are not counted as failed. The removal of "h" is listed
    // as held, since nothing may be deleted once the writes have been stopped.
    EXPECT_EQ(summaryLine(),
              def.label + " sync complete - created 0, updated 0, deleted 0, HELD 1 removal(s), FAILED 5.");
    EXPECT_TRUE(owned().contains("h"));
}

// Pins the longest pause the pass will sit through. A requested 20 seconds is waited out within
// the pass, and 21 ends the writes immediately without sleeping.
TEST_P(CalendarPassEndToEndTest, ALongRetryAfterStopsAtOnceAndTwentySecondsAreWaitedOut) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::vector<CalEvent> edited{ev("a", "Alpha 2", june(10)), ev("b", "Bravo 2", june(11)),
                                       ev("c", "Charlie 2", june(12))};

    // The fault answers a single request. The one update sent is therefore the first of the three
    // edits, and the other two are never attempted although they would have succeeded.
    fake().addFault(FakeFault::reply(updateMethod(), "/events/[^/]+$", 429, 1, "21"));
    ASSERT_EQ(run(edited, asked()), SyncResult::failed);
    EXPECT_TRUE(sleeper.pauses.empty());
    EXPECT_EQ(sent.updates.size(), 1U);
    EXPECT_EQ(log.containing(def.label +
                             " asked for a 21-second pause - stopping this pass's writes; the rest goes in next pass.")
                  .size(),
              1U);
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 0, FAILED 1.");

    fake().clearFaults();
    fake().addFault(FakeFault::reply(updateMethod(), "/events/[^/]+$", 429, 1, "20"));
    ASSERT_EQ(run(edited, asked()), SyncResult::ok);
    EXPECT_EQ(sleeper.pauses, std::vector<double>{20});
    // Four requests for three edits: the first is refused and repeated after the pause, then the
    // other two follow.
    EXPECT_EQ(sent.updates.size(), 4U);
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 3, deleted 0.");
    for (const auto& [uid, event] : owned()) EXPECT_TRUE(subjectOf(event).ends_with(" 2")) << uid;
}

// The calendar is found by its id, so a new name on the server is no reason to stop. The pass
// adopts the name and keeps writing into the same calendar.
TEST_P(CalendarPassEndToEndTest, ACalendarRenamedOnTheServerIsFollowed) {
    fake().renameCalendar(service, calendarId, "Rota");
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    EXPECT_EQ(log.containing("Calendar was renamed in " + def.label + " ('Work' -> 'Rota') - following it.").size(),
              1U);
    EXPECT_EQ(log.containing("Writing into calendar 'Rota'.").size(), 1U);
    EXPECT_EQ(stored(CalendarPass::calendarNameKey(def)), "Rota");
    EXPECT_EQ(owned().size(), 3U);
}

// Covers three points at which a calendar can turn out to be gone: on lookup, on listing its
// events, and on a create. All three must set the same flag, log the same advice and record one
// failure. The notify column checks in addition that the user is alerted only when notifications
// are enabled.
TEST_P(CalendarPassEndToEndTest, ADeletedCalendarPausesSyncingUntilAnotherIsChosen) {
    struct Case {
        const char* how;
        std::function<void()> breakIt;
        bool notify;
    };
    const Case cases[] = {
        {"found absent", [this] { fake().deleteCalendar(service, calendarId); }, true},
        {"listing answers not found",
         [this] { fake().addFault(FakeFault::reply("GET", "/events$", graph ? 404 : 410, 0)); },
         false},
        {"a create answered 404 while the calendar answers 404",
         [] {
             fake().addFault(FakeFault::reply("POST", "/events$", 404));
             FakeFault gone = FakeFault::reply("GET", "/calendars/[^/]+$", 404, 0);
             // The first lookup of the calendar must still succeed so that the pass gets as far as
             // creating. The next lookup, made to check the calendar after the refused create,
             // then answers 404.
             gone.skip = 1;
             fake().addFault(gone);
         },
         true},
    };
    const std::string advice = graph ? "Rebuild it, or choose a different one." : "Create a new one.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fake().clearFaults();
        recorded = {};
        // The flag set by the previous case would make this pass skip before it reached the new
        // fault.
        settings.remove({Providers::calendarMissingKey(def)});
        settings.set("NotifyEnabled", c.notify ? "1" : "0");
        c.breakIt();

        ASSERT_EQ(run(three(), asked()), SyncResult::failed);
        EXPECT_EQ(stored(Providers::calendarMissingKey(def)), "1");
        EXPECT_EQ(log.containing("Calendar 'Work' no longer exists - syncing PAUSED. Open " + product.name + ": " +
                                 advice)
                      .size(),
                  1U);
        EXPECT_EQ(recorded.missing.size(), c.notify ? 1U : 0U);
        EXPECT_EQ(recorded.failures, std::vector<std::string>{"Calendar 'Work' no longer exists."});
        EXPECT_EQ(summaryLine(), "(none)");
        EXPECT_EQ(sent.deletes.size(), 0U);

        // The flag alone stops the second pass. It does not connect or send a request to see
        // whether the calendar is back, so syncing stays paused until the user acts.
        ASSERT_EQ(run(three(), asked()), SyncResult::failed);
        EXPECT_EQ(sent.total(), 0U);
        EXPECT_EQ(connects, 0);
        EXPECT_EQ(log.containing("Sync skipped: the " + def.label +
                                 " calendar no longer exists. Syncing is paused until it is rebuilt or a different "
                                 "one is chosen - open " +
                                 product.name + " and use Settings.")
                      .size(),
                  1U);

        // The first case really deletes the calendar, while the other two just fake the answers. A
        // new one is therefore added, its id is stored, and the foreign events are seeded afresh
        // so that the closing comparison matches the new calendar.
        if (std::string(c.how) == "found absent") {
            // Let the remaining cases break a calendar that exists.
            calendarId = fake().addCalendar(service, "Work", {}, "Europe/Berlin");
            settings.set(CalendarPass::calendarIdKey(def), calendarId);
            foreign.clear();
            seedForeign();
        }
    }
}

// The counterpart of the case above in which a create gets 404 and so does the calendar. Here the
// calendar still answers, so it is not declared missing. The pass stops after three refused
// creates in a row and leaves the fourth for later.
TEST_P(CalendarPassEndToEndTest, CreatesAnsweredNotFoundWhileTheCalendarAnswersEndThePass) {
    ASSERT_EQ(run({ev("a", "Alpha", june(10))}, asked()), SyncResult::ok);
    fake().addFault(FakeFault::reply("POST", "/events$", 404, 3));

    ASSERT_EQ(run(lettered("bcde", "Day"), asked()), SyncResult::failed);
    EXPECT_EQ(sent.creates.size(), 3U);
    // "a" is no longer in the feed and would be due for deletion. It must survive, because a pass
    // that could not write its additions should not thin out the calendar.
    EXPECT_EQ(sent.deletes.size(), 0U);
    EXPECT_TRUE(owned().contains("a"));
    EXPECT_EQ(log.containing("  three creates in a row were answered \"not found\" but the calendar still answers - "
                             "stopping this pass; the next one tries again.")
                  .size(),
              1U);
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 0, FAILED 3.");
    // The flag must stay unset. Otherwise the following passes would be skipped although the
    // calendar exists.
    EXPECT_EQ(stored(Providers::calendarMissingKey(def)), "(absent)");
    EXPECT_TRUE(recorded.missing.empty());
}

// A refused sign-in ends the pass at once, with the events written so far left in place. Unlike
// the flag for a missing calendar, this one does not block the next pass, which tries to connect
// and clears it on success.
TEST_P(CalendarPassEndToEndTest, ASignInLostHalfwayEndsThePassUntilTheNextGoodConnect) {
    FakeFault lost = FakeFault::reply("POST", "/events$", 401);
    // Two creates get through and the third is refused. That gives three requests sent but two
    // events stored.
    lost.skip = 2;
    fake().addFault(lost);
    const auto events = lettered("abcd", "Day");

    ASSERT_EQ(run(events, asked()), SyncResult::needsSignIn);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(owned().size(), 2U);
    EXPECT_EQ(stored(Providers::signInRequiredKey(def)), "1");
    EXPECT_EQ(recorded.signIns, std::vector<std::string>{def.label});
    ASSERT_EQ(recorded.failures.size(), 1U);
    EXPECT_EQ(log.containing(" Open " + product.name + ", go to Settings, and press Sign in on the " + def.label +
                             " row.")
                  .size(),
              1U);
    // Nothing is saved from the broken pass, so the next one compares the feed with the calendar
    // itself and creates the two events still missing.
    EXPECT_EQ(storedFingerprint(), "(absent)");
    EXPECT_EQ(stored(key("DisplaySig")), "(absent)");
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 0U);
    EXPECT_EQ(recorded.successes, 0);

    ASSERT_EQ(run(events), SyncResult::ok);
    EXPECT_EQ(stored(Providers::signInRequiredKey(def)), "(absent)");
    EXPECT_EQ(sent.creates.size(), 2U);
    EXPECT_EQ(owned().size(), 4U);
}

// A service may drop an access token before its time. With the sign-in's own
// token source, a 401 gets one refresh and one more try; only a refused
// refresh or a second 401 with the fresh token ends the pass as needing sign-in.
TEST_P(CalendarPassEndToEndTest, ATokenRevokedMidPassIsRefreshedOnceBeforeASignInIsAskedFor) {
    const FakeIssuer issuer = graph ? FakeIssuer::microsoft : FakeIssuer::google;
    // Drops the last path segment of the token URL to get the base address, which then serves as
    // each of the three hosts. All sign-in traffic thereby goes to the fake.
    const std::string login = fake().googleTokenUrl().substr(0, fake().googleTokenUrl().rfind('/'));
    const OAuthHosts hosts{login, login, login};
    const OAuthConfig config =
        graph ? OAuth::microsoft("test-client", "app.zorvimate", hosts) : OAuth::google("test-client", hosts);
    URLSession session(URLSessionConfiguration{60, 604'800, fake().caFile()});
    auto memory = std::make_unique<MemoryTokenStore>();
    // Taken before the store is moved into the provider, which owns it from then on. The reference
    // stays usable because provider lives to the end of the test.
    MemoryTokenStore& store = *memory;
    OAuthTokenProvider provider(config, std::move(memory), session, false, clock);
    // The harness now points at a local object. It is set back to null at the end, because the
    // harness outlives this function.
    signedIn = &provider;

    // Unlike a plain 401 reply, this fault makes the token itself invalid at the second create.
    // Repeating the request with the old token would be refused again, so the pass can succeed
    // only after a refresh.
    FakeFault revokedMidPass;
    revokedMidPass.method = "POST";
    revokedMidPass.path = "/events$";
    revokedMidPass.skip = 1;
    revokedMidPass.expireTokens = true;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        SyncResult result;
        std::size_t creates;
        bool refreshed;
    };
    // The expected creates count refused tries too. Four events and one repeat make 4 + 1. In the
    // second case the first create and its repeat are both refused, which makes 2. In the third no
    // token is obtained after the revocation, so no create is counted.
    const Case cases[] = {
        {"revoked at the second create: refreshed, that create made again, the pass goes on",
         [&] { fake().addFault(revokedMidPass); }, SyncResult::ok, 4 + 1, true},
        {"a second 401 with the fresh token", [&] { fake().addFault(FakeFault::reply("POST", "/events$", 401, 2)); },
         SyncResult::needsSignIn, 2, true},
        {"the refresh is refused", [&] { fake().revokeAll(issuer); }, SyncResult::needsSignIn, 0, false},
    };
    // Kept outside the loop so that the cases use abcd, efgh and ijkl. With repeated letters, a
    // later case would find its events already in the calendar and send no create for the fault to
    // hit.
    char letter = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeTokens issued = fake().issueTokens(issuer);
        // The token is valid for another hour by the harness's clock, so age gives no reason to
        // refresh. The single login request seen below must come from the 401.
        store.save(TokenSet{issued.accessToken, issued.refreshToken, *kNow.dateIn(berlin()) + std::chrono::hours(1),
                            issued.scope, "person@example.com"});
        fake().clearFaults();
        c.arrange();
        std::string letters;
        for (int i = 0; i < 4; ++i) letters += letter++;
        // EXPECT rather than ASSERT, because an early return would skip the lines after the loop
        // and leave the harness pointing at a destroyed provider.
        EXPECT_EQ(run(lettered(letters, "Day"), asked()), c.result);
        // A token refresh is a POST as well and ends up among the creates. Requests to the login
        // listener are therefore subtracted before comparing.
        const auto isLogin = [](const FakeRequest& r) { return r.listener == "login"; };
        EXPECT_EQ(sent.creates.size() - static_cast<std::size_t>(std::count_if(sent.creates.begin(),
                                                                                sent.creates.end(), isLogin)),
                  c.creates);
        const auto requests = fake().requests();
        // Exactly one refresh in each case, including the failing ones: neither a second 401 nor a
        // refused refresh may lead to another attempt.
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(), isLogin), 1);
        const auto kept = store.load();
        EXPECT_TRUE(kept.has_value());
        if (kept) {
            // A changed access token proves that the refreshed one was saved. After a refused
            // refresh the old token must still be in the store, not erased.
            EXPECT_EQ(kept->accessToken != issued.accessToken, c.refreshed);
        }
        EXPECT_EQ(stored(Providers::signInRequiredKey(def)), c.result == SyncResult::ok ? "(absent)" : "1");
    }
    fake().clearFaults();
    signedIn = nullptr;
}

// Joins two interruptions that leave the calendar ahead of the saved state: a stop between writes,
// and a reply lost after the event was stored. Both are repaired the same way, by listing the
// calendar and matching UIDs before creating anything.
TEST_P(CalendarPassEndToEndTest, APassStoppedAtAWriteIsCompletedByTheNextWithoutDuplicates) {
    const auto events = lettered("abcdef", "Day");
    // Calls one and two find the calendar and list it; the sixth is the fourth create.
    tokens->stop = &stop;
    tokens->stopAtCall = 6;
    ASSERT_EQ(run(events, asked()), SyncResult::stopped);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(owned().size(), 3U);
    // The stop ended it, not the service.
    EXPECT_EQ(log.startingWith("The program is stopping, so the " + def.label +
                               " sync ends here - created 3, updated 0, deleted 0 so far.")
                  .size(),
              1U);
    // A requested stop must not read like a fault of the service, so none of the usual failure
    // phrases may appear in the log.
    for (const char* blame : {"INCOMPLETE", "failed in a row", "Unhandled", "write failed"}) {
        EXPECT_TRUE(log.containing(blame).empty()) << blame;
    }
    EXPECT_EQ(storedFingerprint(), "(absent)");

    // A stop request cannot be withdrawn, so a fresh source is needed before another pass can run.
    stop = std::stop_source();
    tokens->stopAtCall.reset();
    ASSERT_EQ(run(events), SyncResult::ok);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(owned().size(), 6U);

    // A create whose reply was lost after the service stored it.
    FakeFault lost;
    // Together these settings let the service store the event and then drop the connection. From
    // the client's side this looks the same as a create that never arrived.
    lost.method = "POST";
    lost.path = "/events$";
    lost.afterApplying = true;
    lost.drop = true;
    fake().addFault(lost);
    auto more = events;
    more.push_back(ev("g", "Day g", june(20)));
    ASSERT_EQ(run(more, asked()), SyncResult::failed);
    // One request and no retry within the pass. Repeating a create whose outcome is unknown could
    // put the event there twice.
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(owned().size(), 7U);

    ASSERT_EQ(run(more, asked()), SyncResult::ok);
    // The listing shows "g" under its UID, so it is recognised as already created and the total
    // stays at seven.
    EXPECT_EQ(sent.creates.size(), 0U);
    EXPECT_EQ(owned().size(), 7U);
}

// Reaching a working pass is itself the sign that the problem is over, so the alert event is
// removed even when the feed has not changed and nothing else needs writing.
TEST_P(CalendarPassEndToEndTest, AStandingAlertEventIsTheFirstThingAPassClears) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    pass().raiseAlert("sync-failing", kNow, std::nullopt);
    const auto alert = markers(MarkerKind::alert);
    ASSERT_EQ(alert.size(), 1U);
    EXPECT_TRUE(startOf(alert[0]).starts_with("2024-06-03T14:35:00")) << startOf(alert[0]);
    EXPECT_TRUE(alert[0].value("end", json::object()).value("dateTime", "").starts_with("2024-06-03T15:05:00"));
    const std::string alertId = stored(key("AlertId"));
    EXPECT_EQ(alertId, alert[0].value("id", ""));

    // Same feed and same hour, which would normally mean no requests at all. The one marker write
    // is therefore due to the standing alert.
    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 14, 20, 0})), SyncResult::ok);
    ASSERT_EQ(sent.markerWrites.size(), 1U);
    EXPECT_EQ(sent.markerWrites[0].method, "DELETE");
    EXPECT_EQ(toEvent(sent.markerWrites, alertId), 1U);
    const auto requests = fake().requests();
    const auto deleteAt = std::find_if(requests.begin(), requests.end(),
                                       [](const FakeRequest& r) { return r.method == "DELETE"; });
    const auto listAt = std::find_if(requests.begin(), requests.end(),
                                     [](const FakeRequest& r) { return r.path.ends_with("/events"); });
    // Both positions are taken in the same request list, so a smaller offset means sent earlier.
    // If the pass made no listing, the second search gives the end of the list and the comparison
    // still holds.
    EXPECT_LT(deleteAt - requests.begin(), listAt - requests.begin());
    EXPECT_EQ(log.containing("Alert event cleared - the problem is resolved.").size(), 1U);
    EXPECT_TRUE(markers(MarkerKind::alert).empty());
    // The settings that describe the alert are cleared together. A leftover id would point later
    // passes at an event that no longer exists.
    for (const char* suffix : {"AlertId", "AlertKind", "AlertDay", "AlertCal"}) {
        EXPECT_EQ(stored(key(suffix)), "(absent)") << suffix;
    }
}

// Switching a provider off withdraws the heartbeat, which would otherwise go on suggesting an
// active sync. The user's synced events stay in the calendar.
TEST_P(CalendarPassEndToEndTest, SwitchingTheProviderOffRemovesItsHeartbeatMarker) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    ASSERT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    const std::string heartbeatId = stored(key("HeartbeatId"));
    settings.set(def.settingKey, "0");

    // A removal the service refuses is not taken for done: the id stays for the next pass.
    fake().addFault(FakeFault::reply("DELETE", "/events/[^/]+$", 503));
    ASSERT_EQ(run(three(), asked()), SyncResult::disabled);
    // One refusal is enough to leave the marker standing, so the removal is not repeated within
    // the same pass. The stored id is the only handle for trying again.
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    EXPECT_EQ(stored(key("HeartbeatId")), heartbeatId);
    EXPECT_EQ(log.startingWith(def.label + " heartbeat marker could not be removed (").size(), 1U);
    EXPECT_EQ(log.containing(") - keeping its id so the next pass tries again.").size(), 1U);

    ASSERT_EQ(run(three(), asked()), SyncResult::disabled);
    EXPECT_TRUE(markers(MarkerKind::heartbeat).empty());
    // The second attempt sends the one removal and no event writes. After it succeeds, the
    // heartbeat settings are cleared, so there is nothing left for later passes to do.
    EXPECT_EQ(sent.markerWrites.size(), 1U);
    EXPECT_EQ(sent.eventWrites(), 0U);
    for (const char* suffix : {"HeartbeatId", "HeartbeatStamp", "HeartbeatCal"}) {
        EXPECT_EQ(stored(key(suffix)), "(absent)") << suffix;
    }
    EXPECT_EQ(log.startingWith(def.label + " syncing is turned off in settings - nothing was written.").size(), 1U);
    EXPECT_EQ(log.containing(def.label + " syncing turned off - heartbeat marker removed from " + def.label + ".")
                  .size(),
              1U);
    EXPECT_EQ(owned().size(), 3U);

    ASSERT_EQ(run(three(), asked()), SyncResult::disabled);
    // With no marker id stored, a disabled provider is not even connected to.
    EXPECT_EQ(sent.total(), 0U);
    EXPECT_EQ(connects, 0);
}

// An empty list is acted on only because the check says that four records were read. The three
// coming events are deleted and the past one is kept, so filtering a feed down to nothing does not
// erase history.
TEST_P(CalendarPassEndToEndTest, AFeedLeftWithoutEventsDeletesOnlyFutureOnes) {
    auto first = three();
    first.push_back(ev("p", "Past", {2024, 5, 20, 9, 0, 0}));
    ASSERT_EQ(run(first, asked()), SyncResult::ok);

    // The records were read, but the reading options (trips only) kept none of them.
    ASSERT_EQ(run({}, asked().with(completeFeed(4))), SyncResult::ok);
    EXPECT_EQ(sent.deletes.size(), 3U);
    const auto events = owned();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(events.contains("p"));
    EXPECT_EQ(summaryLine(),
              def.label + " sync complete - created 0, updated 0, deleted 3 (of 4 owned), kept 1 past as history.");
}

// The generator uses the provider id as the test name suffix, so a failure shows directly which
// service it concerns.
INSTANTIATE_TEST_SUITE_P(BothClouds, CalendarPassEndToEndTest, ::testing::Values("outlook", "google"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// For behaviour that is tested with Outlook alone: entries marked through the Graph extension, and
// calendars that answer to more than one id.
class GraphPassEndToEndTest : public PassHarness {
protected:
    GraphPassEndToEndTest() { start("outlook"); }
};

// An extension carrying a UID but no product does not prove ownership by itself. The UID must also
// be known from the current feed or from the saved state. "a" qualifies through the feed and is
// updated, while "r" qualifies through the state and is deleted because the feed no longer has it.
TEST_F(GraphPassEndToEndTest, EntriesWithoutAProductAreOursOnlyForAUidThePassKnows) {
    // Entries an older build wrote: one for a UID in the feed, one for a UID
    // of the state the last pass saved.
    const std::string inFeed = fake().addEvent(
        service, calendarId,
        FakeServices::graphEvent("Old a", "2024-06-10T09:00:00", "2024-06-10T10:00:00", "Europe/Berlin",
                                 GraphWriter::extensionName, {{"icsUid", "a"}}));
    const std::string remembered = fake().addEvent(
        service, calendarId,
        FakeServices::graphEvent("Old r", "2024-06-12T09:00:00", "2024-06-12T10:00:00", "Europe/Berlin",
                                 GraphWriter::extensionName, {{"icsUid", "r"}}));
    adopted = {inFeed, remembered};
    const std::vector<CalEvent> last{ev("r", "Old r", june(12))};
    // Stands in for an earlier pass. Without this saved state the pass would have no link to "r"
    // and would have to leave it alone.
    ChangeDetector::save(paths.syncStateFile(), ChangeDetector::feedHash(last), last, clock);

    const std::vector<CalEvent> events{ev("a", "Alpha", june(10)), ev("b", "Bravo", june(11))};
    ASSERT_EQ(run(events, asked()), SyncResult::ok);
    EXPECT_EQ(toEvent(sent.updates, inFeed), 1U);
    EXPECT_EQ(toEvent(sent.deletes, remembered), 1U);
    EXPECT_EQ(sent.creates.size(), 1U);
    // The two owned events are the adopted entries "a" and "r", and the created one is "b". The
    // entry of another product is not counted here but reported in its own log line.
    EXPECT_EQ(summaryLine(), "Outlook sync complete - created 1, updated 1, deleted 1 (of 2 owned).");
    EXPECT_EQ(log.containing("Left alone: 1 event(s) in this calendar belong to another product - never updated or "
                             "deleted from here.")
                  .size(),
              1U);
    EXPECT_EQ(log.containing("1 older event(s) in this calendar are outside the feed window").size(), 1U);
    const auto now = owned();
    EXPECT_EQ(subjectOf(now.at("a")), "Alpha");
    EXPECT_FALSE(now.contains("r"));
}

// The service may accept one id and report the calendar under another. The pass has to store the
// reported form, so that the ids it compares on the next tick agree.
TEST_F(GraphPassEndToEndTest, AnotherIdFormOfTheCalendarIsKeptSoTheNextTickIsQuiet) {
    const std::string alias = "work-by-another-name";
    fake().aliasCalendar(calendarId, alias);
    settings.set(CalendarPass::calendarIdKey(def), alias);
    const std::vector<CalEvent> events{ev("a", "Alpha", june(10))};
    ASSERT_EQ(run(events, asked()), SyncResult::ok);
    EXPECT_EQ(stored(CalendarPass::calendarIdKey(def)), calendarId);
    EXPECT_EQ(stored(key("HeartbeatCal")), calendarId);

    ASSERT_EQ(run(events, tickAt({2024, 6, 3, 14, 40, 0})), SyncResult::ok);
    // If the alias had stayed in the settings, it would differ from the calendar id kept with the
    // heartbeat. Silence here shows that both now hold the same form.
    EXPECT_EQ(sent.total(), 0U);
}

}  // namespace
}  // namespace zorvimate
