// Whole calendar passes against the fake services while they misbehave: replies
// lost after a write was applied, removals the calendar keeps refusing, and
// listings that cannot be trusted to be whole. The harness checks after every
// pass that foreign events are untouched, no feed UID is there twice and no
// marker kind is there twice.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/calendars/GraphWriter.hpp"
#include "core/net/PercentEncoding.hpp"
#include "core/sync/CalendarPass.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "PassHarness.hpp"

namespace zorvimate {
namespace {

using nlohmann::json;
using test::asked;
using test::ev;
using test::FakeFault;
using test::FakeRequest;
using test::FakeServices;
using test::june;
using test::kNow;
using test::PassHarness;
using test::tickAt;

// Runs each test below once per service: the parameter, "outlook" or "google", goes to start(),
// and the tests branch on `graph` where the two services differ in event format or paging.
class CalendarPassUnderFaultsTest : public PassHarness, public ::testing::WithParamInterface<std::string> {
protected:
    CalendarPassUnderFaultsTest() { start(GetParam()); }
    // Lifts the page limit that the untrusted-listing test sets to 1. It sits in the destructor
    // because a failed ASSERT leaves the test body early and would skip a reset at its end.
    ~CalendarPassUnderFaultsTest() override { fake().setPageLimit(service, 0); }

    // The feed most tests start from. Its size matters: a first pass sends three event creates
    // before the marker's, and lostReply(…, 3) counts on that.
    [[nodiscard]] static std::vector<CalEvent> three() {
        return {ev("a", "Alpha", june(10)), ev("b", "Bravo", june(11)), ev("c", "Charlie", june(12))};
    }
    [[nodiscard]] static WallTime today(int hour, int minute) { return {2024, 6, 3, hour, minute, 0}; }

    /// A write the service applies and whose reply never arrives: a 504, or the connection dropped.
    [[nodiscard]] static FakeFault lostReply(bool dropped, int skip = 0) {
        // The path ends at the collection, so the fault matches creates and no request that names
        // an event. `skip` lets that many matching creates through first: with 3, the fourth POST
        // loses its reply.
        FakeFault lost;
        lost.method = "POST";
        lost.path = "/events$";
        // The event then exists although the pass sees a failure, so simply sending the create
        // again would leave two.
        lost.afterApplying = true;
        lost.skip = skip;
        if (dropped) {
            lost.drop = true;
        } else {
            lost.status = 504;
        }
        return lost;
    }

    /// Moves the pass to a new calendar, which the harness checks from now on.
    std::string switchCalendar() {
        // The old id is returned so that a test can look for markers left behind. Stored marker
        // ids are not touched here and still name events in the old calendar.
        const std::string before = calendarId;
        calendarId = fake().addCalendar(service, "Home", {}, "Europe/Berlin");
        settings.set(CalendarPass::calendarIdKey(def), calendarId);
        settings.set(CalendarPass::calendarNameKey(def), "Home");
        // These foreign events live in the old calendar; looking for them in the new, empty one
        // would fail.
        foreign.clear();
        return before;
    }
    // An event with status "cancelled" counts as gone, because Google keeps deleted events under
    // that status. An event without a status counts as present.
    [[nodiscard]] bool holds(const std::string& calendar, const std::string& eventId) const {
        for (const auto& event : fake().events(service, calendar)) {
            if (event.value("id", "") == eventId && event.value("status", "") != "cancelled") return true;
        }
        return false;
    }
    [[nodiscard]] static std::size_t countOf(const std::vector<FakeRequest>& requests, const std::string& method) {
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [&](const FakeRequest& r) { return r.method == method; }));
    }

    /// Four ticks in the hour after a removal was refused connect at most
    /// once between them; a requested sync tries again at once, and so does
    /// the first tick an hour after the last try.
    void refusedRemovalCostsOneConnectionAnHour() {
        // Both totals are summed over the four ticks, since `connects` and the fake's request list
        // cover one run at a time.
        int connections = 0;
        std::size_t deletes = 0;
        for (const int minute : {10, 25, 40, 55}) {
            SCOPED_TRACE(minute);
            (void)run(three(), tickAt(today(14, minute)));
            connections += connects;
            deletes += countOf(fake().requests(), "DELETE");
        }
        // Exactly one, not merely at most one: a pass that gave up on the removal altogether would
        // fail here too.
        EXPECT_EQ(connections, 1);
        EXPECT_EQ(deletes, 1U);

        (void)run(three(), asked().at(today(14, 56)));
        // The requested try at 14:56 ignores the wait and also restarts it. That is why the tick
        // at 15:30, 34 minutes later, sends no DELETE, and the one at 15:57, 61 minutes later,
        // does. Counted from the first tick's try, 15:30 would already have been due.
        EXPECT_EQ(countOf(fake().requests(), "DELETE"), 1U);
        (void)run(three(), tickAt(today(15, 30)));
        EXPECT_EQ(countOf(fake().requests(), "DELETE"), 0U);
        (void)run(three(), tickAt(today(15, 57)));
        EXPECT_EQ(countOf(fake().requests(), "DELETE"), 1U);
    }
};

