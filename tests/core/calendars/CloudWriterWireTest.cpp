// Both cloud writers against the local fake of their service, over TLS through
// the real URLSession: what the scripted tests cannot show is whether the
// bodies are accepted by a service that checks them, whether what is written
// reads back through the listing, and how the wire (redirects, dropped and
// kept-alive connections, links to other hosts) meets the writers' rules.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/accounts/MemoryTokenStore.hpp"
#include "core/accounts/OAuth.hpp"
#include "core/accounts/OAuthTokenProvider.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/Clock.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/calendars/GoogleWriter.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/calendars/Transient.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/net/URLFailure.hpp"
#include "core/net/URLSession.hpp"
#include "support/FakeServices.hpp"
#include "support/FetchFakes.hpp"
#include "support/FixedTokenProvider.hpp"

namespace zorvimate::test {
namespace {

// 2024-05-01T10:00:00Z, noon in Berlin, the feed zone of these tests.
const Instant testNow = std::chrono::system_clock::time_point(std::chrono::seconds(1714557600));

// The member at the path, or null when any step is missing.
nlohmann::json dig(const nlohmann::json& value, std::initializer_list<const char*> path) {
    // Walks by pointer inside the caller's value, so only the member found at the end is copied. A
    // step through an array or a plain value also gives null, because the key test is made on
    // objects alone.
    const nlohmann::json* at = &value;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return nullptr;
        at = &at->at(key);
    }
    return *at;
}

// What differs between the two services, as the tests see them.
struct GoogleSide {
    using Writer = GoogleWriter;
    static constexpr FakeService service = FakeService::google;
    static constexpr FakeIssuer issuer = FakeIssuer::google;
    static constexpr const char* provider = "google";
    static constexpr const char* listener = "google";
    static std::string base(const FakeServices& fake) { return fake.googleCalendarBase(); }
    // Chooses the expected text for the service under test, so one typed test body can carry both
    // services' spellings side by side.
    static const char* pick(const char* google, const char*) { return google; }
    static constexpr bool isGoogle = true;
    // What an insert answers, and what an event answers once deleted (Google keeps a tombstone).
    static constexpr int createdStatus = 200;
    static constexpr int goneStatus = 410;

    // An event this product wrote, as the service holds it.
    static nlohmann::json owned(const std::string& uid, const std::string& day) {
        // The offset is fixed at +02:00, so the day must fall in Berlin's summer time, and it must
        // be written as YYYY-MM-DD because it is joined into the timestamps as text.
        return FakeServices::googleEvent("Owned " + uid, day + "T09:00:00+02:00", day + "T10:00:00+02:00",
                                         {{"lumbrix_owned", "true"}, {"lumbrix_uid", uid}, {"lumbrix_hash", "000000000000"}});
    }
    // Events the writer must never list or touch: a person's own, and one
    // that names a feed UID without the ownership mark.
    static std::vector<nlohmann::json> foreign() {
        // The second event names the UID "a", which the tests also give to an owned event. A
        // listing that looked at the UID without the ownership mark would mix the two up.
        return {FakeServices::googleEvent("Dentist", "2024-05-02T10:00:00+02:00", "2024-05-02T11:00:00+02:00"),
                FakeServices::googleEvent("Copied by hand", "2024-05-02T12:00:00+02:00", "2024-05-02T13:00:00+02:00",
                                          {{"lumbrix_uid", "a"}})};
    }
    static std::string title(const nlohmann::json& stored) { return stored.value("summary", ""); }
    // The stored start as "wall time zone-or-offset", or the date of an all-day event.
    static std::string time(const nlohmann::json& value) {
        // An all-day event carries "date" and no "dateTime", so the kind of time is told by which
        // member is present.
        return value.contains("date") ? value.at("date").get<std::string>() : value.at("dateTime").get<std::string>();
    }
    static std::string start(const nlohmann::json& stored) { return time(stored.at("start")); }
    static std::string end(const nlohmann::json& stored) { return time(stored.at("end")); }
    static std::optional<long> reminder(const nlohmann::json& stored) {
        // A missing reminder block comes back from dig as null, fails the array test and reads as
        // no reminder, the same as an empty list. Just the first override is read.
        const auto overrides = dig(stored, {"reminders", "overrides"});
        if (!overrides.is_array() || overrides.empty()) return std::nullopt;
        return overrides[0].at("minutes").get<long>();
    }
    // An event without the member counts as busy, since the default is an empty text.
    static bool showsFree(const nlohmann::json& stored) { return stored.value("transparency", "") == "transparent"; }
    // The ownership the writer gave an event: feed UID and, on Google, fingerprint.
    static std::string ownership(const nlohmann::json& stored) {
        // Gives for example "true/timed" for an owned event, and an empty text when the event has
        // no private properties at all.
        const auto privates = dig(stored, {"extendedProperties", "private"});
        if (!privates.is_object()) return "";
        return privates.value("lumbrix_owned", "") + "/" + privates.value("lumbrix_uid", "");
    }
    // The flags are compared as the text "true", not as a boolean. The heartbeat is looked for
    // first, so an event with both flags would read as a heartbeat.
    static std::string marker(const nlohmann::json& stored) {
        const auto privates = dig(stored, {"extendedProperties", "private"});
        if (!privates.is_object()) return "";
        for (const char* kind : {"lumbrix_heartbeat", "lumbrix_alert"}) {
            if (privates.value(kind, "") == "true") return kind;
        }
        return "";
    }
    // The events of a calendar (listed and created there) and one event, as the fake's rules match paths.
    static constexpr const char* eventsPath = "/events$";
    static constexpr const char* eventPath = "/events/[^/]+$";
};

// Has the same member names as GoogleSide, because the typed tests are compiled once against each
// of the two and reach all service differences through these names.
struct GraphSide {
    using Writer = GraphWriter;
    static constexpr FakeService service = FakeService::graph;
    static constexpr FakeIssuer issuer = FakeIssuer::microsoft;
    static constexpr const char* provider = "outlook";
    static constexpr const char* listener = "graph";
    static std::string base(const FakeServices& fake) { return fake.graphBase(); }
    static const char* pick(const char*, const char* graph) { return graph; }
    static constexpr bool isGoogle = false;
    static constexpr int createdStatus = 201;
    static constexpr int goneStatus = 404;

