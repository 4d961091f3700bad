// The Graph writer's two look-ups that no pass uses, against the local fake of
// the service over TLS: how fresh a calendar is, and which calendar a name
// stands for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/Clock.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/fetch/FeedBackoff.hpp"
#include "core/net/PercentEncoding.hpp"
#include "support/FakeServices.hpp"
#include "support/FixedTokenProvider.hpp"

namespace zorvimate::test {
namespace {

// An unreadable text makes value() throw, so a slip in the test data cannot pass as a missing
// time.
Instant utc(const char* text) { return FeedBackoff::parseStampDate(text).value(); }

// The path of a calendar's events as the writer sends it (the id percent-encoded).
std::string eventsPath(const std::string& calendar) {
    // The fake hands out the ids, so the expected path is built from the id at hand and not
    // spelled out in the tests.
    return "/v1.0/me/calendars/" + percentEncoded(calendar, PercentKeep::unreserved) + "/events";
}

// Runs a real writer against the fake service, so a test sets up stored events or faults and then
// checks the answer and the recorded requests.
class GraphWriterLookupTest : public testing::Test {
protected:
    GraphWriterLookupTest() {
        CloudWriterSetup setup;
        // The CA path is copied into the callback, and lets the session verify the certificate of
        // the fake.
        setup.configure = [ca = fake.caFile()](URLSessionConfiguration& configuration) { configuration.caFile = ca; };
        setup.baseURL = fake.graphBase();
        setup.model = FeedModel::general();
        // The same name is the default product of addOwned, which is what makes those events ours.
        setup.productName = "Zorvimate";
        writer = std::make_unique<GraphWriter>(token, clock, std::move(setup));
    }

    // The product decides whose event it is: the default makes it ours, another name makes it
    // another product's, and an empty one stands for an older build.
    std::string addOwned(const std::string& calendar, const std::string& uid,
                         const std::string& product = "Zorvimate") {
        return fake.addEvent(FakeService::graph, calendar,
                             FakeServices::graphEvent("Trip " + uid, "2024-05-02T09:00:00", "2024-05-02T10:00:00",
                                                      "Europe/Berlin", GraphWriter::extensionName,
                                                      {{"icsUid", uid}, {"product", product}}));
    }
    std::string addPlain(const std::string& calendar, const std::string& subject) {
        return fake.addEvent(FakeService::graph, calendar,
                             FakeServices::graphEvent(subject, "2024-05-02T09:00:00", "2024-05-02T10:00:00", "UTC"));
    }
    // The latest "lastModifiedDateTime" the fake keeps for the calendar's events.
    std::optional<Instant> storedLatest(const std::string& calendar) {
        // Works out the expected value from the fake's own records, apart from the writer's
        // reading of the reply. It stays empty for a calendar without events.
        std::optional<Instant> latest;
        for (const auto& event : fake.events(FakeService::graph, calendar)) {
            const Instant moment = utc(event.at("lastModifiedDateTime").get<std::string>().c_str());
            if (!latest || moment > *latest) latest = moment;
        }
        return latest;
    }
    std::vector<FakeRequest> graphRequests() {
        std::vector<FakeRequest> found;
        for (auto& request : fake.requests()) {
            // Requests to the fake's other listeners are left out, so counts and positions speak
            // of calendar calls alone.
            if (request.listener == "graph") found.push_back(std::move(request));
        }
        return found;
    }

    // Members are built in this order: the tokens are issued by the fake and the provider needs
    // the access token, so both must follow it. The writer comes last and is therefore destroyed
    // before the provider and the clock it was given.
    FakeServices fake;
    FakeTokens tokens = fake.issueTokens(FakeIssuer::microsoft);
    FixedTokenProvider token{"outlook", tokens.accessToken};
    FixedClock clock{Instant(std::chrono::seconds(1714557600))};
    std::unique_ptr<GraphWriter> writer;
};

// The count takes in the events of the page whoever owns them: one of ours, one plain and one of
// another product make 3.
TEST_F(GraphWriterLookupTest, LastModifiedCountsOnePageAndFindsItsLatestChange) {
    const std::string calendar = fake.addCalendar(FakeService::graph, "Roster");
    EXPECT_EQ(writer->lastModified(calendar), (GraphWriter::LastModified{0, std::nullopt}));

    addOwned(calendar, "a");
    const std::string dentist = addPlain(calendar, "Dentist");
    addOwned(calendar, "b", "OtherApp");
    const auto first = writer->lastModified(calendar);
    EXPECT_EQ(first.count, 3);
    // Stops the test here if there is no time, because the value is dereferenced further down.
    ASSERT_TRUE(first.latest);
    EXPECT_EQ(first.latest, storedLatest(calendar));

    // A person changes an event: the calendar's latest change moves with it.
    fake.updateEvent(FakeService::graph, calendar, dentist, {{"subject", "Dentist (moved)"}});
    const auto second = writer->lastModified(calendar);
    EXPECT_EQ(second.count, 3);
    EXPECT_EQ(second.latest, storedLatest(calendar));
    // Not strictly greater, since two changes close together may carry the same stamp.
    EXPECT_GE(*second.latest, *first.latest);

    const auto requests = graphRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().path, eventsPath(calendar));
    EXPECT_EQ(requests.back().queryValue("$select"), "lastModifiedDateTime");
    EXPECT_EQ(requests.back().queryValue("$top"), "999");

