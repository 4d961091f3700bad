/*
 * Checks how the writer turns feed events into entries of a calendar store and finds them again
 * later. The link runs through the URL of each stored event: it carries the feed UID and a content
 * hash, or a marker kind, and listing, rewriting and deleting go by it. The tests write through
 * the fixture's writer, then read the store directly, so they judge what was stored and not what
 * the writer reports. Options and the target calendar stay set on the writer between calls, so
 * tests set them before the write they should affect.
 */
#include "platform/EventKitWriter.hpp"

#include <gmock/gmock.h>

#include "core/calendars/CalendarWriteError.hpp"
#include "platform/EventKitWriterFixture.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Seconds = std::chrono::duration<double>;

// The fixture supplies the writer, store, clock, site and the target calendar, roster. The tests
// give feed times as wall-clock values from at(); inBerlin() and inNewYork() turn these into the
// instants that the store holds.
class EventKitWriterTest : public EventKitWriterFixture {
protected:
    /// The one event of the target calendar, after writing the feed event.
    StoreEvent written(const CalEvent& feedEvent) { return stored(writer->create(feedEvent)); }

    // Runs the call and checks every field of the error. An exception of another type is not
    // caught here and so fails the test by escaping. The retry time must be absent, not zero.
    static void expectCalendarMissing(const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const CalendarWriteError& e) {
            EXPECT_EQ(e.label(), "Find calendar");
            EXPECT_EQ(e.status(), 404);
            EXPECT_EQ(e.retryAfter(), std::nullopt);
            EXPECT_EQ(e.body(), "The calendar no longer exists.");
        }
    }
};

TEST_F(EventKitWriterTest, OwnershipAndMarkerURLsReadBackOnlyFromOurSite) {
    // Holds the characters that would split or alter a query if left raw: space, &, =, +, /, ? and
    // #. The literal %20 must come back as those three characters, not as a space, and the two
    // bytes C3 A9 are one UTF-8 letter. The hex escape ends at @, which is no hex digit.
    const std::string awkwardUid = "a b&c=d+e/f?g#h%20\xC3\xA9@crew";
    EXPECT_EQ(EventKitWriter::ownership(site, EventKitWriter::ownershipURL(site, awkwardUid, "0123456789ab")),
              (EventKitWriter::Ownership{awkwardUid, "0123456789ab"}));
    EXPECT_EQ(EventKitWriter::ownershipURL(site, "u1", "abc"), "https://zorvimate.app/e?u=u1&h=abc");
    EXPECT_EQ(EventKitWriter::markerURL(site, MarkerKind::heartbeat), "https://zorvimate.app/m?k=heartbeat");
    // The host goes into the set in lower case, which fits the letter-case cases below.
    EXPECT_EQ(EventKitWriter::ownedHosts("Zorvimate.App"), std::set<std::string>{"zorvimate.app"});

    using Ownership = EventKitWriter::Ownership;
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<Ownership> owned;
    };
    // The host is compared whole, so zorvimate.app.evil.test does not match by its beginning, and
    // the path must be exactly /e. A missing or empty u means the event is not owned, while a
    // missing h still leaves it owned, with an empty hash.
    const Case cases[] = {
        {"our host in other letter case", "https://ZorviMate.APP/e?u=x1&h=abc", Ownership{"x1", "abc"}},
        {"the scheme is not checked", "http://zorvimate.app/e?u=x1&h=abc", Ownership{"x1", "abc"}},
        {"without h the hash is empty", "https://zorvimate.app/e?u=x1", Ownership{"x1", ""}},
        {"h without a value is empty too", "https://zorvimate.app/e?u=x1&h", Ownership{"x1", ""}},
        {"the first u counts", "https://zorvimate.app/e?u=first&u=second", Ownership{"first", ""}},
        {"no url", std::nullopt, std::nullopt},
        {"another host", "https://zorvimate.app.evil.test/e?u=x1", std::nullopt},
        {"a trailing slash", "https://zorvimate.app/e/?u=x1", std::nullopt},
        {"the marker path", "https://zorvimate.app/m?u=x1", std::nullopt},
        {"no u", "https://zorvimate.app/e?h=abc", std::nullopt},
        {"an empty u", "https://zorvimate.app/e?u=&h=abc", std::nullopt},
        {"u without a value", "https://zorvimate.app/e?u&h=abc", std::nullopt},
        {"no query", "https://zorvimate.app/e", std::nullopt},
        {"not a whole URL", "/e?u=x1", std::nullopt},
        {"not a URL at all", "just words", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventKitWriter::ownership(site, c.url), c.owned);
    }

    struct MarkerCase {
        const char* url;
        std::optional<MarkerKind> kind;
    };
    // Letter case is ignored in the host but counts in the kind: ZORVIMATE.app is accepted, Alert
    // is not. The path keeps the two sorts of mark apart, since /e with a valid k is still no
    // marker.
    const MarkerCase markers[] = {
        {"https://zorvimate.app/m?k=heartbeat", MarkerKind::heartbeat},
        {"https://ZORVIMATE.app/m?k=alert", MarkerKind::alert},
        {"https://zorvimate.app/m?k=Alert", std::nullopt},
        {"https://zorvimate.app/m?k", std::nullopt},
        {"https://zorvimate.app/m", std::nullopt},
        {"https://zorvimate.app/e?k=alert", std::nullopt},
        {"https://other.test/m?k=alert", std::nullopt},
    };
    for (const auto& c : markers) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(EventKitWriter::markerKind(site, std::string(c.url)), c.kind);
    }
}