    static nlohmann::json owned(const std::string& uid, const std::string& day) {
        // The wall time and the zone travel apart here, without an offset in the timestamp.
        // Ownership needs both the product name and the UID in the extension record.
        return FakeServices::graphEvent("Owned " + uid, day + "T09:00:00", day + "T10:00:00", "Europe/Berlin",
                                        GraphWriter::extensionName, {{"icsUid", uid}, {"product", "Zorvimate"}});
    }
    // A person's own event, another product's (same extension, same UID) and
    // one carrying another extension with a feed UID.
    static std::vector<nlohmann::json> foreign() {
        // UIDs "a" and "b" appear here on events that are not the product's, so the listing has to
        // check the extension's name and its product as well as the UID.
        return {FakeServices::graphEvent("Dentist", "2024-05-02T10:00:00", "2024-05-02T11:00:00", "Europe/Berlin"),
                FakeServices::graphEvent("Other app", "2024-05-02T12:00:00", "2024-05-02T13:00:00", "Europe/Berlin",
                                         GraphWriter::extensionName, {{"icsUid", "a"}, {"product", "OtherApp"}}),
                FakeServices::graphEvent("Other extension", "2024-05-02T14:00:00", "2024-05-02T15:00:00", "UTC",
                                         "com.example.meta", {{"icsUid", "b"}})};
    }
    static std::string title(const nlohmann::json& stored) { return stored.value("subject", ""); }
    static std::string time(const nlohmann::json& value) {
        // Keeps the first 19 characters, the length of "2024-05-02T09:00:00", so fractions of a
        // second in a reply do not disturb the comparison. The zone is appended because the
        // timestamp alone does not tell the instant.
        return value.at("dateTime").get<std::string>().substr(0, 19) + " " + value.at("timeZone").get<std::string>();
    }
    static std::string start(const nlohmann::json& stored) { return time(stored.at("start")); }
    static std::string end(const nlohmann::json& stored) { return time(stored.at("end")); }
    static std::optional<long> reminder(const nlohmann::json& stored) {
        // The switch decides, not the number: minutes left in an event whose reminder is off are
        // ignored, and a missing switch counts as off.
        if (!stored.value("isReminderOn", false)) return std::nullopt;
        return stored.at("reminderMinutesBeforeStart").get<long>();
    }
    static bool showsFree(const nlohmann::json& stored) { return stored.value("showAs", "") == "free"; }
    static nlohmann::json extension(const nlohmann::json& stored) {
        // A record is matched by its extensionName, or by its id when that name is absent. When
        // none matches, the empty object returned below lets ownership give "/" and marker give an
        // empty text without a special case.
        for (const auto& record : stored.value("extensions", nlohmann::json::array())) {
            if (record.value("extensionName", record.value("id", "")) == GraphWriter::extensionName) return record;
        }
        return nlohmann::json::object();
    }
    static std::string ownership(const nlohmann::json& stored) {
        const auto record = extension(stored);
        return record.value("product", "") + "/" + record.value("icsUid", "");
    }
    static std::string marker(const nlohmann::json& stored) {
        const auto record = extension(stored);
        for (const char* kind : {"heartbeat", "alert"}) {
            if (record.value(kind, "") == "true") return kind;
        }
        return "";
    }
    static constexpr const char* eventsPath = "/events$";
    static constexpr const char* eventPath = "/events/[^/]+$";
};

// Starts from the writers' own session configuration and changes just the authority file, so the
// sign-in calls of these tests run under the same limits and redirect rules as the writers.
URLSessionConfiguration trusting(const std::filesystem::path& caFile) {
    URLSessionConfiguration configuration = CloudWriter::sessionConfiguration();
    configuration.caFile = caFile;
    return configuration;
}

template <typename Side>
class CloudWriterWireTest : public testing::Test {
protected:
    using Writer = typename Side::Writer;

    CloudWriterWireTest() {
        // The feed zone is process-wide state and must be set before a test writes or lists
        // events. The calendar below has to exist before make, which hands its id to the writer.
        FeedClock::set(*FeedClock::findZone("Europe/Berlin"));
        calendar = fake.addCalendar(Side::service, "Zorvimate");
        writer = make();
    }
    // Clears the shared zone again so that it does not leak into tests that run later in the same
    // process.
    ~CloudWriterWireTest() override { FeedClock::clear(); }

    // A writer the way the app makes one: no session factory, only the
    // configure callback trusting the fake's authority.
    std::unique_ptr<Writer> make(TokenProvider& provider, bool trustFake = true) {
        // Takes the provider as a parameter so the refresh test can put a real token source in
        // place of the fixed token. With trustFake false no callback is set and the session keeps
        // its default trust.
        CloudWriterSetup setup;
        if (trustFake) {
            // The path is copied into the callback, so the callback does not depend on the fixture
            // when the writer runs it.
            setup.configure = [ca = fake.caFile()](URLSessionConfiguration& configuration) { configuration.caFile = ca; };
        }
        setup.baseURL = Side::base(fake);
        setup.model = FeedModel::general();
        setup.productName = "Zorvimate";
        auto made = std::make_unique<Writer>(provider, clock, std::move(setup));
        made->setCalendarId(calendar);
        return made;
    }
    std::unique_ptr<Writer> make() { return make(token); }

    // Asks the fake directly rather than through a writer. These reads leave no entry among the
    // recorded requests, which the exact status list in the marker test relies on.
    nlohmann::json stored() { return fake.events(Side::service, calendar); }
    // Returns null for an id that is not in the calendar, so tests can check a deletion with
    // is_null and must check is_object before they read members.
    nlohmann::json storedEvent(const std::string& id) {
        for (const auto& event : stored()) {
            if (event.at("id") == id) return event;
        }
        return nullptr;
    }
    // Separates the traffic by the listener it reached, for example "login" for token calls and
    // "other" for the host that must not be contacted.
    std::vector<FakeRequest> requestsTo(const std::string& listener) {
        std::vector<FakeRequest> found;
        for (auto& request : fake.requests()) {
            if (request.listener == listener) found.push_back(std::move(request));
        }
        return found;
    }

    static WallTime at(int y, int mo, int d, int h = 0, int mi = 0) { return WallTime{y, mo, d, h, mi, 0}; }
    // Either time may be absent. The tests pass no end to see the writer supply one, an hour after
    // the start in the night case further down.
    static CalEvent event(std::string uid, std::optional<WallTime> start, std::optional<WallTime> end,
                          bool allDay = false, std::string summary = "Trip 1") {
        return CalEvent(std::move(uid), std::move(summary), "Gate 4", "Notes", start, end, allDay, std::nullopt);
    }

