/*
 * Feeds scripted replies to the Graph calendar writer and checks how it tells its own events from
 * others, what JSON it sends and which refusals it turns into results or errors. Ownership rests
 * on an extension record: creating an event or a marker sends it, listings read its uid and
 * product back, and a PATCH leaves it out. The fixture's helpers build replies in the service's
 * shape, which the tests queue in the order the writer will ask. Request positions run on through
 * a test unless the record is cleared.
 */
#include "core/calendars/GraphWriter.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/calendars/CalendarWriteError.hpp"
#include "support/ScriptedWriterTest.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate {
namespace {

using test::ScriptedHttpClient;

class GraphWriterTest : public test::ScriptedWriterTest<GraphWriter> {
protected:
    GraphWriterTest() : ScriptedWriterTest("outlook") {}

    // The service gives the start as a wall time with the zone beside it, not as an offset within
    // the text.
    static nlohmann::json listed(const std::string& id, const nlohmann::json& extensions,
                                const std::string& start = "2024-05-01T08:00:00.0000000") {
        return {{"id", id}, {"start", {{"dateTime", start}, {"timeZone", "Europe/Berlin"}}}, {"extensions", extensions}};
    }
    // A missing product leaves the field out, while an empty one writes it as empty text; the
    // listing test uses both for events of an older build.
    static nlohmann::json meta(const std::string& uid, const std::optional<std::string>& product) {
        nlohmann::json record = {{"id", "Microsoft.OutlookServices.OpenTypeExtension.com.lumbrix.meta"}, {"icsUid", uid}};
        if (product) record["product"] = *product;
        return nlohmann::json::array({record});
    }
    // The next link is what makes the writer ask again, so a page built without one ends a
    // listing.
    static nlohmann::json page(const std::vector<nlohmann::json>& events,
                               const std::optional<std::string>& next = std::nullopt) {
        nlohmann::json body = {{"value", nlohmann::json(events)}};
        if (next) body["@odata.nextLink"] = *next;
        return body;
    }
};

TEST_F(GraphWriterTest, ListsOnlyItsOwnEventsAndCountsTheRest) {
    test::LogCapture log;
    std::set<std::string> known = {"known"};
    // This test is consulted for events without a product name: "known" is kept as ours and
    // "stale" is not. Events with our product name need no such backing, as u1 and u5 are not in
    // the set. The lambda refers to the local set, which must outlive its use.
    writer->setKnownUid([&](const std::string& uid) { return known.count(uid) > 0; });
    // Page one yields u1, known and u5. The event without an extension is neither listed nor
    // counted in the log.
    script(200, page({listed("e1", meta("u1", "Zorvimate")),
                      listed("e2", meta("u2", "OtherSync")),                      // another product's
                      listed("e3", meta("known", std::nullopt)),                  // an older build's, still in the feed
                      listed("e4", meta("stale", "")),                            // an older build's, left the feed
                      listed("e5", meta("u5", "ZORVIMATE"), "2024-05-03"),        // capitals still ours
                      {{"id", "plain"}, {"start", {{"dateTime", "2024-05-01T08:00:00"}}}},
                      listed("e6", meta("u1", "zorvimate"), "garbage")},          // same uid: the later wins
                     "https://api.test/base/me/calendars/c/events?$skiptoken=abc")
                     .dump());
    script(200, page({listed("e7", meta("u7", "OtherSync"))}).dump());
    const OwnedEvents owned = writer->listOwned();
    // The start is kept to the day: e3 is listed at 08:00 but expected without an hour. For u1 the
    // later e6 replaces e1 whole, so its unreadable start leaves none.
    EXPECT_EQ(owned, (OwnedEvents{{"u1", OwnedEvent{"e6", "", std::nullopt}},
                                  {"known", OwnedEvent{"e3", "", at(2024, 5, 1)}},
                                  {"u5", OwnedEvent{"e5", "", at(2024, 5, 3)}}}));
    ASSERT_EQ(requestCount(), 2u);
    EXPECT_EQ(sent(0).url,
              "https://api.test/base/me/calendars/cal%40group.test/events?$select=id,start"
              "&$expand=extensions($filter=id%20eq%20'com.lumbrix.meta')&$top=100");
    // The next link is used exactly as received, with no parameters added.
    EXPECT_EQ(sent(1).url, "https://api.test/base/me/calendars/c/events?$skiptoken=abc");
    // Asks the service for times in the calendar's zone, so the day read from a start is the local
    // one.
    EXPECT_EQ(test::headerOf(sent(0), "Prefer"), "outlook.timezone=\"Europe/Berlin\"");
    // The foreign events e2 and e7 sit on different pages yet appear as one total of 2, so the
    // counts are logged for the listing as a whole.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Left alone: 2 event(s) in this calendar belong to another product - never updated or deleted "
                  "from here.",
                  "1 older event(s) in this calendar are outside the feed window - kept as history, untouched as "
                  "always."}));

    // Without a known-UID test every event of an older build is ours.
    writer->setKnownUid({});
    // The same event was left out as history above; with no test set it is taken as ours.
    script(200, page({listed("e4", meta("stale", std::nullopt))}).dump());
    EXPECT_EQ(writer->listOwned().count("stale"), 1u);
}

