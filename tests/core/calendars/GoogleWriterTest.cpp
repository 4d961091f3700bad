/*
 * Runs the Google calendar writer against scripted HTTP replies and checks both directions of its
 * traffic: the addresses, methods and JSON bodies it sends, and the results or errors it makes of
 * the answers. A test queues replies with script(), calls the writer, then reads the recorded
 * requests back through sent() and sentJson() by position. Replies are used up in the order
 * queued, so the queue has to match the order of the writer's calls. Request positions run on
 * through a test, even where the queue is cleared between cases.
 */
#include "core/calendars/GoogleWriter.hpp"

#include <gtest/gtest.h>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "support/ScriptedWriterTest.hpp"

namespace zorvimate {
namespace {

using test::ScriptedHttpClient;

class GoogleWriterTest : public test::ScriptedWriterTest<GoogleWriter> {
protected:
    GoogleWriterTest() : ScriptedWriterTest("google") {}

    // Builds one event in the shape of a listing reply, with the private properties nested where
    // the writer looks for its mark, uid and hash. The start is passed through untouched, so a
    // test can give a dateTime, a date or an empty object.
    static nlohmann::json item(const std::string& id, const nlohmann::json& privates, const nlohmann::json& start) {
        return {{"id", id}, {"extendedProperties", {{"private", privates}}}, {"start", start}};
    }
};

// The @ of the calendar id becomes %40, and the = inside the filter becomes %3D, so that
// lumbrix_owned=true arrives as one parameter value. Later pages repeat this whole address and
// append the page token.
constexpr const char* firstPage =
    "https://api.test/base/calendars/cal%40group.test/events"
    "?privateExtendedProperty=lumbrix_owned%3Dtrue&maxResults=250&showDeleted=false";

TEST_F(GoogleWriterTest, BuildsItsSessionFromTheWritersSettingsThenTheCallback) {
    CloudWriterSetup setup;
    // The callback sees 60 and 120 already in place, so whatever it sets has the last word over
    // the writer's own settings.
    setup.configure = [](URLSessionConfiguration& configuration) {
        EXPECT_EQ(configuration.timeoutIntervalForRequest, 60);
        EXPECT_EQ(configuration.timeoutIntervalForResource, 120);
        configuration.caFile = "/tmp/test-ca.pem";
    };
    auto configured = make(setup);
    // This also proves that the callback ran: had it been skipped, the two expectations inside it
    // would have been skipped silently with it.
    EXPECT_EQ(sessionConfiguration->caFile, "/tmp/test-ca.pem");
    EXPECT_EQ(configured->providerId(), "google");
    EXPECT_EQ(configured->account(), "someone@example.com");
    EXPECT_EQ(configured->options(), WriterOptions{});
}

// Of the nine items on the first page two entries remain, u1 and u3, and the second page adds u5.
// The tag must be the text "true": e8 carries the boolean and is dropped like e7.
TEST_F(GoogleWriterTest, ListsOwnedEventsAcrossPagesKeyedByFeedUid) {
    const nlohmann::json page1 = {
        {"items",
         {item("e1", {{"lumbrix_owned", "true"}, {"lumbrix_uid", "u1"}, {"lumbrix_hash", "aaaaaaaaaaaa"}},
               {{"dateTime", "2024-05-01T08:00:00-04:00"}}),
          item("e2", {{"lumbrix_owned", "true"}, {"lumbrix_uid", ""}}, {{"date", "2024-05-02"}}),  // empty uid: skipped
          {{"id", "foreign"}, {"start", {{"date", "2024-05-02"}}}},              // no properties: skipped
          item("e3", {{"lumbrix_owned", "true"}, {"lumbrix_uid", "u3"}}, {{"date", "2024-05-03"}}),  // no hash: ""
          item("e4", {{"lumbrix_owned", "true"}, {"lumbrix_uid", "u1"}, {"lumbrix_hash", 5}}, nlohmann::json::object()),
          // Not marked as ours, whatever the filter let through.
          item("e6", {{"lumbrix_uid", "u6"}}, {{"date", "2024-05-03"}}),
          item("e7", {{"lumbrix_owned", "false"}, {"lumbrix_uid", "u7"}}, {{"date", "2024-05-03"}}),
          item("e8", {{"lumbrix_owned", true}, {"lumbrix_uid", "u8"}}, {{"date", "2024-05-03"}}),
          // An id of dots would name the calendar itself in an address.
          item("..", {{"lumbrix_owned", "true"}, {"lumbrix_uid", "u9"}}, {{"date", "2024-05-03"}})}},
        {"nextPageToken", "p+/=2"}};
    // This page names a next token, the following one does not, and that ends the listing. A start
    // that cannot be read, such as "bad", leaves the event in the result without a start.
    script(200, page1.dump());
    script(200, nlohmann::json{{"items", {item("e5", {{"lumbrix_owned", "true"}, {"lumbrix_uid", "u5"}},
                                                {{"date", "bad"}})}}}
                    .dump());
    const OwnedEvents owned = writer->listOwned();
    // The later item replaces the whole entry, not single fields: nothing of e1's hash or start
    // survives. The hash of e4 is the number 5, not text, and so reads as empty.
    EXPECT_EQ(owned, (OwnedEvents{{"u1", OwnedEvent{"e4", "", std::nullopt}},  // the later item wins
                                  {"u3", OwnedEvent{"e3", "", at(2024, 5, 3)}},
                                  {"u5", OwnedEvent{"e5", "", std::nullopt}}}));
    ASSERT_EQ(requestCount(), 2u);
    EXPECT_EQ(sent(0).url, firstPage);
    // The token p+/=2 has to be encoded in full, since a bare + in a query can be read as a blank.
    EXPECT_EQ(sent(1).url, std::string(firstPage) + "&pageToken=p%2B%2F%3D2");
    EXPECT_EQ(sent(0).method, "GET");
}

TEST_F(GoogleWriterTest, AListingThatNeverEndsFailsAtItsPageBound) {
    // Every page names a new one: no repeat to catch, only the bound.
    record->handler = [this](const HttpRequest&) {
        // The request count grows with each call, so each reply carries a different token.
        return ScriptedHttpClient::reply(
            200, nlohmann::json{{"items", nlohmann::json::array()}, {"nextPageToken", std::to_string(requestCount())}}
                     .dump());
    };
    try {
        (void)writer->listOwned();
        // Reached when nothing was thrown. ADD_FAILURE records the miss without throwing by
        // default, so the handler below cannot hide it.
        ADD_FAILURE() << "no error";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.label(), "List events");
        EXPECT_EQ(e.body(), "the listing ran past 10000 pages");
    }
    // The writer gives up once the bound is reached and does not send one request more.
    EXPECT_EQ(requestCount(), CloudWriter::maxPages);
}

TEST_F(GoogleWriterTest, AFailedPageFailsTheWholeListing) {
    // Three ways for a second page to fail: a refusal with a waiting time, a success status whose
    // body is no JSON, and a redirect, which counts as a failure here.
    for (const HttpResponse& bad : {ScriptedHttpClient::reply(503, "busy", {{"Retry-After", "7"}}),
                                    ScriptedHttpClient::reply(200, "not json"), ScriptedHttpClient::reply(302, "")}) {
        // Drops replies a failed earlier case may have left, so the good page and the bad page are
        // the next two served.
        record->script.clear();
        script(200, R"({"items":[],"nextPageToken":"n"})");
        script(bad);
        try {
            (void)writer->listOwned();
            ADD_FAILURE() << "no error";
        } catch (const CalendarWriteError& e) {
            EXPECT_EQ(e.label(), "List events");
            // The error describes the page that failed, so the unreadable body is reported with
            // its status of 200, and the body text is passed on unchanged.
            EXPECT_EQ(e.status(), bad.statusCode);
            EXPECT_EQ(e.body(), bad.body);
            EXPECT_EQ(e.retryAfter(), bad.statusCode == 503 ? std::optional(7.0) : std::nullopt);
        }
    }
}

// The current time is handed in as an argument, so the cases around "now" give the same result on
// any day.
TEST_F(GoogleWriterTest, EventBodiesFollowTheTimingRules) {
    writer->options().reminderMinutes = 30;
    const WallTime now = at(2024, 5, 1, 12, 0);
    struct Case {
        std::string name;
        CalEvent event;
        std::string showAs;
        nlohmann::json start;
        nlohmann::json end;
        nlohmann::json reminders;
    };
    // Of the three opening braces the first starts a list, the second its one object and the third
    // a key with its value.
    const nlohmann::json popup30 = {{"useDefault", false},
                                    {"overrides", {{{"method", "popup"}, {"minutes", 30}}}}};
    // Without useDefault set to false the calendar's own default reminders would apply, so "no
    // reminder" has to be said outright.
    const nlohmann::json none = {{"useDefault", false}};
    // The offset follows the date: +02:00 in May, +01:00 in December. A missing end becomes start
    // plus one hour, 09:00 to 10:00, or the next day for an all-day event. A reminder needs a
    // timed event that starts strictly after now, so a start at 12:00 sharp gets none, and neither
    // does the all-day event two days ahead. The service takes an all-day end as exclusive: 3 to 5
    // May covers the 3rd and 4th.
    const Case cases[] = {
        {"a future trip gets the reminder", event("a", at(2024, 5, 2, 9), at(2024, 5, 2, 11)), "busy",
         {{"dateTime", "2024-05-02T09:00:00+02:00"}}, {{"dateTime", "2024-05-02T11:00:00+02:00"}}, popup30},
        {"no end lasts an hour", event("b", at(2024, 12, 2, 9), std::nullopt), "Free",
         {{"dateTime", "2024-12-02T09:00:00+01:00"}}, {{"dateTime", "2024-12-02T10:00:00+01:00"}}, popup30},
        {"no start starts now without a reminder", event("c", std::nullopt, std::nullopt), "FREE",
         {{"dateTime", "2024-05-01T12:00:00+02:00"}}, {{"dateTime", "2024-05-01T13:00:00+02:00"}}, none},
        {"a start exactly now gets no reminder", event("d", now, std::nullopt), "busy",
         {{"dateTime", "2024-05-01T12:00:00+02:00"}}, {{"dateTime", "2024-05-01T13:00:00+02:00"}}, none},
        {"an all-day event spans whole days", event("e", at(2024, 5, 3), at(2024, 5, 5), true), "busy",
         {{"date", "2024-05-03"}}, {{"date", "2024-05-05"}}, none},
        {"an all-day event without times takes today", event("f", std::nullopt, std::nullopt, true), "busy",
         {{"date", "2024-05-01"}}, {{"date", "2024-05-02"}}, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The options belong to the writer and outlast a case, so each case sets this one anew,
        // while the 30 minutes hold for them all.
        writer->options().showAs = c.showAs;
        const nlohmann::json body = writer->eventBody(c.event, now);
        EXPECT_EQ(body["summary"], "Trip 1");
        EXPECT_EQ(body["description"], "Notes");
        EXPECT_EQ(body["location"], "Gate 4");
        EXPECT_EQ(body["transparency"], c.showAs == "busy" ? "opaque" : "transparent");
        EXPECT_EQ(body["start"], c.start);
        EXPECT_EQ(body["end"], c.end);
        EXPECT_EQ(body["reminders"], c.reminders);
        // The body alone carries no ownership mark; create and update add it.
        EXPECT_FALSE(body.contains("extendedProperties"));
    }
    // Same start as the first case, which did get a reminder, so the flag alone accounts for its
    // absence.
    CalEvent quiet = event("g", at(2024, 5, 2, 9), std::nullopt);
    quiet.noReminder = true;
    EXPECT_EQ(writer->eventBody(quiet, now)["reminders"], none);
}

TEST_F(GoogleWriterTest, CreateAndUpdateWriteTheOwnershipProperties) {
    const CalEvent trip = event("uid-1", at(2024, 5, 2, 9), at(2024, 5, 2, 11));
    script(200, R"({"id":"new-1"})");
    EXPECT_EQ(writer->create(trip), "new-1");
    EXPECT_EQ(sent(0).method, "POST");
    EXPECT_EQ(sent(0).url, "https://api.test/base/calendars/cal%40group.test/events");
    EXPECT_EQ(sentJson(0)["extendedProperties"],
              (nlohmann::json{{"private",
                               {{"lumbrix_owned", "true"}, {"lumbrix_uid", "uid-1"}, {"lumbrix_hash", trip.eventHash()}}}}));
    script(200, "");
    // PUT replaces the whole event, so an update has to send the ownership properties again;
    // without them the next listing would no longer find the event.
    writer->update("ev/1", trip);
    EXPECT_EQ(sent(1).method, "PUT");
    // A bare slash in the id would split the path and address something else.
    EXPECT_EQ(sent(1).url, "https://api.test/base/calendars/cal%40group.test/events/ev%2F1");
    EXPECT_EQ(sentJson(1), sentJson(0));
}

TEST_F(GoogleWriterTest, EachCallAcceptsOnlyItsAnswers) {
    const CalEvent trip = event("uid-1", at(2024, 5, 2, 9), std::nullopt);
    struct Case {
        std::string name;
        std::function<void()> call;
        HttpResponse reply;
        std::string error;  // empty: accepted
    };
    // A delete accepts 404 and 410 because the event is gone either way, whereas an update of a
    // missing event is an error. An id must be text, so the number 5 is refused, and the byte 0xff
    // is not valid UTF-8 and fails as JSON despite the status 200.
    const Case cases[] = {
        {"create without an id", [&] { (void)writer->create(trip); }, ScriptedHttpClient::reply(200, "{}"),
         "Create event"},
        {"create refused", [&] { (void)writer->create(trip); }, ScriptedHttpClient::reply(403, "no"), "Create event"},
        {"update of a gone event", [&] { writer->update("x", trip); }, ScriptedHttpClient::reply(404), "Update event"},
        {"update answered by a redirect", [&] { writer->update("x", trip); },
         ScriptedHttpClient::reply(302, "", {{"Location", "https://elsewhere.test/"}}), "Update event"},
        {"delete of a gone event (404)", [&] { writer->deleteEvent("x"); }, ScriptedHttpClient::reply(404), ""},
        {"delete of a gone event (410)", [&] { writer->deleteEvent("x"); }, ScriptedHttpClient::reply(410), ""},
        {"delete refused", [&] { writer->deleteEvent("x"); }, ScriptedHttpClient::reply(500), "Delete event"},
        {"create calendar without an id", [&] { (void)writer->createCalendar("Roster"); },
         ScriptedHttpClient::reply(200, R"({"id":5})"), "Create calendar"},
        {"find calendar, not JSON", [&] { (void)writer->findCalendar("c"); },
         ScriptedHttpClient::reply(200, "\xff"), "Find calendar"},
        {"find calendar refused", [&] { (void)writer->findCalendar("c"); }, ScriptedHttpClient::reply(403),
         "Find calendar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record->script.clear();
        script(c.reply);
        try {
            c.call();
            // A call that returns must belong to a case with an empty error; a call that throws is
            // compared by label, so an unexpected error fails an accepted case too.
            EXPECT_EQ(c.error, "");
        } catch (const CalendarWriteError& e) {
            EXPECT_EQ(e.label(), c.error);
        }
    }
}

TEST_F(GoogleWriterTest, FindsAndCreatesCalendars) {
    // A blank id is answered without asking the service, which is why the first real request below
    // has index 0.
    EXPECT_EQ(writer->findCalendar("  \t"), std::nullopt);
    EXPECT_EQ(requestCount(), 0u);
    script(404);
    script(410);
    EXPECT_EQ(writer->findCalendar("gone"), std::nullopt);
    EXPECT_EQ(writer->findCalendar("gone"), std::nullopt);
    // A calendar that was not found leaves the writer on its current one.
    EXPECT_EQ(writer->calendarId(), "cal@group.test");
    script(200, R"({"id":"server-form","summary":"Roster"})");
    EXPECT_EQ(writer->findCalendar(" c1"), "Roster");
    // The writer moves to the id as it was given, leading blank included, and not to the form the
    // server answered with.
    EXPECT_EQ(writer->calendarId(), " c1");
    EXPECT_EQ(sent(2).url, "https://api.test/base/calendars/%20c1");
    script(200, R"({"id":"made"})");
    EXPECT_EQ(writer->createCalendar("Roster / Crew"), "made");
    EXPECT_EQ(writer->calendarId(), "made");
    EXPECT_EQ(sentJson(3), (nlohmann::json{{"summary", "Roster / Crew"}}));
}

TEST_F(GoogleWriterTest, MarkersAreRewrittenOrCreatedAfresh) {
    const WallTime start = at(2024, 5, 2, 12);
    const WallTime end = at(2024, 5, 2, 12, 30);
    // A marker the person deleted is created anew.
    script(410);
    script(200, R"({"id":"hb-2"})");
    // The 410 to the PUT leads to a POST, and the result is the new id hb-2, no longer the hb-1
    // passed in.
    EXPECT_EQ(writer->upsertMarker(MarkerKind::heartbeat, "hb-1", "Synced", "Notes", start, end), "hb-2");
    EXPECT_EQ(sent(0).method, "PUT");
    EXPECT_EQ(sent(1).method, "POST");
    const nlohmann::json marker = sentJson(1);
    // A marker carries its own tag and no lumbrix_owned, so a listing of owned events passes over
    // it.
    EXPECT_EQ(marker["extendedProperties"], (nlohmann::json{{"private", {{"lumbrix_heartbeat", "true"}}}}));
    EXPECT_EQ(marker["transparency"], "transparent");
    EXPECT_EQ(marker["start"], (nlohmann::json{{"dateTime", "2024-05-02T12:00:00+02:00"}}));
    // Zero minutes makes the popup appear at the marker's start.
    EXPECT_EQ(marker["reminders"],
              (nlohmann::json{{"useDefault", false}, {"overrides", {{{"method", "popup"}, {"minutes", 0}}}}}));
    EXPECT_FALSE(marker.contains("location"));
    // An empty id goes straight to creation.
    script(200, R"({"id":"al-1"})");
    EXPECT_EQ(writer->upsertMarker(MarkerKind::alert, "", "Alert", "", start, end), "al-1");
    EXPECT_EQ(sent(2).method, "POST");
    EXPECT_EQ(sentJson(2)["extendedProperties"], (nlohmann::json{{"private", {{"lumbrix_alert", "true"}}}}));
    // A rewrite answered without an id is a failure.
    script(200, "{}");
    try {
        (void)writer->upsertMarker(MarkerKind::heartbeat, "hb-2", "Synced", "", start, end);
        ADD_FAILURE() << "no error";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.label(), "Heartbeat update");
    }
    script(200, R"({"id":"hb-2"})");
    EXPECT_EQ(writer->upsertMarker(MarkerKind::heartbeat, "hb-2", "Synced", "", start, end), "hb-2");
}

// A 401 has an error type of its own, whereas the 403 in the table above stays a
// CalendarWriteError, so callers can tell a lapsed sign-in from a refusal.
TEST_F(GoogleWriterTest, A401AtAnyCallMeansSignInAgain) {
    script(401, "expired");
    EXPECT_THROW((void)writer->listOwned(), SignInRequiredError);
}

// One returned item is enough, even without properties: this test relies on the service's filter,
// while listOwned checks the mark itself. A failed request gives false, so false does not prove
// that a calendar holds none of our events.
TEST_F(GoogleWriterTest, HasOwnedEventsAsksForOneAndSwallowsBadReplies) {
    script(200, R"({"items":[{"id":"x"}]})");
    script(200, R"({"items":[]})");
    script(500, "");
    EXPECT_TRUE(writer->hasOwnedEvents("c"));
    EXPECT_FALSE(writer->hasOwnedEvents("c"));
    EXPECT_FALSE(writer->hasOwnedEvents("c"));
    EXPECT_EQ(sent(0).url, "https://api.test/base/calendars/c/events?privateExtendedProperty=lumbrix_owned%3Dtrue&maxResults=1");
}

}  // namespace
}  // namespace zorvimate