    // Every call of the writer interface once, on an event or marker that exists.
    struct Call {
        // The writer is an argument of run instead of a capture, so a test can give each call a
        // new writer and no call inherits state from the one before.
        const char* name;
        std::function<void(Writer&)> run;
    };
    // Adds an owned event to the calendar as a side effect, so a test must call this before it
    // takes its snapshot of the stored events. The calls can be run repeatedly where they are all
    // expected to fail, since the event then outlives the delete.
    std::vector<Call> everyCall() {
        const std::string existing = fake.addEvent(Side::service, calendar, Side::owned("x", "2024-05-06"));
        const CalEvent trip = event("x", at(2024, 5, 6, 9), at(2024, 5, 6, 10));
        return {
            {"create calendar", [](Writer& w) { w.createCalendar("Another"); }},
            {"find calendar", [this](Writer& w) { (void)w.findCalendar(calendar); }},
            {"list owned", [](Writer& w) { (void)w.listOwned(); }},
            {"create", [trip](Writer& w) { w.create(trip); }},
            {"update", [trip, existing](Writer& w) { w.update(existing, trip); }},
            {"delete", [existing](Writer& w) { w.deleteEvent(existing); }},
            {"marker, new",
             [this](Writer& w) { w.upsertMarker(MarkerKind::heartbeat, std::nullopt, "Synced", "", at(2024, 5, 1, 12), at(2024, 5, 1, 12, 15)); }},
            {"marker, existing",
             [this, existing](Writer& w) { w.upsertMarker(MarkerKind::alert, existing, "Alert", "", at(2024, 5, 1, 12), at(2024, 5, 1, 12, 15)); }},
        };
    }

    // The order of these members matters: the tokens are issued by the fake, the provider is built
    // from the tokens, and the writer is given references to provider and clock. Being last, the
    // writer is destroyed first, while all of them still exist.
    FakeServices fake;
    FakeTokens tokens = fake.issueTokens(Side::issuer);
    FixedTokenProvider token{Side::provider, tokens.accessToken};
    FixedClock clock{testNow};
    std::string calendar;
    std::unique_ptr<Writer> writer;
};

using Sides = testing::Types<GoogleSide, GraphSide>;
// Gives the two instances readable names in the test output in place of the plain indexes 0 and 1.
class SideNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return T::isGoogle ? "Google" : "Graph";
    }
};
TYPED_TEST_SUITE(CloudWriterWireTest, Sides, SideNames);

TYPED_TEST(CloudWriterWireTest, ForeignEventsAreNeverListedUpdatedOrDeleted) {
    using Side = TypeParam;
    std::vector<std::string> foreignIds;
    // The foreign events go in before the owned ones, so they hold the first places both before
    // and after the deletions. The comparison by index at the end depends on this order.
    for (const auto& body : Side::foreign()) foreignIds.push_back(this->fake.addEvent(Side::service, this->calendar, body));
    const auto a = this->fake.addEvent(Side::service, this->calendar, Side::owned("a", "2024-05-03"));
    const auto b = this->fake.addEvent(Side::service, this->calendar, Side::owned("b", "2024-05-04"));
    const auto before = this->stored();

    // A whole pass over what the listing gives: rewrite each, then delete each.
    const OwnedEvents owned = this->writer->listOwned();
    // Two entries although foreign events carry the UIDs "a" and, on Graph, "b" too; the ids below
    // show that the owned ones were taken.
    EXPECT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned.at("a").id, a);
    EXPECT_EQ(owned.at("b").id, b);
    // Both loops run over the listing taken at the start, so rewriting the events does not change
    // what is iterated, and the ids must still be valid for the deletes.
    for (const auto& [uid, entry] : owned) this->writer->update(entry.id, this->event(uid, this->at(2024, 5, 9, 8), std::nullopt));
    for (const auto& [uid, entry] : owned) this->writer->deleteEvent(entry.id);

    const auto after = this->stored();
    // Stops the test on a wrong count, because the loop below indexes by the number of foreign
    // events.
    ASSERT_EQ(after.size(), foreignIds.size());
    for (std::size_t i = 0; i < foreignIds.size(); ++i) {
        SCOPED_TRACE(foreignIds[i]);
        EXPECT_EQ(after[i], before[i]);  // untouched, field for field
    }
}