// Two good pages do not save the listing: the 429 on the third raises the error, and the count of
// 3 shows that the page is not asked for again.
TEST_F(GraphWriterTest, AFailureOnAnyPageFailsTheListing) {
    script(200, page({listed("e1", meta("u1", "Zorvimate"))}, "https://api.test/base/p2").dump());
    script(200, page({}, "https://api.test/base/p3").dump());
    script(429, R"({"error":{"code":"TooManyRequests"}})");
    try {
        (void)writer->listOwned();
        ADD_FAILURE() << "no error";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.label(), "List events");
        EXPECT_EQ(e.status(), 429);
    }
    EXPECT_EQ(requestCount(), 3u);
    // JSON of the wrong shape fails too: a value that is no list, an entry that is no object, and
    // a reply that is no object. None of them may pass for an empty calendar.
    for (const char* unreadable : {R"({"value":{}})", R"({"value":[1]})", "[]"}) {
        SCOPED_TRACE(unreadable);
        script(200, unreadable);
        EXPECT_THROW((void)writer->listOwned(), CalendarWriteError);
    }
}

TEST_F(GraphWriterTest, ANextLinkAwayFromTheServiceIsNeverFollowed) {
    for (const char* link : {"https://evil.test/base/p2", "http://api.test/base/p2", "https://api.test:8443/base/p2"}) {
        SCOPED_TRACE(link);
        // Starts the count afresh, so the single request expected below is the page that carried
        // the link.
        record->requests.clear();
        script(200, page({}, link).dump());
        try {
            (void)writer->listOwned();
            ADD_FAILURE() << "no error";
        } catch (const CalendarWriteError& e) {
            EXPECT_EQ(e.label(), "List events");
            // The message must not repeat the foreign host.
            EXPECT_EQ(std::string(e.what()).find("evil"), std::string::npos);
        }
        EXPECT_EQ(requestCount(), 1u);
    }
    record->requests.clear();
    // This is still the same service: host names ignore letter case, and 443 is the default port
    // of https.
    script(200, page({}, "https://API.test:443/base/p2").dump());
    script(200, page({}).dump());
    EXPECT_TRUE(writer->listOwned().empty());
    EXPECT_EQ(requestCount(), 2u);
}

