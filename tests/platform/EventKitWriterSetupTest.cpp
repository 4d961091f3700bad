/*
 * Checks how the writer reports access, lists calendars and accounts, and above all how it makes a
 * new calendar. Creation picks an account, reuses a writable calendar of that name there or saves
 * a new one, and for an Exchange account then waits, looking through a fresh store after each
 * pause, until the account replaces or removes the calendar or the time is up. The writer takes on
 * the new id only when creation succeeds; the failing cases check that the old one stays. Some
 * tests build their own store but still share the fixture's clock and sleeper, so recorded pauses
 * must be cleared between cases.
 */
#include <map>
#include <set>

#include <gmock/gmock.h>

#include "core/base/AsciiText.hpp"

#include "platform/EventKitWriter.hpp"
#include "platform/EventKitWriterFixture.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using Account = EventKitWriter::AccountRow;
using Row = EventKitWriter::CalendarRow;
using NewCalendar = EventKitWriter::NewCalendar;
using Rule = MemoryCalendarStore::NewCalendarRule;

class EventKitWriterSetupTest : public EventKitWriterFixture {
protected:
    /// Creates the calendar and collects the progress texts.
    NewCalendar create(const std::string& name, std::optional<std::string> sourceId = std::nullopt) {
        // Without a source id the writer chooses the account itself. The texts add up over several
        // calls, so a test that creates more than once has to clear them in between.
        return writer->createCalendar(name, sourceId, [this](const std::string& text) { progress.push_back(text); });
    }
    // Titles come in the store's order, not sorted, so a calendar made later shows up behind the
    // earlier ones.
    [[nodiscard]] std::vector<std::string> calendarTitlesOf(const std::string& sourceId) const {
        std::vector<std::string> titles;
        for (const auto& calendar : store.calendars()) {
            if (calendar.source.id == sourceId) titles.push_back(calendar.title);
        }
        return titles;
    }

    std::vector<std::string> progress;
};

TEST_F(EventKitWriterSetupTest, AccessFollowsTheStoresStatusAndTheRequestsAnswer) {
    struct Case {
        CalendarStoreAccess status;
        EventKitWriter::Access access;
    };
    // Five states of the store fold into three answers: restricted counts as denied, and
    // write-only access is already enough to count as granted.
    const Case cases[] = {
        {CalendarStoreAccess::notDetermined, EventKitWriter::Access::notAsked},
        {CalendarStoreAccess::restricted, EventKitWriter::Access::denied},
        {CalendarStoreAccess::denied, EventKitWriter::Access::denied},
        {CalendarStoreAccess::fullAccess, EventKitWriter::Access::granted},
        {CalendarStoreAccess::writeOnly, EventKitWriter::Access::granted},
    };
    for (const auto& c : cases) {
        store.setAccess(c.status);
        EXPECT_EQ(EventKitWriter::access(store), c.access);
    }

    store.setAccess(CalendarStoreAccess::notDetermined);
    // A refusal also changes the store's own status, which is why the next look says denied and no
    // longer notAsked.
    store.answerAccessRequests(false);
    EXPECT_FALSE(writer->requestAccess());
    EXPECT_EQ(EventKitWriter::access(store), EventKitWriter::Access::denied);
    store.answerAccessRequests(true);
    EXPECT_TRUE(writer->requestAccess());
    // With an error text the request throws, even though the prepared answer is yes: a failing
    // service is kept apart from a refusal.
    store.answerAccessRequests(true, "The calendar service is not running.");
    EXPECT_THROW((void)writer->requestAccess(), CalendarStoreError);
}

// Three calendars must drop out: the read-only one, and the subscription and the birthday calendar
// although both are marked writable. Titles compare with capitals first, so "Roster" stands before
// "agenda", and the two calendars named "Roster" appear in the order they were added.
TEST_F(EventKitWriterSetupTest, ListsWritableCalendarsByAccountThenTitle) {
    const StoreSource work = store.addSource("Work", CalendarSourceKind::exchange);
    const StoreCalendar zulu = store.addCalendar(work.id, "Zulu");
    const StoreCalendar alpha = store.addCalendar(work.id, "Alpha");
    store.addCalendar(work.id, "Shared", false);
    store.addCalendar(local.id, "Holidays", true, CalendarKind::subscription);
    store.addCalendar(local.id, "Birthdays", true, CalendarKind::birthday);
    const StoreCalendar rosterTwin = store.addCalendar(local.id, "Roster");
    const StoreCalendar lower = store.addCalendar(local.id, "agenda");

    EXPECT_THAT(writer->writableCalendars(),
                ElementsAre(Row{roster.id, "Roster", "On My Mac"}, Row{rosterTwin.id, "Roster", "On My Mac"},
                            Row{lower.id, "agenda", "On My Mac"}, Row{alpha.id, "Alpha", "Work"},
                            Row{zulu.id, "Zulu", "Work"}));
}