TYPED_TEST(CloudWriterWireTest, WrittenEventsAreAcceptedAndReadBack) {
    using Side = TypeParam;
    auto& writer = *this->writer;
    // Both options are set before the first create, since the bodies are built from them. The
    // clock stands at noon in Berlin on 1 May 2024, which decides which of the events below are
    // still ahead.
    writer.options().reminderMinutes = 30;
    writer.options().showAs = "free";
    // The expected start and end are the texts that Side::start and Side::end produce. listedStart
    // is a day at midnight even for timed events: the trip at 09:00 on 2 May is listed as 2 May
    // 00:00.
    struct Case {
        const char* name;
        CalEvent event;
        const char* start;
        const char* end;
        std::optional<long> reminder;
        WallTime listedStart;
    };
    // Only a timed event that is still ahead expects the 30 minute reminder. The night start
    // 00:30+01:00 is 23:30 UTC on 3 November, and without an end it lasts an hour. The all-day end
    // is exclusive: 3 May to 5 May covers the 3rd and the 4th.
    const Case cases[] = {
        {"a future trip with its reminder", this->event("timed", this->at(2024, 5, 2, 9), this->at(2024, 5, 2, 11)),
         Side::pick("2024-05-02T09:00:00+02:00", "2024-05-02T09:00:00 Europe/Berlin"),
         Side::pick("2024-05-02T11:00:00+02:00", "2024-05-02T11:00:00 Europe/Berlin"), 30, this->at(2024, 5, 2)},
        // 00:30 in Berlin is the day before in UTC: the listing must read it in the feed zone.
        {"a night start without end, in winter time", this->event("night", this->at(2024, 11, 4, 0, 30), std::nullopt),
         Side::pick("2024-11-04T00:30:00+01:00", "2024-11-04T00:30:00 Europe/Berlin"),
         Side::pick("2024-11-04T01:30:00+01:00", "2024-11-04T01:30:00 Europe/Berlin"), 30, this->at(2024, 11, 4)},
        {"an all-day event over two days", this->event("days", this->at(2024, 5, 3), this->at(2024, 5, 5), true),
         Side::pick("2024-05-03", "2024-05-03T00:00:00 Europe/Berlin"),
         Side::pick("2024-05-05", "2024-05-05T00:00:00 Europe/Berlin"), std::nullopt, this->at(2024, 5, 3)},
        {"a trip already begun", this->event("past", this->at(2024, 4, 30, 9), this->at(2024, 4, 30, 10)),
         Side::pick("2024-04-30T09:00:00+02:00", "2024-04-30T09:00:00 Europe/Berlin"),
         Side::pick("2024-04-30T10:00:00+02:00", "2024-04-30T10:00:00 Europe/Berlin"), std::nullopt, this->at(2024, 4, 30)},
    };
    std::map<std::string, std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = writer.create(c.event);
        ids[c.event.uid] = id;
        const auto got = this->storedEvent(id);
        // Stops here when the id is unknown to the fake, because the readers below take members
        // from an object and would throw on null.
        ASSERT_TRUE(got.is_object());
        EXPECT_EQ(Side::title(got), "Trip 1");
        EXPECT_EQ(Side::start(got), c.start);
        EXPECT_EQ(Side::end(got), c.end);
        EXPECT_EQ(Side::reminder(got), c.reminder);
        EXPECT_TRUE(Side::showsFree(got));
        EXPECT_EQ(Side::ownership(got), Side::pick("true/", "Zorvimate/") + c.event.uid);
    }

    OwnedEvents owned = writer.listOwned();
    // The count is checked before the lookups, so an extra entry is reported as well as a missing
    // one. It also shows that the event already past stays in the listing.
    ASSERT_EQ(owned.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(owned.at(c.event.uid).id, ids[c.event.uid]);
        EXPECT_EQ(owned.at(c.event.uid).start, c.listedStart);
    }
    // Kept from before the update; it is compared on Google alone, where the fingerprint must
    // change together with the event.
    const std::string hashBefore = owned.at("timed").hash;

    // A move and a new title: the service holds the new times, the
    // ownership stays, and Google's fingerprint follows the event.
    writer.options().showAs = "busy";
    // Changes day, hour and title at once and passes no end, so an update that sent just some of
    // the fields would leave old values behind and show up in the checks below.
    writer.update(ids["timed"], this->event("timed", this->at(2024, 5, 7, 14), std::nullopt, false, "Trip 2"));
    const auto moved = this->storedEvent(ids["timed"]);
    EXPECT_EQ(Side::title(moved), "Trip 2");
    EXPECT_EQ(Side::start(moved), Side::pick("2024-05-07T14:00:00+02:00", "2024-05-07T14:00:00 Europe/Berlin"));
    EXPECT_FALSE(Side::showsFree(moved));
    EXPECT_EQ(Side::ownership(moved), Side::pick("true/", "Zorvimate/") + std::string("timed"));
    owned = writer.listOwned();
    EXPECT_EQ(owned.at("timed").start, this->at(2024, 5, 7));
    // A plain condition is enough here, because both branches compile for either service. Twelve
    // characters is the length of the fingerprint that comes back through the listing.
    if (Side::isGoogle) {
        EXPECT_NE(owned.at("timed").hash, hashBefore);
        EXPECT_EQ(owned.at("timed").hash.size(), 12u);
    }

    // Deleting twice is fine: the second finds it gone.
    writer.deleteEvent(ids["days"]);
    // Must not throw, although the service answers this second request with 410 on Google and 404
    // on Graph.
    writer.deleteEvent(ids["days"]);
    EXPECT_TRUE(this->storedEvent(ids["days"]).is_null());
    EXPECT_EQ(writer.listOwned().count("days"), 0u);
    // Updating a vanished event is an error, not a silent re-creation.
    try {
        // Caught by hand rather than with EXPECT_THROW, because the label and the status matter:
        // callers can tell a vanished event from another failure by the 410 or 404.
        writer.update(ids["days"], cases[2].event);
        ADD_FAILURE() << "no error";
    } catch (const CalendarWriteError& error) {
        EXPECT_EQ(error.label(), "Update event");
        EXPECT_EQ(error.status(), Side::goneStatus);
    }
}

TYPED_TEST(CloudWriterWireTest, ListsEveryPageAndFailsWholeWhenOneFails) {
    using Side = TypeParam;
    // Two entries a page force the listing to follow the continuation several times with few
    // events.
    this->fake.setPageLimit(Side::service, 2);
    std::set<std::string> uids;
    for (int i = 0; i < 7; ++i) {
        const std::string uid = "uid-" + std::to_string(i);
        uids.insert(uid);
        // Gives the days 10 to 16 May. A foreign event joins at i = 0, 3 and 6, which makes ten
        // stored events of which seven are owned.
        this->fake.addEvent(Side::service, this->calendar, Side::owned(uid, "2024-05-1" + std::to_string(i)));
        if (i % 3 == 0) this->fake.addEvent(Side::service, this->calendar, Side::foreign()[0]);
    }
    const OwnedEvents owned = this->writer->listOwned();
    std::set<std::string> listed;
    for (const auto& [uid, entry] : owned) listed.insert(uid);
    EXPECT_EQ(listed, uids);
    const auto pages = this->fake.requests();
    // Google filters on the server (7 events), Graph reads all 10.
    EXPECT_EQ(pages.size(), Side::isGoogle ? 4u : 5u);
    // Starts at the second request, since the first has no continuation to check.
    for (std::size_t i = 1; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].query);
        EXPECT_EQ(pages[i].status, 200);
        if (Side::isGoogle) {
            // The token holds "+/=" and arrived intact, or the fake would have answered 400.
            EXPECT_NE(pages[i].queryValue("pageToken").value_or("").find_first_of("+/="), std::string::npos);
        } else {
            // The zone preference has to go out again with the followed links. Without it Graph
            // answers in UTC, and an event shortly after midnight in Berlin would be listed on the
            // day before.
            EXPECT_EQ(pages[i].header("Prefer"), "outlook.timezone=\"Europe/Berlin\"");
        }
    }

    struct Case {
        const char* name;
        FakeFault fault;
        std::int64_t status;  // 0: the sign-in is lost
    };
    // The status is 200, so the writer can notice the failure only when it parses the body. The
    // error is still expected to carry that 200.
    FakeFault notJson = FakeFault::reply("GET", Side::eventsPath, 200);
    notJson.body = "<html>maintenance</html>";
    notJson.headers = {{"Content-Type", "text/html"}};
    FakeFault lost;
    lost.method = "GET";
    lost.path = Side::eventsPath;
    lost.drop = true;
    // Twice: on a kept-alive connection libcurl sends the request once more
    // by itself when the connection closes before any reply.
    lost.count = 2;
    // A status of -1 stands for a failed connection, which surfaces as URLFailure instead of a
    // status error. The array is not const because the number of requests let through is filled in
    // below.
    Case cases[] = {
        {"a server error on page 3", FakeFault::reply("GET", Side::eventsPath, 503, 1, "3"), 503},
        {"a page that is not JSON", notJson, 200},
        {"a lost sign-in on page 2", FakeFault::reply("GET", Side::eventsPath, 401), 0},
        {"a dropped connection on page 4", lost, -1},
    };
    // The skip is the number of matching requests answered normally first, so 2 makes the third
    // page fail.
    cases[0].fault.skip = 2;
    cases[1].fault.skip = 1;
    cases[2].fault.skip = 1;
    cases[3].fault.skip = 3;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->fake.clearFaults();
        this->fake.clearRequests();
        this->fake.addFault(c.fault);
        // A new writer for each case, so that no state from the failed listing before it reaches
        // this one.
        auto fresh = this->make();
        try {
            (void)fresh->listOwned();
            ADD_FAILURE() << "a partial listing came back";
        } catch (const CalendarWriteError& error) {
            EXPECT_EQ(error.label(), "List events");
            EXPECT_EQ(error.status(), c.status);
        } catch (const SignInRequiredError&) {
            EXPECT_EQ(c.status, 0);
        } catch (const URLFailure&) {
            EXPECT_EQ(c.status, -1);
        }
        // One fault is installed, so the list has one entry, and it must have fired as often as
        // planned. Otherwise a case could pass without having met its failure.
        EXPECT_EQ(this->fake.faultHits(), std::vector<int>{c.fault.count});
        // Nothing asked after the failure.
        EXPECT_EQ(this->fake.requests().size(), static_cast<std::size_t>(c.fault.skip + c.fault.count));
    }
}