// Loses the reply to a marker's create, then checks that one marker exists and that its id was
// stored all the same. As the reply with the id never arrived, the pass has to find the event in
// the calendar.
TEST_P(CalendarPassUnderFaultsTest, AMarkerWhoseCreateReplyWasLostIsFoundNotMadeAgain) {
    struct Case {
        const char* name;
        MarkerKind kind;
        bool dropped;
    };
    const Case cases[] = {
        {"heartbeat, 504 after it was applied", MarkerKind::heartbeat, false},
        {"heartbeat, connection dropped after it was applied", MarkerKind::heartbeat, true},
        {"alert, 504 after it was applied", MarkerKind::alert, false},
        {"alert, connection dropped after it was applied", MarkerKind::alert, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new calendar for each case keeps the events and markers of the case before out of the
        // counts.
        switchCalendar();
        // The display signature and feed hash go as well as the marker ids, so that the pass does
        // not take the feed as already written. The three event creates must really be sent for
        // the skip of 3 to land on the marker.
        settings.remove({key("HeartbeatId"), key("HeartbeatStamp"), key("HeartbeatCal"), key("AlertId"),
                         key("AlertKind"), key("AlertDay"), key("AlertCal"), key("DisplaySig"), key("FeedHash")});
        fake().clearFaults();
        const std::string idKey = key(c.kind == MarkerKind::heartbeat ? "HeartbeatId" : "AlertId");
        if (c.kind == MarkerKind::heartbeat) {
            // The three events are created first; the fourth create is the marker's.
            fake().addFault(lostReply(c.dropped, 3));
            ASSERT_EQ(run(three(), asked()), SyncResult::ok);
        } else {
            // The first pass runs without a fault and places the events and the heartbeat. The
            // alert's create is then the next POST, so its fault needs no skip.
            ASSERT_EQ(run(three(), asked()), SyncResult::ok);
            fake().addFault(lostReply(c.dropped));
            pass().raiseAlert("sync-failing", kNow, std::nullopt);
        }
        // One fault, hit once. Without this check the test could pass with no reply lost at all.
        ASSERT_EQ(fake().faultHits(), std::vector<int>{1});
        auto found = markers(c.kind);
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(stored(idKey), found[0].value("id", ""));

        // The next write of that marker goes to the same event.
        if (c.kind == MarkerKind::heartbeat) {
            ASSERT_EQ(run(three(), tickAt(today(15, 5))), SyncResult::ok);
        } else {
            // Raising the same kind of alert again on the next morning has to update the stored
            // event; a second create would show as two markers below.
            pass().raiseAlert("sync-failing", WallTime{2024, 6, 4, 8, 15, 0}, std::nullopt);
        }
        found = markers(c.kind);
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(stored(idKey), found[0].value("id", ""));
    }
}

// Stops a first sync of 200 events after 80 creates and runs it again. The second pass must build
// on the 80 already there, and rewrite them all only when the display settings changed in between.
TEST_P(CalendarPassUnderFaultsTest, AFirstSyncCutShortIsResumedNotWrittenAgain) {
    struct Case {
        const char* name;
        bool displayChanged;
        std::size_t creates, updates;
    };
    // 80 of 200 written (past one save of the record), then three of those
    // and two others edited.
    const Case cases[] = {
        {"same display settings: only what is missing or changed", false, 120, 3},
        {"display settings changed: everything again", true, 120, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switchCalendar();
        settings.remove({key("DisplaySig"), key("FeedHash"), "ShowAs"});
        // The fingerprint of the case before would otherwise still be stored, and the check for
        // "(absent)" after the stop would fail.
        std::filesystem::remove(paths.syncStateFile());
        const auto event = [](int i, const std::string& note) {
            // Pads the number to four digits by cutting the leading 1: 7 gives "10007" and then
            // "0007".
            const std::string number = std::to_string(10000 + i).substr(1);
            // i % 20 keeps the days between 10 and 29, so all 200 dates fall within June.
            return ev("e" + number, "Event " + number + note, june(10 + i % 20));
        };
        std::vector<CalEvent> events;
        for (int i = 0; i < 200; ++i) events.push_back(event(i, ""));

        // Calls one and two find the calendar and list it; then one call per create.
        stop = std::stop_source();
        tokens->stop = &stop;
        // Counted from the calls made so far, because the counter runs on across cases. The stop
        // comes at call 83, which would have been the 81st create, so 80 events are written.
        tokens->stopAtCall = tokens->calls + 2 + 80 + 1;
        ASSERT_EQ(run(events, asked()), SyncResult::stopped);
        ASSERT_EQ(owned().size(), 80U);
        // Neither value may be stored by a pass that was cut short: the next one would take the
        // feed as done and leave 120 events missing.
        EXPECT_EQ(storedFingerprint(), "(absent)");
        EXPECT_EQ(stored(key("DisplaySig")), "(absent)");

        // A stop source cannot be taken back once stopped, so a new one is assigned to the same
        // member, which the token source still points to.
        stop = std::stop_source();
        tokens->stopAtCall.reset();
        // Events 0, 1 and 2 are among the 80 written and need updates. Events 198 and 199 are
        // among the 120 missing and are simply created with the new text, which gives 120 creates
        // and 3 updates. With changed display settings all 80 are updated instead.
        for (const int i : {0, 1, 2, 198, 199}) events[static_cast<std::size_t>(i)] = event(i, " (moved)");
        if (c.displayChanged) settings.set("ShowAs", "free");
        ASSERT_EQ(run(events, asked().at(today(14, 30))), SyncResult::ok);
        EXPECT_EQ(sent.creates.size(), c.creates);
        EXPECT_EQ(sent.updates.size(), c.updates);
        EXPECT_EQ(owned().size(), 200U);
        EXPECT_EQ(subjectOf(owned().at("e0001")), "Event 0001 (moved)");
        // A complete pass leaves what it always leaves, and no record of the cut-short one.
        EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(events));
        EXPECT_FALSE(std::filesystem::exists(paths.passProgressFile(def.id)));

        // With the state stored, the next pass writes nothing.
        ASSERT_EQ(run(events, asked().at(today(14, 40))), SyncResult::ok);
        EXPECT_EQ(sent.eventWrites(), 0U);
    }
}

TEST_P(CalendarPassUnderFaultsTest, AMarkerNoStoredIdNamesIsTakenOverAndExtrasRemoved) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    // This marker was made by the pass itself, before the extra one, and is the one that must
    // survive.
    const std::string first = stored(key("HeartbeatId"));
    // A second marker, and settings that lost track of both (say, restored from a backup).
    const std::string extra = fake().addEvent(
        service, calendarId,
        graph ? FakeServices::graphEvent("Heartbeat", "2024-06-04T12:00:00", "2024-06-04T12:30:00", "Europe/Berlin",
                                         GraphWriter::extensionName, {{"heartbeat", "true"}, {"product", product.name}})
              : FakeServices::googleEvent("Heartbeat", "2024-06-04T12:00:00+02:00", "2024-06-04T12:30:00+02:00",
                                          {{"lumbrix_heartbeat", "true"}}));
    // With the ids gone, the pass can recognise the markers only by the properties they carry in
    // the calendar, which is why the extra one is given them in each service's own form.
    settings.remove({key("HeartbeatId"), key("HeartbeatStamp"), key("HeartbeatCal")});

    ASSERT_EQ(run(three(), asked().at(today(15, 5))), SyncResult::ok);
    const auto left = markers(MarkerKind::heartbeat);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].value("id", ""), first);
    EXPECT_EQ(stored(key("HeartbeatId")), first);
    EXPECT_EQ(toEvent(sent.markerWrites, extra), 1U);
    EXPECT_EQ(toEvent(sent.markerWrites, first), 1U);
    // One write removes the extra and one updates the kept marker. A third would mean that a new
    // marker was made or a request repeated.
    EXPECT_EQ(sent.markerWrites.size(), 2U);
}