// Unlike the Google bodies, which put an offset into the time, these send the wall time and the
// zone name as separate fields.
TEST_F(GraphWriterTest, EventBodiesCarryTheZoneApart) {
    writer->options().reminderMinutes = 15;
    writer->options().showAs = "free";
    const WallTime now = at(2024, 5, 1, 12, 0);
    nlohmann::json timed = writer->eventBody(event("a", at(2024, 5, 2, 9), std::nullopt), now);
    // The whole object is compared, so an extra field, such as the ownership extension, would fail
    // here. The missing end becomes 10:00, one hour after the start.
    EXPECT_EQ(timed, (nlohmann::json{
                         {"subject", "Trip 1"},
                         {"body", {{"contentType", "text"}, {"content", "Notes"}}},
                         {"location", {{"displayName", "Gate 4"}}},
                         {"showAs", "free"},
                         {"isAllDay", false},
                         {"start", {{"dateTime", "2024-05-02T09:00:00"}, {"timeZone", "Europe/Berlin"}}},
                         {"end", {{"dateTime", "2024-05-02T10:00:00"}, {"timeZone", "Europe/Berlin"}}},
                         {"isReminderOn", true},
                         {"reminderMinutesBeforeStart", 15},
                     }));
    // A start equal to now no longer counts as ahead, so the reminder is switched off and its
    // minutes are sent as 0.
    const nlohmann::json past = writer->eventBody(event("b", at(2024, 5, 1, 12), std::nullopt), now);
    EXPECT_EQ(past["isReminderOn"], false);
    EXPECT_EQ(past["reminderMinutesBeforeStart"], 0);
    // All-day events run from midnight to midnight, so 3 May without an end closes at 00:00 on 4
    // May. Here the reminder is off and the minutes are left out, not sent as 0.
    const nlohmann::json allDay = writer->eventBody(event("c", at(2024, 5, 3), std::nullopt, true), now);
    EXPECT_EQ(allDay["isAllDay"], true);
    EXPECT_EQ(allDay["isReminderOn"], false);
    EXPECT_FALSE(allDay.contains("reminderMinutesBeforeStart"));
    EXPECT_EQ(allDay["start"]["dateTime"], "2024-05-03T00:00:00");
    EXPECT_EQ(allDay["end"]["dateTime"], "2024-05-04T00:00:00");
}

TEST_F(GraphWriterTest, CreateAddsTheExtensionAndUpdateLeavesIt) {
    script(201, R"({"id":"AAMk=1"})");
    EXPECT_EQ(writer->create(event("uid-1", at(2024, 5, 2, 9), std::nullopt)), "AAMk=1");
    // These are the fields a listing reads back: the uid becomes the key and the product tells
    // whose event it is.
    EXPECT_EQ(sentJson(0)["extensions"],
              nlohmann::json::array({{{"@odata.type", "microsoft.graph.openTypeExtension"},
                                      {"extensionName", "com.lumbrix.meta"},
                                      {"icsUid", "uid-1"},
                                      {"product", "Zorvimate"}}}));
    // A success without a body is enough for an update.
    script(200);
    writer->update("AAMk=1", event("uid-1", at(2024, 5, 2, 9), std::nullopt));
    EXPECT_EQ(sent(1).method, "PATCH");
    EXPECT_EQ(sent(1).url, "https://api.test/base/me/calendars/cal%40group.test/events/AAMk%3D1");
    // PATCH changes just the fields it names, so the extension written at creation stays in place
    // without being sent again.
    EXPECT_FALSE(sentJson(1).contains("extensions"));
}

// Here only 404 means gone. A 410 is an error for a delete and for a calendar look-up, whereas the
// Google writer accepts both.
TEST_F(GraphWriterTest, GoneEventsAndCalendars) {
    script(404);
    writer->deleteEvent("x");
    script(410);
    EXPECT_THROW(writer->deleteEvent("x"), CalendarWriteError);
    script(404);
    EXPECT_THROW(writer->update("x", event("u", at(2024, 5, 2, 9), std::nullopt)), CalendarWriteError);

    // Earlier calls have already been counted, so the check that a blank id sends nothing needs
    // this starting value.
    const std::size_t before = requestCount();
    EXPECT_EQ(writer->findCalendar("   "), std::nullopt);
    EXPECT_EQ(requestCount(), before);
    script(404);
    EXPECT_EQ(writer->findCalendar("gone"), std::nullopt);
    script(410);
    try {
        (void)writer->findCalendar("gone");
        ADD_FAILURE() << "no error";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.label(), "Find calendar");
    }
    script(200, R"({"id":"Server-Id","name":"Roster"})");
    EXPECT_EQ(writer->findCalendar("server-id"), "Roster");
    // The writer takes over the id from the answer, "Server-Id", although it asked for
    // "server-id"; the Google writer keeps the id it was given.
    EXPECT_EQ(writer->calendarId(), "Server-Id");
    EXPECT_EQ(sent(requestCount() - 1).url, "https://api.test/base/me/calendars/server-id?$select=id,name");
}