TYPED_TEST(CloudWriterWireTest, MarkersAreRewrittenInPlaceOrCreatedWhenGone) {
    using Side = TypeParam;
    auto& writer = *this->writer;
    const WallTime start = this->at(2024, 5, 1, 12);
    const WallTime end = this->at(2024, 5, 1, 12, 15);
    // No id means there is nothing to rewrite, so this is a single create whose new id is returned
    // for the caller to keep.
    const std::string heartbeat = writer.upsertMarker(MarkerKind::heartbeat, std::nullopt, "Synced", "All well", start, end);
    EXPECT_EQ(Side::marker(this->storedEvent(heartbeat)), Side::pick("lumbrix_heartbeat", "heartbeat"));
    // The same id must come back: a caller that stored it would otherwise lose track of the marker
    // and leave a second one in the calendar.
    EXPECT_EQ(writer.upsertMarker(MarkerKind::heartbeat, heartbeat, "Synced again", "", start, end), heartbeat);
    EXPECT_EQ(Side::title(this->storedEvent(heartbeat)), "Synced again");

    // An empty id is treated like no id and goes straight to a create; the status list below has
    // no failed rewrite for this call.
    const std::string alert = writer.upsertMarker(MarkerKind::alert, std::string(), "Check the feed", "", start, end);
    EXPECT_EQ(Side::marker(this->storedEvent(alert)), Side::pick("lumbrix_alert", "alert"));
    // Deleted by the user (Google answers 410 from its tombstone, Graph 404),
    // or an id the service never knew (404): a new marker each time.
    this->fake.removeEvent(Side::service, this->calendar, alert);
    const std::string renewed = writer.upsertMarker(MarkerKind::alert, alert, "Check the feed", "", start, end);
    EXPECT_NE(renewed, alert);
    EXPECT_EQ(Side::marker(this->storedEvent(renewed)), Side::pick("lumbrix_alert", "alert"));
    const std::string fromUnknown = writer.upsertMarker(MarkerKind::heartbeat, "never-was", "Synced", "", start, end);
    EXPECT_NE(fromUnknown, "never-was");
    EXPECT_EQ(Side::marker(this->storedEvent(fromUnknown)), Side::pick("lumbrix_heartbeat", "heartbeat"));
    // Called on the spot, so the statuses are taken before the listing at the end of the test adds
    // a request of its own.
    const auto statuses = [&] {
        std::vector<int> found;
        for (const auto& request : this->fake.requests()) found.push_back(request.status);
        return found;
    }();
    const int created = Side::createdStatus;
    // Read by call: a create, a rewrite answered with 200, a create, then two attempts on a lost
    // id that each cost a failed rewrite and a create. That makes seven requests for five calls.
    EXPECT_EQ(statuses, (std::vector<int>{created, 200, created, Side::goneStatus, created, 404, created}));

    // Markers are never taken for the product's events.
    EXPECT_TRUE(writer.listOwned().empty());
}

TYPED_TEST(CloudWriterWireTest, ALostSignInAtAnyCallAsksForSignInAndWritesNothing) {
    using Side = TypeParam;
    // Has to run before the snapshot and before the tokens expire, because it adds the event that
    // the calls work on.
    const auto calls = this->everyCall();
    const auto before = this->stored();
    // The fixed provider keeps handing out the same token, so from here on the service refuses
    // each call and no refresh can rescue it.
    this->fake.expireAccessTokens(Side::issuer);
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        auto fresh = this->make();
        EXPECT_THROW(call.run(*fresh), SignInRequiredError);
    }
    EXPECT_EQ(this->stored(), before);
    // The events alone would not show a calendar made by the first call, so the calendars are
    // counted too: the fixture's one must be the only one.
    EXPECT_EQ(this->fake.calendars(Side::service).size(), 1u);
}

TYPED_TEST(CloudWriterWireTest, ARedirectIsAnErrorAndNeverFollowed) {
    const auto calls = this->everyCall();
    const auto before = this->stored();
    // Many clients turn a POST into a GET on 301, 302 and 303, while 307 and 308 repeat the method
    // and body at the new address. The writers must refuse both kinds.
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::to_string(status) + " " + call.name);
            this->fake.clearFaults();
            // Matches any method and path, so the very first request of a call is redirected, to a
            // different host.
            this->fake.addFault(FakeFault::redirect("*", ".", this->fake.otherHostOrigin() + "/v1.0/me/calendars", status));
            auto fresh = this->make();
            try {
                call.run(*fresh);
                ADD_FAILURE() << "no error";
            } catch (const CalendarWriteError& error) {
                // The redirect status itself is reported. This holds for the calendar lookup too,
                // which must not read a redirect as a calendar that is gone.
                EXPECT_EQ(error.status(), status);
            }
        }
    }
    EXPECT_TRUE(this->requestsTo("other").empty());
    // Counts connections as well as requests, because merely opening one to the other host would
    // already mean that the redirect had been followed.
    EXPECT_EQ(this->fake.connections()["other"], 0);
    EXPECT_EQ(this->stored(), before);
}