// A quit while the extra markers are removed ends the heartbeat step there:
// no extra is reported as one that could not be removed, nothing more is
// sent, no marker id is stored, and the next pass tidies up.
TEST_P(CalendarPassUnderFaultsTest, AQuitWhileExtraMarkersAreRemovedBlamesNoCalendar) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    // Two more markers, and settings that lost track of all three.
    const auto loseTrack = [&] {
        // Two extras, so that a stop at the first removal leaves more than one still to go.
        for (int i = 0; i < 2; ++i) {
            (void)fake().addEvent(
                service, calendarId,
                graph ? FakeServices::graphEvent("Heartbeat", "2024-06-04T12:00:00", "2024-06-04T12:30:00",
                                                 "Europe/Berlin", GraphWriter::extensionName,
                                                 {{"heartbeat", "true"}, {"product", product.name}})
                      : FakeServices::googleEvent("Heartbeat", "2024-06-04T12:00:00+02:00",
                                                  "2024-06-04T12:30:00+02:00", {{"lumbrix_heartbeat", "true"}}));
        }
        settings.remove({key("HeartbeatId"), key("HeartbeatStamp"), key("HeartbeatCal")});
    };
    // Where the first removal comes in such a pass, counted in requests.
    loseTrack();
    // A complete pass is run first to learn at which request the first DELETE comes; the stop is
    // then placed there in a second pass that starts from the same state.
    const int before = tokens->calls;
    ASSERT_EQ(run(three(), asked().at(today(15, 5))), SyncResult::ok);
    const auto probe = fake().requests();
    const auto firstDelete =
        std::find_if(probe.begin(), probe.end(), [](const FakeRequest& r) { return r.method == "DELETE"; });
    ASSERT_NE(firstDelete, probe.end());
    // The position in the request list can stand for a token call number only if each request took
    // exactly one token call.
    ASSERT_EQ(static_cast<std::size_t>(tokens->calls - before), probe.size());

    loseTrack();
    // The probe left one marker and loseTrack() added two, so this pass starts with three, as the
    // probe did.
    ASSERT_EQ(markers(MarkerKind::heartbeat).size(), 3U);
    tokens->stop = &stop;
    // The position counts from zero, hence the + 1: if four requests came before the DELETE, the
    // stop falls on the fifth call. The DELETE itself is then not sent, and exactly the four
    // before it are expected.
    tokens->stopAtCall = tokens->calls + static_cast<int>(firstDelete - probe.begin()) + 1;
    // Run as the harness does, without its check that one marker is left:
    // here the stop leaves the extras for the next pass.
    fake().clearRequests();
    // The log must hold this pass alone, since the checks below look for the absence of some
    // messages and for exactly one other.
    log.clear();
    clock.set(*today(16, 5).dateIn(test::berlin()));
    // Still ok, not stopped: the quit falls within the heartbeat step, after the events were dealt
    // with.
    EXPECT_EQ(pass().run(three(), test::completeFeed(3), false, true, today(16, 5)), SyncResult::ok);
    const auto requests = fake().requests();
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(firstDelete - probe.begin()))
        << "a request went out after the stop";
    for (const char* method : {"DELETE", "POST", "PATCH", "PUT"}) EXPECT_EQ(countOf(requests, method), 0U) << method;
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 3U);
    EXPECT_EQ(stored(key("HeartbeatId")), "(absent)");
    // A stored retry would treat the quit as a refusal by the calendar. The plain tick five
    // minutes later has to tidy up without waiting out an hour.
    EXPECT_EQ(stored(key("HeartbeatRetry")), "(absent)");
    for (const char* blame : {"could not be removed", "(continuing)", "failed"}) {
        EXPECT_TRUE(log.containing(blame).empty()) << blame;
    }
    EXPECT_EQ(log.containing("The program is stopping").size(), 1U);

    stop = std::stop_source();
    tokens->stopAtCall.reset();
    ASSERT_EQ(run(three(), tickAt(today(16, 10))), SyncResult::ok);
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    EXPECT_NE(stored(key("HeartbeatId")), "(absent)");
}