// Of the eight accounts five are offered. Subscribed and birthday accounts fall out by their kind
// and the Gmail one as a Google account. The local ones stay in the order they were added: "On My
// Mac" comes before "Another Mac", against the alphabet.
TEST_F(EventKitWriterSetupTest, OffersAccountsDefaultFirstThenByTitleWithLocalOnesLast) {
    const StoreSource zed = store.addSource("Zed", CalendarSourceKind::calDAV);
    const StoreSource gmail = store.addSource("me@Gmail.com", CalendarSourceKind::calDAV);
    const StoreSource exchange = store.addSource("Office", CalendarSourceKind::exchange);
    store.addSource("Subscribed", CalendarSourceKind::subscribed);
    store.addSource("Birthdays", CalendarSourceKind::birthdays);
    const StoreSource local2 = store.addSource("Another Mac", CalendarSourceKind::local);
    const StoreSource bravo = store.addSource("Bravo", CalendarSourceKind::calDAV);

    EXPECT_THAT(writer->accountsForNewCalendar(),
                ElementsAre(Account{bravo.id, "Bravo"}, Account{exchange.id, "Office"}, Account{zed.id, "Zed"},
                            Account{local.id, "On My Mac"}, Account{local2.id, "Another Mac"}));

    // The default goes first, a local one too; the rest keep their order.
    for (const StoreSource& chosen : {zed, local2}) {
        SCOPED_TRACE(chosen.title);
        // An account is the default only through its calendar: the store knows a default calendar,
        // and the account follows from it.
        store.setDefaultCalendar(store.addCalendar(chosen.id, "Default").id);
        const auto accounts = writer->accountsForNewCalendar();
        ASSERT_EQ(accounts.size(), 5U);
        EXPECT_EQ(accounts.front().id, chosen.id);
    }
    // The loop left a local account as the default, so it is moved back to Zed before the whole
    // order is compared.
    store.setDefaultCalendar(store.addCalendar(zed.id, "Default 2").id);
    EXPECT_THAT(writer->accountsForNewCalendar(),
                ElementsAre(Account{zed.id, "Zed"}, Account{bravo.id, "Bravo"}, Account{exchange.id, "Office"},
                            Account{local.id, "On My Mac"}, Account{local2.id, "Another Mac"}));

    // A Google account is never offered, nor one that refused before.
    writer->setAccountsThatRefuse({bravo.id});
    // Only Bravo is newly missing, so five become four; the Gmail account was not among the five
    // to begin with.
    const auto accounts = writer->accountsForNewCalendar();
    EXPECT_EQ(accounts.size(), 4U);
    for (const auto& account : accounts) EXPECT_NE(account.id, bravo.id);
    for (const auto& account : accounts) EXPECT_NE(account.id, gmail.id);
}