TYPED_TEST(CloudWriterWireTest, PassingFailuresAreRetriedWithRecordedPauses) {
    using Side = TypeParam;
    const std::string id = this->fake.addEvent(Side::service, this->calendar, Side::owned("r", "2024-05-06"));
    const CalEvent renamed = this->event("r", this->at(2024, 5, 6, 9), std::nullopt, false, "Renamed");
    // Google's update replaces the event with PUT and Graph's changes it with PATCH; a fault set
    // for the wrong method would not fire.
    const std::string writeMethod = Side::pick("PUT", "PATCH");
    FakeFault dropped;
    dropped.method = writeMethod;
    dropped.path = Side::eventPath;
    dropped.drop = true;
    // Here two drops cost two attempts. A dropped connection is gone, so the next attempt opens a
    // new one, and libcurl resends by itself only on a reused connection.
    dropped.count = 2;
    struct Case {
        const char* name;
        FakeFault fault;
        std::vector<double> pauses;
        bool succeeds;
    };
    // Without a requested wait the pauses are 1 and then 4 seconds. A requested 2 lifts the first
    // pause to 2 while the second stays at 4. Three failures mean three attempts with two pauses
    // between them, and a requested 21 ends the call after the first attempt with no pause.
    const Case cases[] = {
        {"throttled twice, waiting as asked", FakeFault::reply(writeMethod, Side::eventPath, 429, 2, "2"), {2, 4}, true},
        {"a Retry-After date counts as none", FakeFault::reply(writeMethod, Side::eventPath, 503, 1, "Wed, 21 Oct 2015 07:28:00 GMT"), {1}, true},
        {"three server errors give up", FakeFault::reply(writeMethod, Side::eventPath, 500, 3), {1, 4}, false},
        {"a wait beyond twenty seconds is not waited", FakeFault::reply(writeMethod, Side::eventPath, 429, 1, "21"), {}, false},
        {"dropped connections are network errors", dropped, {1, 4}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->fake.clearFaults();
        this->fake.addFault(c.fault);
        // Puts the old title back through the fake, so the "Renamed" of an earlier case cannot
        // pass for a success of this one.
        this->fake.updateEvent(Side::service, this->calendar, id, {{Side::pick("summary", "subject"), "Before"}});
        auto fresh = this->make();
        RecordingSleeper sleeper;
        bool succeeded = true;
        try {
            // The pauses go to the recording sleeper, so their lengths can be compared afterwards.
            // An error of another type than the one caught below leaves the test body and fails
            // the test.
            Transient::retry(sleeper, "Update event", [&] { fresh->update(id, renamed); });
        } catch (const CalendarWriteError&) {
            succeeded = false;
        }
        EXPECT_EQ(sleeper.pauses, c.pauses);
        EXPECT_EQ(succeeded, c.succeeds);
        // Checks the stored event and not just the outcome: a call that reported failure must not
        // have renamed it.
        EXPECT_EQ(Side::title(this->storedEvent(id)), c.succeeds ? "Renamed" : "Before");
    }
}

// A create gets one attempt: when a kept-alive connection closes before the
// reply, the create fails instead of being sent again behind the writer's back,
// which would leave two events of one feed UID once the first had been written.
TYPED_TEST(CloudWriterWireTest, ACreateLostOnAKeptAliveConnectionIsNotSentAgain) {
    using Side = TypeParam;
    struct Case {
        const char* name;
        // Tells whether the fake applies the create before it drops the connection. The client
        // sees the same closed connection in both cases and cannot know which one it was.
        bool reachedTheService;
        std::size_t stored;
    };
    const Case cases[] = {
        {"the first never reached the service", false, 0},
        {"the first was written before the connection closed", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A calendar of its own for each case, so the number of stored events starts at zero.
        const std::string calendar = this->fake.addCalendar(Side::service, c.name);
        auto fresh = this->make();
        fresh->setCalendarId(calendar);
        (void)fresh->listOwned();  // opens the connection the create reuses
        this->fake.clearFaults();
        // Forgets the listing that opened the connection, so the count below is about the create
        // alone.
        this->fake.clearRequests();
        FakeFault lost;
        lost.method = "POST";
        lost.path = Side::eventsPath;
        lost.drop = true;
        lost.afterApplying = c.reachedTheService;
        this->fake.addFault(lost);

        EXPECT_ANY_THROW((void)fresh->create(this->event("twice", this->at(2024, 5, 2, 9), std::nullopt)));

        // Counted at the fake because the writer's listing is keyed by UID: two events of the same
        // UID would appear there as one entry and hide the duplicate.
        EXPECT_EQ(this->fake.events(Side::service, calendar).size(), c.stored);
        const auto requests = this->fake.requests();
        // A second sending by the transport would show up here as a second request, even if the
        // call still failed.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].status, 0);  // dropped
        EXPECT_LE(fresh->listOwned().size(), 1u);
    }
}

TYPED_TEST(CloudWriterWireTest, CalendarsAreCreatedFoundAndFollowedThroughRenames) {
    using Side = TypeParam;
    auto& writer = *this->writer;
    const std::string id = writer.createCalendar("Roster & Co");
    // Creating a calendar also selects it, so the writer works in the new one without a separate
    // setCalendarId.
    EXPECT_EQ(writer.calendarId(), id);
    EXPECT_NE(id, this->calendar);
    bool seen = false;
    for (const auto& calendar : this->fake.calendars(Side::service)) {
        if (calendar.at("id") == id) {
            seen = true;
            // The ampersand must arrive unchanged, neither escaped nor cut off.
            EXPECT_EQ(calendar.at("name"), "Roster & Co");
        }
    }
    EXPECT_TRUE(seen);

    auto later = this->make();
    // Starts without a calendar, to show that the lookup below selects the one it finds.
    later->setCalendarId("");
    EXPECT_EQ(later->findCalendar(id), "Roster & Co");
    EXPECT_EQ(later->calendarId(), id);
    this->fake.renameCalendar(Side::service, id, "Renamed by hand");
    // The lookup goes by id and answers with the current name, so a rename made in the service
    // neither loses the calendar nor leaves the old name in use.
    EXPECT_EQ(later->findCalendar(id), "Renamed by hand");

    // Events go to the calendar found, in the service's own id form.
    const std::string event = later->create(this->event("n", this->at(2024, 5, 2, 9), std::nullopt));
    EXPECT_EQ(this->fake.events(Side::service, id).at(0).at("id"), event);

    this->fake.clearRequests();
    // An id of blanks is answered without a request; the records were cleared just above so that
    // this can be seen.
    EXPECT_EQ(later->findCalendar(" \t"), std::nullopt);
    EXPECT_TRUE(this->fake.requests().empty());
    this->fake.deleteCalendar(Side::service, id);
    // A deleted calendar gives no value rather than an error, so a caller can tell it from a
    // failed request.
    EXPECT_EQ(later->findCalendar(id), std::nullopt);
}

// The session's defaults trust the system's authorities only: the fake's
// authority, made at test time, is not among them.
TYPED_TEST(CloudWriterWireTest, WithoutTheTestAuthorityTheServiceIsNotTrusted) {
    auto untrusting = this->make(this->token, false);
    try {
        (void)untrusting->listOwned();
        ADD_FAILURE() << "the fake's certificate was taken";
    } catch (const URLFailure& failure) {
        // A refused certificate must read as a real failure, not as a call that was cancelled.
        EXPECT_FALSE(failure.isCancelled());
    }
    // The handshake fails before any HTTP is sent, so the bearer token does not reach the
    // untrusted server.
    EXPECT_TRUE(this->fake.requests().empty());
}

// The sign-in's own token source: a token about to expire is refreshed at
// the fake's token endpoint before the write, and a refused refresh is a
// lost sign-in.
TYPED_TEST(CloudWriterWireTest, TheTokenProviderRefreshesThroughTheTokenEndpoint) {
    using Side = TypeParam;
    const std::string login = this->fake.googleTokenUrl().substr(0, this->fake.googleTokenUrl().rfind('/'));
    const OAuthHosts hosts{login, login, login};
    const OAuthConfig config = Side::isGoogle ? OAuth::google("test-client", hosts)
                                                                : OAuth::microsoft("test-client", "app.zorvimate", hosts);
    URLSession session(trusting(this->fake.caFile()));
    FixedClock realNow{std::chrono::system_clock::now()};
    // The expiry lies 120 seconds ahead of the provider's clock, so the token is not yet out of
    // date but near enough to its end that the provider must renew it before use.
    TokenSet seeded{this->tokens.accessToken, this->tokens.refreshToken, realNow.now() + std::chrono::seconds(120),
                    this->tokens.scope, "person@example.com"};
    auto memory = std::make_unique<MemoryTokenStore>(seeded);
    // The store moves into the provider below, but the object stays where it is on the heap. This
    // reference therefore remains usable for as long as the provider lives.
    MemoryTokenStore& store = *memory;
    OAuthTokenProvider provider(config, std::move(memory), session, Side::isGoogle, realNow);

    auto signedIn = this->make(provider);
    this->fake.expireAccessTokens(Side::issuer);  // the stored token would fail now
    // Works only with a renewed token, since the service has just stopped accepting the seeded
    // one.
    const std::string id = signedIn->create(this->event("t", this->at(2024, 5, 2, 9), std::nullopt));
    EXPECT_FALSE(this->storedEvent(id).is_null());
    const auto renewed = store.load();
    ASSERT_TRUE(renewed);
    // The new token has to be saved in the store as well as used; otherwise a later start would
    // begin again with the old one.
    EXPECT_NE(renewed->accessToken, this->tokens.accessToken);
    EXPECT_EQ(this->requestsTo("login").size(), 1u);

    this->fake.revokeAll(Side::issuer);
    // Setting the expiry to the present moment forces a refresh at the next call, and that refresh
    // is refused because everything was revoked just before.
    store.save(TokenSet{renewed->accessToken, renewed->refreshToken, realNow.now(), renewed->scope, renewed->account});
    EXPECT_THROW(signedIn->deleteEvent(id), SignInRequiredError);
    // The refusal comes before the write, so the event that was to be deleted is still there.
    EXPECT_FALSE(this->storedEvent(id).is_null());
}

// A service's whole reply used to become the error text, the log line and the
// alert's reason; a long one now gives a short text, cut between characters.
TYPED_TEST(CloudWriterWireTest, ALongReplyGivesAShortErrorText) {
    using Side = TypeParam;
    std::string accents;
    for (int i = 0; i < 400'000; ++i) accents += "\u00e9";  // two bytes each
    const auto isShortText = [](const std::string& text) {
        // The excerpt is counted in characters, which take two bytes each here; the 100 bytes more
        // leave room for the label, the status and the ellipsis.
        EXPECT_LE(text.size(), 2 * replyExcerptLength + 100) << text.substr(0, 200);
        // A text cut in the middle of a character would be changed by the repair, so equality
        // shows that the cut fell between two characters.
        EXPECT_EQ(repairedUTF8Text(text), text);
    };

    FakeFault page = FakeFault::reply("GET", Side::eventsPath, 500);
    page.body = accents;
    page.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    this->fake.addFault(page);
    try {
        (void)this->writer->listOwned();
        ADD_FAILURE() << "the listing came back";
    } catch (const CalendarWriteError& error) {
        EXPECT_EQ(error.status(), 500);
        // The body is cut to replyExcerptLength characters, twice as many bytes here, and an
        // ellipsis marks the cut. The full reply is 800,000 bytes.
        EXPECT_EQ(error.body(), accents.substr(0, 2 * replyExcerptLength) + "\u2026");
        isShortText(error.what());
    }

    const std::string tokenUrl = Side::isGoogle ? this->fake.googleTokenUrl() : this->fake.microsoftTokenUrl();
    // Drops the last path segment of the token address, because the configuration takes the part
    // before it.
    const std::string login = tokenUrl.substr(0, tokenUrl.rfind('/'));
    const OAuthHosts hosts{login, login, login};
    const OAuthConfig config = Side::isGoogle ? OAuth::google("test-client", hosts)
                                              : OAuth::microsoft("test-client", "app.zorvimate", hosts);
    FakeFault refused = FakeFault::reply("POST", "/token$", 400);
    // Both texts are long, since the error code comes from the service too and has to be shortened
    // just like its description.
    refused.body = nlohmann::json{{"error", accents}, {"error_description", accents}}.dump();
    this->fake.clearFaults();
    this->fake.addFault(refused);
    URLSession session(trusting(this->fake.caFile()));
    const TokenSet tokens{this->tokens.accessToken, this->tokens.refreshToken, testNow, this->tokens.scope, ""};
    try {
        (void)OAuth::refresh(config, tokens, session, testNow);
        ADD_FAILURE() << "the token call came back";
    } catch (const OAuthError& error) {
        isShortText(error.code());
        isShortText(error.detail());
        // The message holds two excerpts of up to 2 * replyExcerptLength bytes each; the fifth
        // share leaves room for the words around them.
        EXPECT_LE(std::string(error.what()).size(), 5 * replyExcerptLength);
        EXPECT_EQ(repairedUTF8Text(error.what()), error.what());
    }
}

// A listing page or a token reply that unpacks to gigabytes, or never ends,
// fails its call at the size limit instead of filling the memory.
TYPED_TEST(CloudWriterWireTest, ARepliesWithoutEndFailTheListingAndTheTokenCall) {
    using Side = TypeParam;
    const std::string tokenUrl = Side::isGoogle ? this->fake.googleTokenUrl() : this->fake.microsoftTokenUrl();
    const std::string login = tokenUrl.substr(0, tokenUrl.rfind('/'));
    const OAuthHosts hosts{login, login, login};
    const OAuthConfig config = Side::isGoogle ? OAuth::google("test-client", hosts)
                                              : OAuth::microsoft("test-client", "app.zorvimate", hosts);
    const TokenSet tokens{this->tokens.accessToken, this->tokens.refreshToken, testNow, this->tokens.scope, ""};
    struct Case {
        const char* name;
        std::uint64_t bomb;
        bool endless;
    };
    // 64ull << 20 is 67,108,864 bytes once unpacked, sent as a small compressed body. The endless
    // body has no length to announce, so it can be stopped only by counting what arrives.
    const Case cases[] = {
        {"a gzip bomb", 64ull << 20, false},
        {"a body that never ends", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fault description serves both calls; its method and path are set before it is
        // installed for each.
        FakeFault flood;
        flood.gzipBombBytes = c.bomb;
        flood.endless = c.endless;

        this->fake.clearFaults();
        flood.method = "GET";
        flood.path = Side::eventsPath;
        this->fake.addFault(flood);
        auto fresh = this->make();
        try {
            (void)fresh->listOwned();
            ADD_FAILURE() << "the listing came back";
        } catch (const URLFailure& failure) {
            // This exact code tells the size limit apart from a timeout or a lost connection,
            // which would also end the call.
            EXPECT_EQ(failure.error().code, URLError::dataLengthExceedsMaximum);
        }

        // Takes the listing's fault away, so the hit count at the end of the loop has a single
        // entry for the token call.
        this->fake.clearFaults();
        flood.method = "POST";
        flood.path = "/token$";
        this->fake.addFault(flood);
        URLSession session(trusting(this->fake.caFile()));
        try {
            (void)OAuth::refresh(config, tokens, session, testNow);
            ADD_FAILURE() << "the token call came back";
        } catch (const OAuthError& error) {
            // The sign-in code reports a failed transfer under its own code "network", not as a
            // refusal by the service, which would ask the user to sign in again.
            EXPECT_EQ(error.code(), "network");
        }
        // One hit means that the token call was made once and not repeated after it ran into the
        // limit.
        EXPECT_EQ(this->fake.faultHits(), std::vector<int>{1});
    }
}

// Graph pages come by absolute links; one that leads anywhere but the
// service itself would carry the bearer token away, so the listing fails
// without asking it.
TEST(GraphWriterWireTest, ANextLinkAwayFromTheServiceFailsTheListingUnasked) {
    // This test has no fixture, so it sets the shared feed zone itself and clears it at the end.
    FeedClock::set(*FeedClock::findZone("Europe/Berlin"));
    FakeServices fake;
    const auto tokens = fake.issueTokens(FakeIssuer::microsoft);
    FixedTokenProvider token{"outlook", tokens.accessToken};
    FixedClock clock{testNow};
    const std::string calendar = fake.addCalendar(FakeService::graph, "Zorvimate");
    fake.addEvent(FakeService::graph, calendar, GraphSide::owned("a", "2024-05-02"));
    // Keeps just the scheme, host and port, by cutting at the start of the API path.
    const std::string graph = fake.graphBase().substr(0, fake.graphBase().find("/v1.0/"));
    const std::string google = fake.googleCalendarBase().substr(0, fake.googleCalendarBase().find("/calendar/"));
    struct Case {
        const char* name;
        std::string origin;
    };
    // The origins differ in host, in port and in scheme. For the last, substr(5) removes "https"
    // and keeps "://" with the rest, so only the encryption is lost while host and port stay the
    // same.
    const Case cases[] = {
        {"another host", fake.otherHostOrigin()},
        {"another port on the same host", google},
        {"plain http to the service's own address", "http" + graph.substr(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearFaults();
        fake.clearRequests();
        FakeFault away;
        away.method = "GET";
        away.path = "/events$";
        // The first page is answered normally except for its link to the next one, which points to
        // the origin of this case.
        away.nextLinkOrigin = c.origin;
        fake.addFault(away);
        CloudWriterSetup setup;
        // Capturing by reference is enough here, as the fake outlives the writer made in this
        // round of the loop.
        setup.configure = [&](URLSessionConfiguration& configuration) { configuration.caFile = fake.caFile(); };
        setup.baseURL = fake.graphBase();
        setup.model = FeedModel::general();
        setup.productName = "Zorvimate";
        GraphWriter writer(token, clock, std::move(setup));
        writer.setCalendarId(calendar);
        try {
            (void)writer.listOwned();
            ADD_FAILURE() << "the link was followed or ignored";
        } catch (const CalendarWriteError& error) {
            EXPECT_EQ(error.label(), "List events");
        }
        // The one request is the first page. The listing fails as a whole instead of returning the
        // event already read, so a caller cannot take a partial list for a complete one.
        EXPECT_EQ(fake.requests().size(), 1u);
    }
    // Checked once for all cases: a connection opened to either address would have been enough to
    // count, even without a request on it.
    EXPECT_EQ(fake.connections()["other"], 0);
    EXPECT_EQ(fake.connections()["google"], 0);
    FeedClock::clear();
}

}  // namespace
}  // namespace zorvimate::test