// A marker stuck in the old calendar must not keep the new one from getting its own. The old one
// is remembered separately until a later pass can delete it.
TEST_P(CalendarPassUnderFaultsTest, ANewCalendarGetsItsHeartbeatWhileTheOldMarkerRefusesToGo) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::string oldMarker = stored(key("HeartbeatId"));
    const std::string oldCalendar = switchCalendar();
    // Refuses the DELETE of this one event, whose id stands percent-encoded in the request path. A
    // count of 0 keeps the fault in force until clearFaults().
    fake().addFault(FakeFault::reply("DELETE", "/events/" + percentEncoded(oldMarker, PercentKeep::unreserved) + "$",
                                     403, 0));

    ASSERT_EQ(run(three(), tickAt(today(14, 20))), SyncResult::ok);
    const auto placed = markers(MarkerKind::heartbeat);
    ASSERT_EQ(placed.size(), 1U);
    EXPECT_EQ(stored(key("HeartbeatId")), placed[0].value("id", ""));
    EXPECT_EQ(stored(key("HeartbeatCal")), calendarId);
    // HeartbeatId now names the new marker, so the old id moves to keys of its own, together with
    // its calendar, without which the later DELETE could not be addressed.
    EXPECT_EQ(stored(key("OldHeartbeatId")), oldMarker);
    EXPECT_EQ(stored(key("OldHeartbeatCal")), oldCalendar);
    EXPECT_TRUE(holds(oldCalendar, oldMarker));

    fake().clearFaults();
    // Only ten minutes after the refusal, but a requested sync does not wait for the hour to pass.
    ASSERT_EQ(run(three(), asked().at(today(14, 30))), SyncResult::ok);
    EXPECT_FALSE(holds(oldCalendar, oldMarker));
    EXPECT_EQ(stored(key("OldHeartbeatId")), "(absent)");
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    EXPECT_EQ(log.containing(def.label + " heartbeat marker removed from the calendar no longer synced to.").size(),
              1U);
}