    // Only the first page is read, however many follow.
    fake.setPageLimit(FakeService::graph, 2);
    // With three events stored and two to a page, the count is 2, not 3: it is the size of the
    // first page, not of the calendar. Clearing the requests first lets the next check show that
    // no second page was asked for.
    fake.clearRequests();
    EXPECT_EQ(writer->lastModified(calendar).count, 2);
    EXPECT_EQ(graphRequests().size(), 1u);
}

// The fake stores one event, but the patched reply lists two or four, so the expected counts can
// come from the patched list alone.
TEST_F(GraphWriterLookupTest, LastModifiedReadsTimesWithAndWithoutFractionsAndSkipsTheRest) {
    const std::string calendar = fake.addCalendar(FakeService::graph, "Roster");
    addPlain(calendar, "Dentist");
    struct Case {
        const char* name;
        nlohmann::json value;
        GraphWriter::LastModified expected;
    };
    // Times are compared as moments, not as text: 11:30 at +02:00 is 09:30 UTC and so beats 09:00
    // UTC. A time without a zone names no moment and is passed over, yet its event is still
    // counted.
    const Case cases[] = {
        {"seven fraction digits, as the service writes them",
         nlohmann::json::array({{{"lastModifiedDateTime", "2024-05-01T08:00:00.1234567Z"}},
                                {{"lastModifiedDateTime", "2024-05-02T09:30:00.5000000Z"}}}),
         {2, utc("2024-05-02T09:30:00.5Z")}},
        {"whole seconds and an offset",
         nlohmann::json::array({{{"lastModifiedDateTime", "2024-05-02T11:30:00+02:00"}},
                                {{"lastModifiedDateTime", "2024-05-02T09:00:00Z"}}}),
         {2, utc("2024-05-02T09:30:00Z")}},
        {"unreadable, missing and non-text times still count as events",
         nlohmann::json::array({{{"lastModifiedDateTime", "yesterday"}},
                                {{"id", "x"}},
                                {{"lastModifiedDateTime", 1714557600}},
                                {{"lastModifiedDateTime", "2024-05-02T09:00:00"}}}),  // no zone
         {4, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults would otherwise pile up, and the patch of an earlier case matches the same
        // requests.
        fake.clearFaults();
        FakeFault patched;
        patched.method = "GET";
        patched.path = "/events$";
        patched.replyPatch = {{"value", c.value}};
        fake.addFault(patched);
        EXPECT_EQ(writer->lastModified(calendar), c.expected);
    }
}

// A failed look-up gives the same answer as an empty calendar. The calendar holds one event here,
// so a count of 0 shows that the reply was not used.
TEST_F(GraphWriterLookupTest, LastModifiedGivesNothingForAReplyItCannotUse) {
    const std::string calendar = fake.addCalendar(FakeService::graph, "Roster");
    addPlain(calendar, "Dentist");
    struct Case {
        const char* name;
        FakeFault fault;
    };
    // The status is a success, so the body alone is at fault; the next fault keeps valid JSON but
    // puts text where the list belongs.
    FakeFault notJson = FakeFault::reply("GET", "/events$", 200);
    notJson.body = "<html>busy</html>";
    FakeFault noArray;
    noArray.method = "GET";
    noArray.path = "/events$";
    noArray.replyPatch = {{"value", "none"}};
    const Case cases[] = {
        {"a failure status", FakeFault::reply("GET", "/events$", 503)},
        {"a throttled reply", FakeFault::reply("GET", "/events$", 429, 1, "7")},
        {"a body that is no JSON", notJson},
        {"no value array", noArray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearFaults();
        fake.addFault(c.fault);
        EXPECT_EQ(writer->lastModified(calendar), (GraphWriter::LastModified{0, std::nullopt}));
    }
    fake.clearFaults();
    // With the faults cleared the fake itself answers for an id it does not know, and the result
    // is again nothing, not an error.
    EXPECT_EQ(writer->lastModified("gone-calendar"), (GraphWriter::LastModified{0, std::nullopt}));

    // A sign-in the service no longer takes is the caller's to handle.
    fake.expireAccessTokens(FakeIssuer::microsoft);
    // This comes last because no later call in the test could sign in with the expired token.
    EXPECT_THROW((void)writer->lastModified(calendar), SignInRequiredError);
}

// The result holds an id and a flag. No match gives neither, one match gives its id, and several
// namesakes give an id if exactly one of them holds our events; otherwise the flag is set without
// an id.
TEST_F(GraphWriterLookupTest, CalendarNamedMatchesInAnyCaseAndBreaksTiesByOurEvents) {
    const std::string roster = fake.addCalendar(FakeService::graph, "Roster");
    // A letter outside ASCII, to show that the comparison ignores case there too.
    const std::string doctors = fake.addCalendar(FakeService::graph, "\u00c4rzte");  // Ärzte
    // Three calendars that share a name in different letter cases.
    const std::string team1 = fake.addCalendar(FakeService::graph, "Team");
    const std::string team2 = fake.addCalendar(FakeService::graph, "TEAM");
    const std::string team3 = fake.addCalendar(FakeService::graph, "team");
    // Neither a plain event nor one of another product counts as ours, so this calendar gains no
    // claim in the tie.
    addPlain(team1, "Stand-up");
    addOwned(team1, "x", "OtherApp");

    using Named = GraphWriter::NamedCalendar;
    EXPECT_EQ(writer->calendarNamed("rOSTER"), (Named{roster, false}));
    EXPECT_EQ(writer->calendarNamed("\u00e4RZTE"), (Named{doctors, false}));  // äRZTE
    EXPECT_EQ(writer->calendarNamed("Rosters"), (Named{}));
    EXPECT_EQ(writer->calendarNamed(" Roster"), (Named{}));  // only blanks are trimmed for the empty test
    // None of the three holds our events: no way to tell them apart.
    EXPECT_EQ(writer->calendarNamed("Team"), (Named{std::nullopt, true}));

    // Exactly one holds ours: that one.
    addOwned(team2, "a");
    fake.clearRequests();
    EXPECT_EQ(writer->calendarNamed("team"), (Named{team2, false}));
    // One listing, then the has-owned test of each namesake in list order.
    const auto requests = graphRequests();
    // The third namesake is asked although the second already holds ours, since another holder
    // would leave the name undecided. The assertion guards the indexing below.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/v1.0/me/calendars");
    EXPECT_EQ(requests[1].path, eventsPath(team1));
    EXPECT_EQ(requests[2].path, eventsPath(team2));
    EXPECT_EQ(requests[3].path, eventsPath(team3));

    // An older build's event (no product name) counts as ours too, so two hold ours.
    addOwned(team3, "b", "");
    EXPECT_EQ(writer->calendarNamed("TEAM"), (Named{std::nullopt, true}));
}

TEST_F(GraphWriterLookupTest, CalendarNamedAsksNothingForABlankNameAndPassesListingFailuresOn) {
    fake.addCalendar(FakeService::graph, "Roster");
    // A name of blanks and tabs is treated like an empty one. The quotes in the trace make it
    // visible when a case fails.
    for (const char* blank : {"", "   ", "\t \t"}) {
        SCOPED_TRACE(std::string("'") + blank + "'");
        EXPECT_EQ(writer->calendarNamed(blank), (GraphWriter::NamedCalendar{}));
    }
    EXPECT_TRUE(graphRequests().empty());

    fake.addFault(FakeFault::reply("GET", "/me/calendars$", 500));
    // Unlike lastModified, this look-up passes the failure on, so a listing that failed cannot be
    // taken for a name that matches nothing.
    EXPECT_THROW((void)writer->calendarNamed("Roster"), CalendarWriteError);
}

}  // namespace
}  // namespace zorvimate::test