// A sort whose comparison breaks these rules has undefined behaviour, so the comparison is tried
// directly: nothing comes before itself, no two accounts each come before the other, and the order
// carries over from a to b to c. Five accounts give 125 triples, and with six choices of default
// that makes 750.
TEST(EventKitAccountOrderTest, IsAStrictWeakOrderingWhicheverAccountIsTheDefault) {
    const std::vector<StoreSource> sources{{"z", "Zed", CalendarSourceKind::calDAV},
                                           {"b", "Bravo", CalendarSourceKind::calDAV},
                                           {"o", "Office", CalendarSourceKind::exchange},
                                           {"m", "On My Mac", CalendarSourceKind::local},
                                           {"a", "Another Mac", CalendarSourceKind::local}};
    // No default at all, then each account in turn. The local ones matter most here, since being
    // the default lifts them from the end of the order to the front.
    std::vector<std::optional<std::string>> defaults{std::nullopt};
    for (const auto& source : sources) defaults.emplace_back(source.id);
    for (const auto& defaultId : defaults) {
        SCOPED_TRACE(defaultId.value_or("no default"));
        for (const auto& a : sources) {
            EXPECT_FALSE(EventKitWriter::offeredBefore(a, a, defaultId)) << a.title << " before itself";
            for (const auto& b : sources) {
                if (EventKitWriter::offeredBefore(a, b, defaultId)) {
                    EXPECT_FALSE(EventKitWriter::offeredBefore(b, a, defaultId)) << a.title << " and " << b.title;
                }
                for (const auto& c : sources) {
                    if (EventKitWriter::offeredBefore(a, b, defaultId) &&
                        EventKitWriter::offeredBefore(b, c, defaultId)) {
                        EXPECT_TRUE(EventKitWriter::offeredBefore(a, c, defaultId))
                            << a.title << ", " << b.title << ", " << c.title;
                    }
                }
            }
        }
    }
}

// Both conditions are needed: a CalDAV account, and a title that points to Google in whatever
// case. The local and the Exchange account have such a title and still do not count.
TEST_F(EventKitWriterSetupTest, KnowsAGoogleAccountOnlyAmongCalDavAccounts) {
    EXPECT_FALSE(writer->hasGoogleAccount());
    store.addSource("My google stuff", CalendarSourceKind::local);
    store.addSource("Googleplex", CalendarSourceKind::exchange);
    EXPECT_FALSE(writer->hasGoogleAccount());
    const StoreSource gmail = store.addSource("someone@GMAIL.com", CalendarSourceKind::calDAV);
    EXPECT_TRUE(writer->hasGoogleAccount());
    EXPECT_TRUE(EventKitWriter::isGoogleSource(gmail));
    EXPECT_FALSE(EventKitWriter::isGoogleSource({"x", "iCloud", CalendarSourceKind::calDAV}));
}

// The order is: the preferred account if it exists, the default account, the first CalDAV account
// that is not Google, the first local account. "First" means the order in which the accounts were
// added, so Fastmail wins over iCloud.
TEST_F(EventKitWriterSetupTest, ChoosesTheAccountByAFixedOrder) {
    // Each case builds its own store: which accounts exist and which is the default.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, CalendarSourceKind>> accounts;
        std::optional<std::string> defaultAccount;
        // A title from the accounts above, turned into its id further down; a title that matches
        // none is passed on as it stands and plays the unknown id.
        std::optional<std::string> preferred;
        std::string chosen;
    };
    const Case cases[] = {
        {"the preferred account",
         {{"Local", CalendarSourceKind::local}, {"Office", CalendarSourceKind::exchange}},
         "Local",
         "Office",
         "Office"},
        {"an unknown preference falls back to the default",
         {{"Local", CalendarSourceKind::local}, {"Office", CalendarSourceKind::exchange}},
         "Office",
         "no-such-account",
         "Office"},
        {"the default even when it is Google",
         {{"Local", CalendarSourceKind::local}, {"Gmail", CalendarSourceKind::calDAV}},
         "Gmail",
         std::nullopt,
         "Gmail"},
        {"without a default, the first CalDAV account that is not Google",
         {{"Local", CalendarSourceKind::local},
          {"Google", CalendarSourceKind::calDAV},
          {"Fastmail", CalendarSourceKind::calDAV},
          {"iCloud", CalendarSourceKind::calDAV}},
         std::nullopt,
         std::nullopt,
         "Fastmail"},
        {"then the first local account",
         {{"Office", CalendarSourceKind::exchange},
          {"Local", CalendarSourceKind::local},
          {"Local 2", CalendarSourceKind::local}},
         std::nullopt,
         std::nullopt,
         "Local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCalendarStore scene;
        std::map<std::string, std::string> ids;
        // Titles are the keys here, so they must be unique within a case.
        for (const auto& [title, kind] : c.accounts) ids[title] = scene.addSource(title, kind).id;
        // The calendar that makes the account the default is called "Home", so that it cannot be
        // taken for an existing "Roster" and reused.
        if (c.defaultAccount) scene.setDefaultCalendar(scene.addCalendar(ids.at(*c.defaultAccount), "Home").id);
        EventKitWriter made(scene, clock, sleeper, {FeedModel::general(), site, {}});
        // Accounts that refused before play no part in the choice.
        std::set<std::string> everyAccount;
        // Each account of the case is marked as refusing, and the choice must still be the same:
        // the set only shortens the list of accounts on offer.
        for (const auto& entry : ids) everyAccount.insert(entry.second);
        made.setAccountsThatRefuse(everyAccount);
        std::optional<std::string> preferred = c.preferred;
        if (preferred && ids.contains(*preferred)) preferred = ids.at(*preferred);
        // The two cases that end at Office go through the whole Exchange wait. It costs no real
        // time, since the sleeper only moves the clock on.
        const NewCalendar result = made.createCalendar("Roster", preferred, [](const std::string&) {});
        EXPECT_EQ(scene.calendar(result.id)->source.title, c.chosen);
        EXPECT_EQ(made.calendarId(), result.id);
    }

    MemoryCalendarStore empty;
    // An Exchange account is used only when it is preferred or the default. As it is neither here,
    // nothing is left to choose.
    empty.addSource("Office", CalendarSourceKind::exchange);
    EventKitWriter made(empty, clock, sleeper, {FeedModel::general(), site, {}});
    try {
        (void)made.createCalendar("Roster");
        ADD_FAILURE() << "no error";
    } catch (const EventKitError& e) {
        EXPECT_STREQ(e.what(), "No calendar account on this device can take a new calendar.");
    }
}