// The feed stays the same throughout, so the only DELETE a pass has reason to send is the one for
// the alert, which a successful pass clears.
TEST_P(CalendarPassUnderFaultsTest, AnAlertTheCalendarRefusesToDeleteIsTriedHourly) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    pass().raiseAlert("sync-failing", kNow, std::nullopt);
    fake().addFault(FakeFault::reply("DELETE", "/events/[^/]+$", 403, 0));
    refusedRemovalCostsOneConnectionAnHour();
    EXPECT_EQ(markers(MarkerKind::alert).size(), 1U);
}

// With the calendar switched off there are no events to sync, so the connections counted are made
// for the heartbeat's removal alone.
TEST_P(CalendarPassUnderFaultsTest, AHeartbeatOfASwitchedOffCalendarThatRefusesToGoIsTriedHourly) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    settings.set(def.settingKey, "0");
    fake().addFault(FakeFault::reply("DELETE", "/events/[^/]+$", 403, 0));
    refusedRemovalCostsOneConnectionAnHour();
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
}

// The first tick also has to place a heartbeat in the new calendar. The limit of one connection
// therefore means that this and the refused removal share it.
TEST_P(CalendarPassUnderFaultsTest, AMarkerLeftInTheOldCalendarIsTriedHourly) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    switchCalendar();
    fake().addFault(FakeFault::reply("DELETE", "/events/[^/]+$", 403, 0));
    refusedRemovalCostsOneConnectionAnHour();
}

// The pass already syncs to the new calendar, yet the DELETE must go to the calendar in which the
// alert was raised; its id means nothing in the new one.
TEST_P(CalendarPassUnderFaultsTest, TheStandingAlertIsDeletedInTheCalendarItWasRaisedIn) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    pass().raiseAlert("sync-failing", kNow, std::nullopt);
    const std::string alert = stored(key("AlertId"));
    const std::string raisedIn = switchCalendar();
    ASSERT_TRUE(holds(raisedIn, alert));

    ASSERT_EQ(run(three(), asked().at(today(14, 20))), SyncResult::ok);
    EXPECT_FALSE(holds(raisedIn, alert));
    EXPECT_EQ(stored(key("AlertId")), "(absent)");
    EXPECT_EQ(log.containing("Alert event cleared - the problem is resolved.").size(), 1U);
}

TEST_P(CalendarPassUnderFaultsTest, AlertsAreRaisedOnlyInSwitchedOnCalendars) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    settings.set(def.settingKey, "0");
    // raiseAlert() is called outside run(), so the counts left by the pass before are cleared by
    // hand.
    fake().clearRequests();
    connects = 0;
    pass().raiseAlert("sync-failing", kNow, std::nullopt);
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(fake().requests().empty());
    EXPECT_TRUE(markers(MarkerKind::alert).empty());
    EXPECT_EQ(stored(key("AlertId")), "(absent)");
}

