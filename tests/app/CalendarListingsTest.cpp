/*
 * Checks the list of remembered Google calendars kept as JSON in the settings, and the listings
 * built from it and from the account's own Outlook calendars. Remembering and forgetting edit the
 * stored list; a Google listing looks its entries up in the service and writes back what it
 * learned, so the tests compare both the returned rows and the stored list afterwards. One test
 * runs a listing on a second thread to show that edits made during the look-up survive the
 * write-back.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/CalendarListings.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/net/PercentEncoding.hpp"

namespace zorvimate::test {
namespace {

class CalendarListingsTest : public AccountsFixture {
protected:
    // Only Google gets a sign-in here. Tests that list Outlook calendars have to store one
    // themselves, and the last test relies on its absence.
    CalendarListingsTest() {
        startWith(dispatcher, prompter, keychain);
        storeSignIn(FakeIssuer::google, "ada@example.test", "google");
    }

    // Writes the stored form directly instead of going through rememberGoogleCalendar, which would
    // stamp each entry with the signed-in account. That is how entries of other accounts, or with
    // no account, get in.
    void storeKnown(const std::vector<KnownCalendar>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& k : list) array.push_back({{"id", k.id}, {"name", k.name}, {"account", k.account}});
        settings().set(CalendarListings::knownKey, array.dump());
    }
    [[nodiscard]] std::vector<KnownCalendar> known() { return model->listings().knownGoogleCalendars(); }
};

TEST_F(CalendarListingsTest, RememberingKeepsTheLatestThirtyWithTheSignedInAccount) {
    // One more than the limit: adding id31 pushes out id1, the oldest, so the list runs from id2
    // to id31.
    for (int i = 1; i <= 31; ++i) model->listings().rememberGoogleCalendar("id" + std::to_string(i), "Cal");
    auto list = known();
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().id, "id2");
    EXPECT_EQ(list.back(), (KnownCalendar{"id31", "Cal", "ada@example.test"}));

    // An id that is already known moves to the end under its new name. The length stays at 30 and
    // nothing else is pushed out.
    model->listings().rememberGoogleCalendar("id5", "Renamed");
    list = known();
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.back(), (KnownCalendar{"id5", "Renamed", "ada@example.test"}));
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const KnownCalendar& k) { return k.id == "id5"; }), 1);
}

TEST_F(CalendarListingsTest, AValueNotInTheExpectedShapeReadsAsNone) {
    // In turn: text that does not parse, an object where an array belongs, an entry without an
    // account, and an id that is a number.
    for (const char* text : {"not json", "{}", R"([{"id":"a","name":"A"}])", R"([{"id":1,"name":"A","account":""}])"}) {
        SCOPED_TRACE(text);
        settings().set(CalendarListings::knownKey, text);
        EXPECT_TRUE(known().empty());
    }
}

TEST_F(CalendarListingsTest, ForgettingDropsTheEntryAndTheRememberedLastCalendar) {
    storeKnown({{"a", "A", "ada@example.test"}, {"b", "B", "ada@example.test"}});
    settings().set("GoogleLastCalendarId", "b");
    settings().set("GoogleLastCalendarName", "B");
    model->listings().forgetGoogleCalendar("a");
    EXPECT_EQ(known(), (std::vector<KnownCalendar>{{"b", "B", "ada@example.test"}}));
    // The remembered last calendar is "b", so forgetting "a" must leave it alone. Only forgetting
    // "b" itself clears it.
    EXPECT_EQ(settings().all().count("GoogleLastCalendarId"), 1u);
    model->listings().forgetGoogleCalendar("b");
    EXPECT_TRUE(known().empty());
    EXPECT_EQ(settings().all().count("GoogleLastCalendarId"), 0u);
    EXPECT_EQ(logged("Google Calendar: forgot calendar id b (it still exists in Google until you delete it there)."), 1);
}

TEST_F(CalendarListingsTest, GoogleListsTheRememberedCalendarsOfTheSignedInAccountThatStillExist) {
    const std::string renamed = fake.addCalendar(FakeService::google, "New name");
    const std::string mine = fake.addCalendar(FakeService::google, "Mine");
    const std::string gone = fake.addCalendar(FakeService::google, "Gone");
    fake.deleteCalendar(FakeService::google, gone);
    storeKnown({{renamed, "Old name", "ada@example.test"},
                {"other-account", "Theirs", "bob@example.test"},
                {mine, "Mine", "ADA@Example.test"},
                {gone, "Gone", "ada@example.test"}});
    settings().set("GoogleCalendarId", mine);

    const auto rows = model->listings().googleCalendars();

    EXPECT_EQ(rows, (std::vector<GoogleCalendarRow>{{renamed, "New name", false}, {mine, "Mine", true}}));
    EXPECT_EQ(known(), (std::vector<KnownCalendar>{{renamed, "New name", "ada@example.test"},
                                                   {"other-account", "Theirs", "bob@example.test"},
                                                   {mine, "Mine", "ADA@Example.test"}}));
}

TEST_F(CalendarListingsTest, AListingKeepsWhatWasRememberedOrForgottenWhileItWaited) {
    const std::string slow = fake.addCalendar(FakeService::google, "Slow");
    const std::string gone = fake.addCalendar(FakeService::google, "Gone");
    fake.deleteCalendar(FakeService::google, gone);
    storeKnown({{slow, "Slow", "ada@example.test"}, {gone, "Gone", "ada@example.test"}, {"x", "X", "ada@example.test"}});
    // The look-up of the first calendar is held while the person picks and
    // forgets calendars elsewhere.
    FakeFault hold;
    hold.method = "GET";
    hold.path = "/calendars/[^/]+$";
    hold.hold = true;
    const int rule = fake.addFault(hold);

    std::vector<GoogleCalendarRow> rows;
    // Atomic because this thread reads it while the other may write it. The rows need no such
    // care, since they are read only after the join.
    std::atomic<bool> listed = false;
    std::thread listing([&] {
        rows = model->listings().googleCalendars();
        listed = true;
    });
    // An expectation rather than an assertion: returning from the test here would destroy a thread
    // that can still be joined, which ends the whole process.
    const bool held = fake.awaitHeld(rule);
    EXPECT_TRUE(held);
    EXPECT_FALSE(listed);
    model->listings().rememberGoogleCalendar("new", "Made meanwhile");
    model->listings().forgetGoogleCalendar("x");
    fake.releaseHeld();
    listing.join();

    EXPECT_EQ(rows, (std::vector<GoogleCalendarRow>{{slow, "Slow", false}}));
    // Writing back the list as it was at the start would lose "new" and bring "x" back. The
    // listing must change only the entries it looked up, here by dropping the deleted one.
    EXPECT_EQ(known(), (std::vector<KnownCalendar>{{slow, "Slow", "ada@example.test"},
                                                   {"new", "Made meanwhile", "ada@example.test"}}));
}

TEST_F(CalendarListingsTest, OutlookListsTheAccountsCalendarsWithTheirOwnership) {
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    // The account may already have calendars, so the added ones are counted from the end of the
    // rows.
    const auto before = fake.calendars(FakeService::graph);
    const std::string owned = fake.addCalendar(FakeService::graph, "Synced");
    fake.addEvent(FakeService::graph, owned,
                  FakeServices::graphEvent("Flight", "2030-01-01T08:00:00", "2030-01-01T09:00:00", "UTC",
                                           GraphWriter::extensionName, {{"product", product.name}, {"icsUid", "u1"}}));
    // A probe that fails, with an error reply or with no reply at all, says
    // nothing about ownership: such a calendar is listed as not ours.
    const std::string probeFails = fake.addCalendar(FakeService::graph, "Flaky");
    // The fake matches the path as sent, with the id percent-encoded.
    const auto eventsOf = [](const std::string& id) {
        return "/calendars/" + percentEncoded(id, PercentKeep::unreserved) + "/events$";
    };
    FakeFault flaky = FakeFault::reply("GET", eventsOf(probeFails), 500, 0);
    // Carries the same product mark as the event in "Synced". If the probe got through, this
    // calendar would be listed as ours, so the false expected below can only come from the failed
    // probe.
    fake.addEvent(FakeService::graph, probeFails,
                  FakeServices::graphEvent("Flight", "2030-01-01T08:00:00", "2030-01-01T09:00:00", "UTC",
                                           GraphWriter::extensionName, {{"product", product.name}, {"icsUid", "u3"}}));
    fake.addFault(flaky);
    const std::string probeDropped = fake.addCalendar(FakeService::graph, "Gone quiet");
    fake.addEvent(FakeService::graph, probeDropped,
                  FakeServices::graphEvent("Flight", "2030-01-01T08:00:00", "2030-01-01T09:00:00", "UTC",
                                           GraphWriter::extensionName, {{"product", product.name}, {"icsUid", "u2"}}));
    FakeFault dropped;
    dropped.method = "GET";
    dropped.path = eventsOf(probeDropped);
    dropped.count = 0;
    // No reply at all, as opposed to the 500 above. The listing has to carry on after both and
    // still return every calendar.
    dropped.drop = true;
    fake.addFault(dropped);

    const auto rows = model->listings().outlookCalendars();

    ASSERT_EQ(rows.size(), before.size() + 3);
    EXPECT_EQ(rows[rows.size() - 3], (OutlookCalendarRow{owned, "Synced", false, true}));
    EXPECT_EQ(rows[rows.size() - 2], (OutlookCalendarRow{probeFails, "Flaky", false, false}));
    EXPECT_EQ(rows.back(), (OutlookCalendarRow{probeDropped, "Gone quiet", false, false}));
}

TEST_F(CalendarListingsTest, ListingsWithoutASignIn) {
    KeychainTokenStore(keychain, "google").clear();
    // The entry has an empty account, the same as having nobody signed in. Google then gives no
    // rows and keeps the stored entry, whereas the Outlook listing throws.
    storeKnown({{"a", "A", ""}});
    EXPECT_TRUE(model->listings().googleCalendars().empty());
    EXPECT_EQ(known().size(), 1u);
    EXPECT_THROW((void)model->listings().outlookCalendars(), SignInRequiredError);
}

}  // namespace
}  // namespace zorvimate::test