TEST_F(EventKitWriterSetupTest, ReusesAWritableCalendarOfTheTrimmedNameInTheChosenAccount) {
    // Cleared first, so that the roster's id can only come back through the reuse. With no default
    // and no CalDAV account yet, the choice falls on the local account.
    writer->setCalendarId("");
    EXPECT_EQ(create(" \tRoster\t "), (NewCalendar{roster.id, true, true}));
    EXPECT_EQ(writer->calendarId(), roster.id);

    // Read-only, or in another account: a new one, saved under the trimmed name.
    const StoreSource office = store.addSource("Office", CalendarSourceKind::calDAV);
    // "Crew" exists only in the other account, and "Shared" exists in the right account but cannot
    // be written. Neither may be reused, so the local account ends up with two calendars named
    // "Shared".
    store.addCalendar(office.id, "Crew");
    store.addCalendar(local.id, "Shared", false);
    for (const char* name : {"Crew", " Shared "}) {
        SCOPED_TRACE(name);
        const NewCalendar made = create(name, local.id);
        EXPECT_FALSE(made.reused);
        EXPECT_TRUE(made.settled);
        EXPECT_EQ(store.calendar(made.id)->source.id, local.id);
        EXPECT_EQ(store.calendar(made.id)->title, trimmedBlanks(name));
        EXPECT_EQ(writer->calendarId(), made.id);
    }
    EXPECT_THAT(calendarTitlesOf(local.id), ElementsAre("Roster", "Shared", "Crew", "Shared"));
    // A local account needs no confirmation: the calendar counts as settled at once, without a
    // progress text or a pause.
    EXPECT_THAT(progress, IsEmpty());
    EXPECT_THAT(sleeper.pauses, IsEmpty());
}

TEST_F(EventKitWriterSetupTest, AnAccountThatRefusesIsRememberedAndNoLongerOffered) {
    const StoreSource gmail = store.addSource("me@gmail.com", CalendarSourceKind::calDAV, Rule{.refuses = true});
    const StoreSource office = store.addSource("Office", CalendarSourceKind::calDAV, Rule{.refuses = true});
    // Two and not three, as the Gmail account is left out from the start. Creation can still be
    // tried there below, because an account named by its id need not be one on offer.
    ASSERT_EQ(writer->accountsForNewCalendar().size(), 2U);
    for (const StoreSource& account : {gmail, office}) {
        SCOPED_TRACE(account.title);
        try {
            (void)create("New", account.id);
            ADD_FAILURE() << "no error";
        } catch (const EventKitWriter::AccountRefused& e) {
            EXPECT_EQ(e.account(), account.title);
            EXPECT_EQ(e.accountId(), account.id);
            EXPECT_EQ(e.isGoogle(), account.id == gmail.id);
        }
        EXPECT_TRUE(writer->accountsThatRefuse().contains(account.id));
        // A refused creation leaves the writer on the calendar it had before.
        EXPECT_EQ(writer->calendarId(), roster.id);
    }
    EXPECT_THAT(writer->accountsForNewCalendar(), ElementsAre(Account{local.id, "On My Mac"}));
}