TEST_P(CalendarPassUnderFaultsTest, ADeleteThatFailsOncePassingIsRetried) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::string gone = idOf("c");
    // The 503 is given once, so the first DELETE fails and the second goes through.
    fake().addFault(FakeFault::reply("DELETE", "/events/[^/]+$", 503, 1));
    ASSERT_EQ(run({ev("a", "Alpha", june(10)), ev("b", "Bravo", june(11))}, asked()), SyncResult::ok);
    EXPECT_EQ(toEvent(sent.deletes, gone), 2U);
    // The braces make a list with the single value 1: one pause between the two tries.
    EXPECT_EQ(sleeper.pauses, std::vector<double>{1});
    EXPECT_FALSE(owned().contains("c"));
    // The summary counts events, not requests: one deleted although two DELETEs were sent, out of
    // the three owned before the pass.
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 1 (of 3 owned).");
}

// Each case answers the listing with status 200 but with content that may hide events. Writing on
// that basis could create events a second time, so the pass has to fail first.
TEST_P(CalendarPassUnderFaultsTest, AListingThatCannotBeTrustedFailsThePassBeforeAnyWrite) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::string origin = (graph ? fake().graphBase() : fake().googleCalendarBase());
    // The search starts at position 8, behind the scheme's own slashes, so `host` keeps the scheme
    // and the rest begins with the path's slash.
    const std::string host = origin.substr(0, origin.find('/', std::string("https://").size()));
    // The link points at the service's own host and an ordinary events path, so in the cases below
    // it is the form of the link that is wrong, not where it leads.
    const std::string path = origin.substr(host.size()) + "me/calendars/x/events?$skip=1";

    struct Case {
        const char* name;
        FakeFault fault;
    };
    const auto patched = [](json patch) {
        FakeFault fault;
        fault.method = "GET";
        fault.path = "/events$";
        // Applies to every listing, so that asking again does not bring a good page.
        fault.count = 0;
        fault.replyPatch = std::move(patch);
        return fault;
    };
    FakeFault repeated;
    repeated.method = "GET";
    repeated.path = "/events$";
    // Bounded, so that a listing that does loop still ends, and writes.
    repeated.count = 5;
    repeated.repeatPage = true;
    std::vector<Case> cases{{"the page names itself as the next one", repeated}};
    // The services page differently: Graph sends a complete link to the next page, Google a token.
    // The malformed cases follow that split.
    if (graph) {
        cases.push_back({"a relative next link", patched({{"@odata.nextLink", path}})});
        cases.push_back({"a scheme-relative next link", patched({{"@odata.nextLink", "//" + host.substr(8) + path}})});
        cases.push_back({"a next link with a leading blank", patched({{"@odata.nextLink", " " + host + path}})});
        cases.push_back({"a next link that is not text", patched({{"@odata.nextLink", 7}})});
    } else {
        cases.push_back({"a page without items", patched({{"items", nullptr}})});
        cases.push_back({"items that are not a list", patched({{"items", "none"}})});
        cases.push_back({"items that are not events", patched({{"items", json::array({1, "a"})}})});
        cases.push_back({"a next page token that is not text", patched({{"nextPageToken", 7}})});
    }
    // One event a page, so that the three owned events need several pages and there is a next page
    // to get wrong.
    fake().setPageLimit(service, 1);
    // A pass that did trust the listing would have something of each kind to write: "a" changed,
    // "d" is new and "c" is gone.
    const std::vector<CalEvent> edited{ev("a", "Alpha 2", june(10)), ev("b", "Bravo", june(11)),
                                       ev("d", "Delta", june(13))};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake().clearFaults();
        fake().addFault(c.fault);
        ASSERT_EQ(run(edited, asked()), SyncResult::failed);
        EXPECT_EQ(sent.eventWrites() + sent.markerWrites.size(), 0U);
        // The repeated page is served up to five times, so a pass that went on following it would
        // exceed four reads.
        EXPECT_LE(sent.reads.size(), 4U);
        // The message carries 200 because the request itself succeeded; it is the content that was
        // turned down.
        EXPECT_EQ(log.startingWith("Unhandled: List events failed: 200 - ").size(), 1U);
        EXPECT_EQ(owned().size(), 3U);
    }
}