TEST_F(EventKitWriterTest, EventsAreShapedByTheTimingAndOptionRules) {
    // Now is 2024-05-01 12:00 in Berlin; all-day events sit on New York's midnights.
    const Instant now = clock.now();
    // The alarms are seconds relative to the start, negative before it: a reminder of 15 minutes
    // gives 15 * 60 = 900, stored as -900. The availability defaults to busy, so only the row for
    // a free event names it.
    struct Case {
        const char* name;
        CalEvent event;
        WriterOptions options;
        bool allDay;
        Instant start;
        Instant end;
        std::vector<double> alarms;
        EventAvailability availability = EventAvailability::busy;
    };
    CalEvent optedOut = event("t7", at(2024, 5, 2, 8), at(2024, 5, 2, 9));
    optedOut.noReminder = true;
    // The feed's all-day end is exclusive while the stored end is the last day itself: 10 May to
    // 13 May is stored as 10 May to 12 May, and a single day has equal start and end. In the rows
    // that started at or before now, 13:00 in Berlin is the same instant as now plus 3600 seconds.
    // Each row has its own UID, as a repeated one would rewrite an earlier row's event.
    const Case cases[] = {
        {"a timed event with a reminder", event("t1", at(2024, 5, 2, 8), at(2024, 5, 2, 9)), {15, "busy"}, false,
         inBerlin(at(2024, 5, 2, 8)), inBerlin(at(2024, 5, 2, 9)), {-900}},
        {"no start: from now for an hour, no alarm", event("t2", std::nullopt, std::nullopt), {15, "busy"}, false,
         now, now + Seconds(3600), {}},
        {"no end: one hour", event("t3", at(2024, 5, 2, 8), std::nullopt), {}, false, inBerlin(at(2024, 5, 2, 8)),
         inBerlin(at(2024, 5, 2, 9)), {}},
        {"a reminder of 0 rings at the start", event("t4", at(2024, 5, 2, 8), at(2024, 5, 2, 9)), {0, "busy"}, false,
         inBerlin(at(2024, 5, 2, 8)), inBerlin(at(2024, 5, 2, 9)), {0}},
        {"starting now: no alarm", event("t5", at(2024, 5, 1, 12), at(2024, 5, 1, 13)), {15, "busy"}, false, now,
         now + Seconds(3600), {}},
        {"started earlier: no alarm", event("t6", at(2024, 5, 1, 8), at(2024, 5, 1, 13)), {15, "busy"}, false,
         inBerlin(at(2024, 5, 1, 8)), now + Seconds(3600), {}},
        {"the event opts out of reminders", optedOut, {15, "busy"}, false, inBerlin(at(2024, 5, 2, 8)),
         inBerlin(at(2024, 5, 2, 9)), {}},
        {"all-day without an end: one day, never an alarm", event("d1", at(2024, 5, 10), std::nullopt, true),
         {15, "busy"}, true, inNewYork(at(2024, 5, 10)), inNewYork(at(2024, 5, 10)), {}},
        {"all-day over three days ends on its last day", event("d2", at(2024, 5, 10), at(2024, 5, 13), true), {},
         true, inNewYork(at(2024, 5, 10)), inNewYork(at(2024, 5, 12)), {}},
        {"free in any letter case", event("f1", at(2024, 5, 2, 8), at(2024, 5, 2, 9)), {std::nullopt, "FrEe"}, false,
         inBerlin(at(2024, 5, 2, 8)), inBerlin(at(2024, 5, 2, 9)), {}, EventAvailability::free},
        {"any other text is busy", event("f2", at(2024, 5, 2, 8), at(2024, 5, 2, 9)), {std::nullopt, "tentative"},
         false, inBerlin(at(2024, 5, 2, 8)), inBerlin(at(2024, 5, 2, 9)), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One writer serves all rows, so every row sets its options, even empty ones; otherwise
        // the reminder of the row before would still apply.
        writer->setOptions(c.options);
        const StoreEvent made = written(c.event);
        EXPECT_EQ(made.calendarId, roster.id);
        EXPECT_EQ(made.title, "Trip " + std::string(c.allDay ? "day" : "1"));
        EXPECT_EQ(made.notes, "Notes");
        EXPECT_EQ(made.url, EventKitWriter::ownershipURL(site, c.event.uid, c.event.eventHash()));
        EXPECT_EQ(made.allDay, c.allDay);
        // An all-day event is stored without a time zone, a timed one with the feed's zone.
        EXPECT_EQ(made.timeZone, c.allDay ? std::nullopt : std::optional<std::string>("Europe/Berlin"));
        EXPECT_EQ(made.start, c.start);
        EXPECT_EQ(made.end, c.end);
        EXPECT_EQ(made.alarmOffsets, c.alarms);
        EXPECT_EQ(made.availability, c.availability);
    }
}

TEST_F(EventKitWriterTest, ARewriteClearsTheLocationAndSetsOnlyTheAlarmTheRuleGives) {
    writer->setOptions({15, "busy"});
    const std::string id = writer->create(event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9), false, "Gate 4"));
    EXPECT_EQ(stored(id).location, "Gate 4");
    // Asserted so that the empty alarm list after the update proves a removal; without an alarm
    // here the later check would pass for nothing.
    ASSERT_THAT(stored(id).alarmOffsets, ElementsAre(-900));

    writer->setOptions({std::nullopt, "busy"});
    // The new event has no location, so the update must clear Gate 4 and not merely skip the
    // missing field. The count of one afterwards shows that the event was changed in place.
    writer->update(id, event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
    EXPECT_EQ(stored(id).location, std::nullopt);
    EXPECT_THAT(stored(id).alarmOffsets, IsEmpty());
    EXPECT_EQ(store.allEvents().size(), 1U);
}