// The wait goes in rounds of one progress text, one pause of 2 seconds and one look through a
// fresh store. It ends when the account has replaced the calendar or when the settle time has
// passed; in the second case the saved calendar is used and reported as unsettled.
TEST_F(EventKitWriterSetupTest, WaitsForAnExchangeAccountToSettleTheNewCalendar) {
    struct Case {
        const char* name;
        Rule rule;
        double settleSeconds;
        bool replaced;
        bool settled;
        // The number of rounds, checked three times below: as pauses, as progress texts and as
        // fresh stores.
        std::size_t polls;
        std::vector<std::string> logLines;
    };
    // 90 s in steps of 2 s make 45 rounds. With 3.9 s a second round starts after 2 s, and the
    // wait ends at 4 s: the last pause is not shortened to fit, and the log shows the limit as 3.
    const Case cases[] = {
        {"the account keeps it: the full wait, then the saved calendar, unsettled",
         {},
         90,
         false,
         false,
         45,
         {"Calendar 'Roster': the account did not replace it within 90 s - using it; a later copy is followed by "
          "title."}},
        {"a wait of 0 ends at once",
         {},
         0,
         false,
         false,
         0,
         {"Calendar 'Roster': the account did not replace it within 0 s - using it; a later copy is followed by "
          "title."}},
        {"a fraction is cut for the log",
         {},
         3.9,
         false,
         false,
         2,
         {"Calendar 'Roster': the account did not replace it within 3 s - using it; a later copy is followed by "
          "title."}},
        {"the account replaces it on the third look",
         {.then = Rule::Then::replace, .afterFreshStores = 3},
         90,
         true,
         true,
         3,
         {}},
        {"two copies: the first is used",
         {.then = Rule::Then::replace, .afterFreshStores = 1, .copies = 2},
         90,
         true,
         true,
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCalendarStore scene;
        const StoreSource exchange = scene.addSource("Office", CalendarSourceKind::exchange, c.rule);
        // This makes Exchange the default account and takes the first place in the store's list,
        // so the new calendar, or the first copy that replaces it, is found at index 1.
        scene.setDefaultCalendar(scene.addCalendar(exchange.id, "Calendar").id);
        // The settle time is shared by all writers; the fixture's destructor puts it back to 90
        // for the tests that follow.
        EventKitWriter::setSettleSeconds(c.settleSeconds);
        // The sleeper belongs to the fixture and would otherwise still hold the pauses of the case
        // before.
        sleeper.pauses.clear();
        LogCapture log;
        EventKitWriter made(scene, clock, sleeper, {FeedModel::general(), site, {}});
        std::vector<std::string> texts;
        const NewCalendar result =
            made.createCalendar("Roster", std::nullopt, [&](const std::string& text) { texts.push_back(text); });

        const auto copies = scene.calendars();
        ASSERT_GE(copies.size(), 2U);
        // With two copies this also shows which one is taken: the first stands at index 1, the
        // second behind it.
        EXPECT_EQ(result, (NewCalendar{copies.at(1).id, false, c.settled}));
        EXPECT_EQ(made.calendarId(), result.id);
        EXPECT_EQ(sleeper.pauses, std::vector<double>(c.polls, 2.0));
        EXPECT_EQ(texts.size(), c.polls);
        EXPECT_EQ(scene.freshStoresMade(), c.polls);
        // The replacement line holds the id of the copy, which is known only at run time, so those
        // cases leave logLines empty.
        if (c.replaced) {
            EXPECT_THAT(log.lines(), ElementsAre("Calendar 'Roster': the account replaced it with its own copy - "
                                                 "using that (" + result.id + ")."));
        } else {
            EXPECT_EQ(log.lines(), c.logLines);
        }
    }
}

// Each text is given before its pause, with the time still left: 5, then 3, then 1. The third
// pause brings the wait to 6 seconds, past the limit, so no fourth text follows.
TEST_F(EventKitWriterSetupTest, TheWaitCountsDownInItsProgressTexts) {
    EventKitWriter::setSettleSeconds(5);
    const StoreSource exchange = store.addSource("Office", CalendarSourceKind::exchange);
    (void)create("Roster", exchange.id);
    EXPECT_THAT(progress,
                ElementsAre("Waiting for Office to confirm the new calendar\u2026 up to 5 seconds more. Leave this "
                            "screen open.",
                            "Waiting for Office to confirm the new calendar\u2026 up to 3 seconds more. Leave this "
                            "screen open.",
                            "Waiting for Office to confirm the new calendar\u2026 up to 1 seconds more. Leave this "
                            "screen open."));
    // The remaining time is rounded up, 89.2 to 90, whereas the log line after the wait cuts its
    // fraction off.
    EXPECT_EQ(EventKitWriter::waitingText("Office", 89.2),
              "Waiting for Office to confirm the new calendar\u2026 up to 90 seconds more. Leave this screen open.");
}

// A removal ends the wait with an error instead of running down the time. The message names the
// account, and the writer stays on its earlier calendar.
TEST_F(EventKitWriterSetupTest, AnExchangeAccountThatRemovesTheCalendarFailsTheCreation) {
    const StoreSource exchange =
        store.addSource("Office", CalendarSourceKind::exchange, {.then = Rule::Then::remove, .afterFreshStores = 2});
    LogCapture log;
    try {
        (void)create("Roster", exchange.id);
        ADD_FAILURE() << "no error";
    } catch (const EventKitError& e) {
        EXPECT_STREQ(e.what(),
                     "Office removed the calendar right after it was made. Make it in that account's own app, then "
                     "pick it under 'Or use one you already have'.");
    }
    EXPECT_THAT(log.lines(), ElementsAre("Calendar 'Roster': the account removed it after it was made."));
    EXPECT_EQ(writer->calendarId(), roster.id);
    EXPECT_THAT(calendarTitlesOf(exchange.id), IsEmpty());
}

TEST_F(EventKitWriterSetupTest, ACancelledWaitThrowsAndLeavesTheSavedCalendar) {
    const StoreSource exchange = store.addSource("Office", CalendarSourceKind::exchange);
    // The count starts at 0. The sleeper records the second pause although it is cut short, but no
    // look follows it, so two pauses go with a single fresh store.
    sleeper.cancelAt = 1;  // the second pause is cut short
    EXPECT_THROW((void)create("Roster", exchange.id), PauseCancelled);
    EXPECT_EQ(sleeper.pauses.size(), 2U);
    EXPECT_EQ(store.freshStoresMade(), 1U);
    EXPECT_EQ(writer->calendarId(), roster.id);
    // Nothing is rolled back: the calendar was saved before the wait began and stays in the
    // account, while the writer still points at the roster.
    EXPECT_THAT(calendarTitlesOf(exchange.id), ElementsAre("Roster"));

    // A stop asked for before the wait: no progress text, no pause.
    std::stop_source stop;
    // The stop token is handed over when a writer is made, so this part needs a new writer. That
    // no pause is recorded shows that the token ended the wait, and not the sleeper, which is
    // still set to cancel.
    stop.request_stop();
    writer = make(stop.get_token());
    sleeper.pauses.clear();
    progress.clear();
    EXPECT_THROW((void)create("Crew", exchange.id), PauseCancelled);
    EXPECT_THAT(progress, IsEmpty());
    EXPECT_THAT(sleeper.pauses, IsEmpty());
}

// Through the base interface only a name goes in and only an id comes out. The wait still takes
// place, so the id is that of the copy the account put in place of the saved calendar, and just
// one "Roster" remains beside the default calendar.
TEST_F(EventKitWriterSetupTest, TheWritersOwnCreateTakesTheDefaultAccountSilently) {
    const StoreSource exchange =
        store.addSource("Office", CalendarSourceKind::exchange, {.then = Rule::Then::replace, .afterFreshStores = 1});
    store.setDefaultCalendar(store.addCalendar(exchange.id, "Calendar").id);
    CalendarWriter& asWriter = *writer;
    const std::string id = asWriter.createCalendar("Roster");
    EXPECT_EQ(asWriter.calendarId(), id);
    EXPECT_EQ(store.calendar(id)->source.id, exchange.id);
    EXPECT_EQ(calendarTitlesOf(exchange.id), (std::vector<std::string>{"Calendar", "Roster"}));
}

}  // namespace
}  // namespace zorvimate::test