// In a URL, "." and ".." are path steps: ".." after /events/ leads up to the calendar itself, so a
// DELETE for such an id could remove the whole calendar.
TEST_P(CalendarPassUnderFaultsTest, AnEventIdOfDotsIsNotOursAndNeverInAnAddress) {
    // Builds an entry with all the marks of an owned event in the form of the service, so that the
    // id alone can rule it out.
    const auto entry = [&](const std::string& id, const std::string& uid) {
        if (graph) {
            return json{{"id", id},
                        {"start", {{"dateTime", "2024-06-20T09:00:00.0000000"}, {"timeZone", "Europe/Berlin"}}},
                        {"extensions",
                         json::array({{{"extensionName", GraphWriter::extensionName},
                                       {"icsUid", uid},
                                       {"product", product.name}}})}};
        }
        return json{{"id", id},
                    {"start", {{"dateTime", "2024-06-20T09:00:00+02:00"}}},
                    {"extendedProperties",
                     {{"private", {{"lumbrix_owned", "true"}, {"lumbrix_uid", uid}, {"lumbrix_hash", "0"}}}}}};
    };
    FakeFault listed;
    listed.method = "GET";
    listed.path = "/events$";
    listed.count = 0;
    // The UID "a" is in the feed and would invite an update, "gone" is not and would invite a
    // DELETE. With both entries ignored, "a" counts as missing and is created once.
    listed.replyPatch = {{graph ? "value" : "items", json::array({entry(".", "a"), entry("..", "gone")})}};
    fake().addFault(listed);

    ASSERT_EQ(run({ev("a", "Alpha", june(10))}, asked()), SyncResult::ok);
    EXPECT_TRUE(calendarExists());
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(sent.updates.size() + sent.deletes.size(), 0U);
    for (const auto& r : fake().requests()) {
        if (r.method == "GET") continue;
        // A path in which ".." had been resolved would name the calendar without /events, and
        // fails here.
        EXPECT_TRUE(r.path.ends_with("/events") || r.path.find("/events/") != std::string::npos) << r.path;
    }
}

// The parameter doubles as the test name suffix, so a further value may hold only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(BothClouds, CalendarPassUnderFaultsTest, ::testing::Values("outlook", "google"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Google only, because the fault used here makes the service ignore privateExtendedProperty, a
// query parameter of Google's event listing.
class GooglePassUnderFaultsTest : public PassHarness {
protected:
    GooglePassUnderFaultsTest() { start("google"); }
};

// The pass asks the service for owned events only, but must check the mark on each entry itself
// when the service returns more.
TEST_F(GooglePassUnderFaultsTest, AListingThatIgnoresTheOwnedFilterHandsOverNothingForeign) {
    const std::vector<CalEvent> events{ev("a", "Alpha", june(10)), ev("b", "Bravo", june(11))};
    ASSERT_EQ(run(events, asked()), SyncResult::ok);
    // Later than ours, so a listing without the filter names them last: one
    // for a feed UID, one for a UID the feed no longer has.
    keepForeign(FakeServices::googleEvent("Copied b", "2024-06-11T09:00:00+02:00", "2024-06-11T10:00:00+02:00",
                                          {{"lumbrix_uid", "b"}}));
    // Here the owned mark is present with another value, while the copy above lacks it entirely.
    // Neither may count as ours.
    keepForeign(FakeServices::googleEvent("Copied z", "2024-06-14T09:00:00+02:00", "2024-06-14T10:00:00+02:00",
                                          {{"lumbrix_uid", "z"}, {"lumbrix_owned", "no"}}));
    FakeFault unfiltered;
    unfiltered.method = "GET";
    unfiltered.path = "/events$";
    unfiltered.count = 0;
    unfiltered.ignoreQuery = {"privateExtendedProperty"};
    fake().addFault(unfiltered);

    // Editing "b" forces a write for the UID that a foreign event also carries. Taken as owned,
    // that copy could receive the update in place of ours, and the copy of "z", absent from the
    // feed, would be deleted.
    const std::vector<CalEvent> edited{ev("a", "Alpha", june(10)), ev("b", "Bravo 2", june(11))};
    ASSERT_EQ(run(edited, asked()), SyncResult::ok);
    EXPECT_EQ(sent.updates.size(), 1U);
    EXPECT_EQ(sent.deletes.size(), 0U);
    EXPECT_EQ(subjectOf(owned().at("b")), "Bravo 2");
}

}  // namespace
}  // namespace zorvimate