TEST_F(EventKitWriterTest, ListsOnlyOwnedEventsOfTheCalendarWithinTwoYears) {
    const std::string first = writer->create(event("a", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
    (void)writer->upsertMarker(MarkerKind::heartbeat, std::nullopt, "Synced", "", at(2024, 5, 2, 6), at(2024, 5, 2, 7));
    personalEvent(roster.id);
    personalEvent(roster.id, "https://zorvimate.app/e?h=abc");  // our site, but no UID
    // Owned marks in another calendar and outside the window are not listed.
    const StoreCalendar other = store.addCalendar(local.id, "Other");
    StoreEvent elsewhere = stored(first);
    elsewhere.calendarId = other.id;
    store.addEvent(elsewhere);
    StoreEvent old = stored(first);
    // The separate UID makes a leak visible: if this event were listed, the result would hold two
    // entries. Its start on 30 April 2022 is two years and a day before the clock's now.
    old.url = EventKitWriter::ownershipURL(site, "old", "");
    old.start = inBerlin(at(2022, 4, 30, 8));
    old.end = inBerlin(at(2022, 4, 30, 9));
    store.addEvent(old);
    // Two events with one UID: the later one in the store's order is listed.
    StoreEvent twin = stored(first);
    // The empty hash tells the twin from the first event, which carries a real one.
    twin.url = EventKitWriter::ownershipURL(site, "a", "");
    twin.start = inBerlin(at(2024, 6, 1, 7, 30));
    twin.end = twin.start + Seconds(60);
    const std::string twinId = store.addEvent(twin);

    const OwnedEvents owned = writer->listOwned();
    // Asserted first because at() throws when the key is absent.
    ASSERT_EQ(owned.size(), 1U);
    EXPECT_EQ(owned.at("a"), (OwnedEvent{twinId, "", at(2024, 6, 1, 7, 30)}));
    // The start is read in the feed zone, in full.
    store.removeEvent(twinId);
    EXPECT_EQ(writer->listOwned().at("a"),
              (OwnedEvent{first, event("a", at(2024, 5, 2, 8), at(2024, 5, 2, 9)).eventHash(), at(2024, 5, 2, 8)}));

    // A missing calendar must raise an error; an empty list would look the same as a calendar with
    // no owned events.
    writer->setCalendarId("gone");
    expectCalendarMissing([&] { (void)writer->listOwned(); });
}

TEST_F(EventKitWriterTest, CreateRewritesTheEventOfTheSameUidInsteadOfAddingACopy) {
    const std::string id = writer->create(event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
    // The date differs but the UID is the same, so the match goes by UID and the same identifier
    // comes back.
    EXPECT_EQ(writer->create(event("u1", at(2024, 5, 3, 8), at(2024, 5, 3, 9))), id);
    EXPECT_EQ(stored(id).start, inBerlin(at(2024, 5, 3, 8)));
    EXPECT_EQ(store.allEvents().size(), 1U);

    // Out of the window the earlier event is not found: a new one is added.
    const std::string far = writer->create(event("u2", at(2027, 6, 1, 8), at(2027, 6, 1, 9)));
    EXPECT_NE(writer->create(event("u2", at(2027, 6, 1, 8), at(2027, 6, 1, 9))), far);
    // One event for u1 plus two for u2, whose start in June 2027 lies more than three years after
    // now.
    EXPECT_EQ(store.allEvents().size(), 3U);
}

TEST_F(EventKitWriterTest, WritesFailWithTheStoresErrorsOrTheirOwn) {
    writer->setCalendarId("gone");
    expectCalendarMissing([&] { (void)writer->create(event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9))); });
    // The calendar error comes up for an update too, even though the id names no event.
    expectCalendarMissing([&] { writer->update("unknown", event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9))); });
    expectCalendarMissing(
        [&] { (void)writer->upsertMarker(MarkerKind::alert, "", "Alert", "", at(2024, 5, 2, 6), at(2024, 5, 2, 7)); });
    // The target must exist again, or the calendar error would hide the store failures tested
    // next.
    writer->setCalendarId(roster.id);

    store.withholdEventIds(true);
    try {
        (void)writer->create(event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
        ADD_FAILURE() << "no error";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.label(), "Save event");
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.body(), "The calendar store gave the saved event no identifier.");
    }
    store.withholdEventIds(false);

    // Written before the store starts refusing, since update and delete need an owned event to
    // reach the store's write: deleting an unknown id does nothing and would not throw.
    const std::string id = writer->create(event("u2", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
    store.refuseEventWrites("The disk is full.");
    EXPECT_THROW((void)writer->create(event("u3", at(2024, 5, 2, 8), at(2024, 5, 2, 9))), CalendarStoreError);
    EXPECT_THROW(writer->update(id, event("u2", at(2024, 5, 2, 8), at(2024, 5, 2, 9))), CalendarStoreError);
    EXPECT_THROW(writer->deleteEvent(id), CalendarStoreError);
}

// The two guards differ: update accepts only an owned feed event, while delete also accepts a
// marker.
TEST_F(EventKitWriterTest, UpdateAndDeleteLeaveEveryEventWithoutOurMarkAlone) {
    const std::string dentist = personalEvent(roster.id);
    const StoreEvent before = stored(dentist);
    const std::string marker =
        writer->upsertMarker(MarkerKind::heartbeat, std::nullopt, "Synced", "", at(2024, 5, 2, 6), at(2024, 5, 2, 7));

    // An id that names a person's event or a marker counts as unknown: the
    // feed event is written as a new owned event instead.
    writer->update(dentist, event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
    writer->update(marker, event("u2", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
    EXPECT_EQ(stored(dentist), before);
    EXPECT_EQ(EventKitWriter::markerKind(site, stored(marker).url), MarkerKind::heartbeat);
    const OwnedEvents owned = writer->listOwned();
    EXPECT_EQ(owned.size(), 2U);
    EXPECT_FALSE(owned.at("u1").id == dentist || owned.at("u2").id == marker);

    // Updating an event the person deleted writes it again.
    store.removeEvent(owned.at("u1").id);
    // The list was taken before the removal, so it still gives the old id, which now names
    // nothing.
    writer->update(owned.at("u1").id, event("u1", at(2024, 5, 2, 8), at(2024, 5, 2, 9)));
    EXPECT_TRUE(writer->listOwned().contains("u1"));

    // A foreign, an unknown and an empty id are all passed over without an error; a throw would
    // end the test here.
    writer->deleteEvent(dentist);
    writer->deleteEvent("never-existed");
    writer->deleteEvent("");
    EXPECT_EQ(stored(dentist), before);
    writer->deleteEvent(marker);
    writer->deleteEvent(owned.at("u2").id);
    EXPECT_FALSE(store.event(marker));
    EXPECT_FALSE(store.event(owned.at("u2").id));
}

TEST_F(EventKitWriterTest, MarkersAreRewrittenInPlaceOnlyWhenTheIdNamesAMarkerOfTheirKind) {
    const std::string heartbeat =
        writer->upsertMarker(MarkerKind::heartbeat, std::nullopt, "Synced", "Body", at(2024, 5, 2, 6),
                             at(2024, 5, 2, 7));
    StoreEvent made = stored(heartbeat);
    EXPECT_EQ(made.calendarId, roster.id);
    EXPECT_EQ(made.title, "Synced");
    EXPECT_EQ(made.notes, "Body");
    EXPECT_EQ(made.url, "https://zorvimate.app/m?k=heartbeat");
    EXPECT_EQ(made.availability, EventAvailability::free);
    EXPECT_FALSE(made.allDay);
    EXPECT_EQ(made.timeZone, "Europe/Berlin");
    EXPECT_EQ(made.start, inBerlin(at(2024, 5, 2, 6)));
    EXPECT_EQ(made.end, inBerlin(at(2024, 5, 2, 7)));
    // An offset of 0 rings at the marker's start.
    EXPECT_THAT(made.alarmOffsets, ElementsAre(0));

    // In place, even after the owner moved the writer to another calendar.
    const StoreCalendar other = store.addCalendar(local.id, "Other");
    writer->setCalendarId(other.id);
    EXPECT_EQ(writer->upsertMarker(MarkerKind::heartbeat, heartbeat, "Synced again", "", at(2024, 5, 3, 6),
                                   at(2024, 5, 3, 7)),
              heartbeat);
    EXPECT_EQ(stored(heartbeat).title, "Synced again");
    // The rewrite keeps the marker in the calendar it was made in; the new target applies to new
    // markers.
    EXPECT_EQ(stored(heartbeat).calendarId, roster.id);

    // A stale id, a person's event or a marker of the other kind: a new marker
    // in the target calendar, and the event named stays as it was.
    const std::string dentist = personalEvent(roster.id);
    const StoreEvent dentistBefore = stored(dentist);
    const StoreEvent heartbeatBefore = stored(heartbeat);
    // The first element is spelled as std::string because a braced list in a range-for needs a
    // single element type.
    for (const std::string& existing : {std::string("stale"), dentist, heartbeat}) {
        SCOPED_TRACE(existing);
        const std::string alert =
            writer->upsertMarker(MarkerKind::alert, existing, "Alert", "", at(2024, 5, 2, 6), at(2024, 5, 2, 7));
        EXPECT_NE(alert, existing);
        EXPECT_EQ(stored(alert).calendarId, other.id);
        EXPECT_EQ(EventKitWriter::markerKind(site, stored(alert).url), MarkerKind::alert);
    }
    EXPECT_EQ(stored(dentist), dentistBefore);
    EXPECT_EQ(stored(heartbeat), heartbeatBefore);

    // An end the zone gives no moment (a year past its table) falls back to
    // 30 minutes after the start; such a start to now.
    const std::string lost =
        writer->upsertMarker(MarkerKind::alert, "", "Alert", "", at(2024, 5, 2, 6), at(40000, 1, 1));
    // 1800 seconds are 30 minutes, so a start at 06:00 gives an end at 06:30.
    EXPECT_EQ(stored(lost).end, inBerlin(at(2024, 5, 2, 6)) + Seconds(1800));
    const std::string early =
        writer->upsertMarker(MarkerKind::alert, "", "Alert", "", at(-40000, 1, 1), at(-40000, 1, 1));
    EXPECT_EQ(stored(early).start, clock.now());
}

TEST_F(EventKitWriterTest, FindsTheCalendarOrFollowsAReissuedIdentifierByTitle) {
    // Blanks only: absent without asking the store; a line break is not a blank.
    const std::size_t calls = store.callCount();
    EXPECT_EQ(writer->findCalendar(" \t "), std::nullopt);
    EXPECT_EQ(store.callCount(), calls);
    // This string does reach the store, as the call count shows, and matches no calendar there.
    EXPECT_EQ(writer->findCalendar("\n"), std::nullopt);
    EXPECT_GT(store.callCount(), calls);

    writer->setCalendarId("");
    EXPECT_EQ(writer->findCalendar(roster.id), "Roster");
    // A successful lookup also makes the found calendar the writer's target, which was empty
    // before.
    EXPECT_EQ(writer->calendarId(), roster.id);

    int rebounds = 0;
    std::string reboundTo;
    writer->setRebound([&](const std::string& id) {
        ++rebounds;
        reboundTo = id;
    });
    store.addCalendar(local.id, "Roster", false);  // read-only: never followed
    const std::string reissued = store.reissueCalendarId(roster.id);
    EXPECT_EQ(writer->findCalendar(roster.id), std::nullopt);  // no expected title
    EXPECT_EQ(rebounds, 0);

    LogCapture log;
    // The blanks and the tab around the title are dropped before comparing, and the log line shows
    // the trimmed form. With the title set, the same stale identifier that found nothing above now
    // leads to the reissued calendar, and the callback receives the new identifier.
    writer->setExpectedTitle("  Roster\t");
    EXPECT_EQ(writer->findCalendar(roster.id), "Roster");
    EXPECT_EQ(writer->calendarId(), reissued);
    EXPECT_EQ(rebounds, 1);
    EXPECT_EQ(reboundTo, reissued);
    EXPECT_THAT(log.lines(),
                ElementsAre("Calendar 'Roster': its identifier changed (the account re-issued it) - following it."));

    store.removeCalendar(reissued);
    // The read-only calendar titled Roster is now the only one left with that title. It is still
    // not followed, so the result is empty and the callback count stays at one.
    EXPECT_EQ(writer->findCalendar(roster.id), std::nullopt);
    EXPECT_EQ(rebounds, 1);
}

}  // namespace
}  // namespace zorvimate::test