TEST_F(GraphWriterTest, MarkersArePatchedInPlaceOrCreatedWithTheirExtension) {
    const WallTime start = at(2024, 5, 2, 12);
    const WallTime end = at(2024, 5, 2, 12, 30);
    script(200, "");  // the reply of a rewrite is not read
    // The result is the id passed in, since the reply holds none.
    EXPECT_EQ(writer->upsertMarker(MarkerKind::heartbeat, "hb-1", "Synced", "Notes", start, end), "hb-1");
    EXPECT_EQ(sent(0).method, "PATCH");
    EXPECT_FALSE(sentJson(0).contains("extensions"));
    EXPECT_EQ(sentJson(0)["showAs"], "free");
    EXPECT_EQ(sentJson(0)["isReminderOn"], true);

    // The rewrite finds nothing and is followed by a creation. These are requests 1 and 2, so the
    // new marker's body is at index 2.
    script(404);
    script(201, R"({"id":"hb-2"})");
    EXPECT_EQ(writer->upsertMarker(MarkerKind::heartbeat, "hb-1", "Synced", "Notes", start, end), "hb-2");
    // The tag is the text "true", not a boolean, and the product name goes with it as on ordinary
    // events.
    EXPECT_EQ(sentJson(2)["extensions"][0]["heartbeat"], "true");
    EXPECT_EQ(sentJson(2)["extensions"][0]["product"], "Zorvimate");

    script(201, R"({"id":"al-1"})");
    // Without an id there is nothing to rewrite, so the first request is already the POST.
    EXPECT_EQ(writer->upsertMarker(MarkerKind::alert, std::nullopt, "Alert", "", start, end), "al-1");
    EXPECT_EQ(sent(3).method, "POST");
    EXPECT_EQ(sentJson(3)["extensions"][0]["alert"], "true");

    // A 410 does not lead to a new marker as the 404 did; it surfaces under the label of the
    // rewrite.
    script(410);
    try {
        (void)writer->upsertMarker(MarkerKind::alert, "al-1", "Alert", "", start, end);
        ADD_FAILURE() << "no error";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.label(), "Alert update");
    }
}

TEST_F(GraphWriterTest, PickerListsCalendarsAndTellsWhichHoldOurEvents) {
    script(200, R"({"value":[{"id":"c1","name":"Calendar","isDefaultCalendar":true},{"name":"no id"},{"id":"c2"}]})");
    // The entry without an id is dropped, because nothing could address it. A missing name becomes
    // empty text, and a missing default flag counts as false.
    EXPECT_EQ(writer->listCalendars(),
              (std::vector<GraphWriter::Calendar>{{"c1", "Calendar", true}, {"c2", "", false}}));
    // An event without a product counts as ours here. In the second reply ours comes after a
    // foreign one and in other capitals, the third holds foreign events alone, and the failed
    // request gives false instead of an error.
    script(200, page({listed("e", meta("u", std::nullopt))}).dump());
    script(200, page({listed("e", meta("u", "OtherSync")), listed("f", meta("v", "zorviMATE"))}).dump());
    script(200, page({listed("e", meta("u", "OtherSync"))}).dump());
    script(500, "");
    EXPECT_TRUE(writer->hasOwnedEvents("c1"));
    EXPECT_TRUE(writer->hasOwnedEvents("c1"));
    EXPECT_FALSE(writer->hasOwnedEvents("c1"));
    EXPECT_FALSE(writer->hasOwnedEvents("c1"));
    // Asks for up to 25 events, not one, because the filter also lets through other products'
    // events, which may come first.
    EXPECT_EQ(sent(1).url,
              "https://api.test/base/me/calendars/c1/events?$select=id"
              "&$expand=extensions($filter=id%20eq%20'com.lumbrix.meta')&$top=25");
    script(200, R"({"value":"x"})");
    // The picker's listing reports a malformed reply as an error, unlike the ownership test above,
    // which answers a failure with false.
    EXPECT_THROW((void)writer->listCalendars(), CalendarWriteError);
}

}  // namespace
}  // namespace zorvimate
