/*
 * Runs the account operations of the app model against a fake issuer and a fake calendar service,
 * and judges them by what they leave in the settings, the token store, the log and the notice's
 * throttle file. Signing in, signing out and letting go of a calendar finish through the
 * dispatcher, so the tests run it until idle before they look at the outcome. The table tests run
 * their cases on one fixture, so a round first puts back what the round before it changed, and log
 * counts taken after a loop are totals over its cases.
 */
#include <optional>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/CalendarAccounts.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/notices/HealthMonitor.hpp"

namespace zorvimate::test {
namespace {

class CalendarAccountsTest : public AccountsFixture {
protected:
    CalendarAccountsTest() { startWithFlow(); }

    /// Signs in to Outlook through the browser as `account`; true when it worked.
    bool signInAs(const std::string& account) {
        fake.setAccount(FakeIssuer::microsoft, account);
        browser.signIn = true;
        // Starts as false, so a sign-in whose callback never comes counts as failed. The callback
        // writes to this local by reference, which is why the dispatcher has to be drained before
        // the method returns.
        bool ok = false;
        model->accounts().signIn(Providers::outlook, [&ok](std::exception_ptr error) { ok = !error; });
        dispatcher.runUntilIdle();
        return ok;
    }
};

TEST_F(CalendarAccountsTest, OnlyProvidersWithATokenSourceAndAClientIdAreConfigured) {
    struct Case {
        const char* name;
        const char* entraClientId;
        const char* googleClientId;
        bool outlook;
        bool google;
    };
    const Case cases[] = {
        {"both client ids", accountsClientId, accountsClientId, true, true},
        {"no Google client id", accountsClientId, "", true, false},
        {"no Microsoft client id", "", accountsClientId, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.entraClientId = c.entraClientId;
        product.googleClientId = c.googleClientId;
        // The client ids are already changed at this point, so the model built next starts with
        // the ids of this case. The first round also replaces the model that the fixture's
        // constructor started.
        model.reset();
        startWithFlow();
        EXPECT_EQ(model->accounts().isConfigured(Providers::outlook), c.outlook);
        EXPECT_EQ(model->accounts().isConfigured(Providers::google), c.google);
        // The device calendar has no token source at all.
        EXPECT_FALSE(model->accounts().isConfigured(Providers::device));

        // A sign-in asked for anyway (the status's fix) opens no browser on
        // the provider's error page, and says why.
        for (const auto& [def, configured] :
             {std::pair{Providers::outlook, c.outlook}, std::pair{Providers::google, c.google}}) {
            // With both client ids present this skips both providers. The other two cases each
            // leave one provider to try, for example Google when its id is the empty string.
            if (configured) continue;
            SCOPED_TRACE(def.id);
            browser.opened.clear();
            // The three bracketed texts tell the wrong outcomes apart in a failure message: no
            // callback, a sign-in that went through, and an error of another type. The last one
            // gets a prefix, so an error with the right words but the wrong type still fails the
            // comparison.
            std::string message = "<no answer>";
            model->accounts().signIn(def, [&message](std::exception_ptr error) {
                try {
                    if (error) std::rethrow_exception(error);
                    message = "<signed in>";
                } catch (const SignInRequiredError& e) {
                    message = e.message();
                } catch (const std::exception& e) {
                    message = std::string("<another error> ") + e.what();
                }
            });
            dispatcher.runUntilIdle();
            EXPECT_EQ(message, def.label + " sign-in is not configured in this build yet.");
            EXPECT_TRUE(browser.opened.empty());
        }
    }
}

TEST_F(CalendarAccountsTest, SigningInTakesUpTheCalendarUsedBeforeWithTheSameAccount) {
    struct Case {
        const char* name;
        const char* lastAccount;
        bool calendarExists;
        const char* chosenAlready;
        bool takenUp;
    };
    const Case cases[] = {
        {"same account, other letter case", "ADA@example.test", true, nullptr, true},
        {"another account", "bob@example.test", true, nullptr, false},
        {"the calendar is gone", "ada@example.test", false, nullptr, false},
        {"a calendar is chosen already", "ada@example.test", true, "chosen-id", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round adds a calendar of its own, and the settings below remember its id. For the
        // third case it is deleted again at once, so the remembered id points at nothing.
        const std::string id = fake.addCalendar(FakeService::graph, "Work");
        if (!c.calendarExists) fake.deleteCalendar(FakeService::graph, id);
        (void)settings().mutate([&](SettingsSnapshot& s) {
            // The first case ends with a calendar chosen. Without these erasures the second and
            // third cases would start with that choice and would no longer test the account or the
            // missing calendar.
            s.erase("CalendarId");
            s.erase("CalendarName");
            if (c.chosenAlready) s["CalendarId"] = c.chosenAlready;
            s["OutlookLastCalendarId"] = id;
            s["OutlookLastCalendarName"] = "Work (remembered)";
            s["OutlookLastAccount"] = c.lastAccount;
            s["OutlookSignInRequired"] = "1";
            // Syncing starts switched off, so a "1" after the sign-in can only come from the
            // calendar being taken up.
            s["SyncOutlook"] = "0";
        });
        // The 12-hour throttle of the sign-in notice is stamped now.
        const auto throttle = model->paths().signinToastFile("outlook");
        (void)HealthMonitor(Providers::outlook, model->paths()).signInToastDue(clock.now());
        // Makes sure there is a throttle file to remove. Without this check, the later expectation
        // that it is gone could pass although nothing had ever been written.
        ASSERT_TRUE(std::filesystem::exists(throttle));
        ASSERT_TRUE(signInAs("ada@example.test"));
        EXPECT_EQ(value("OutlookSignInRequired"), "<none>");
        // Signing in starts the throttle over: a sign-in lost again is told at once.
        EXPECT_FALSE(std::filesystem::exists(throttle));
        // Three outcomes are possible: the remembered id when it was taken up, "chosen-id" when a
        // calendar was already chosen, and no value at all for the other account and the deleted
        // calendar.
        EXPECT_EQ(value("CalendarId"), c.takenUp ? id : (c.chosenAlready ? c.chosenAlready : "<none>"));
        EXPECT_EQ(value("SyncOutlook"), c.takenUp ? "1" : "0");
        // The remembered calendar stays for a later sign-in either way.
        EXPECT_EQ(value("OutlookLastCalendarId"), id);
    }
    // All four cases sign in, but only the first one takes its calendar up again, hence four lines
    // of one kind and one of the other. The name in the second line is that of the calendar in the
    // service, 'Work', not the remembered "Work (remembered)".
    EXPECT_EQ(logged("Outlook: signed in as ada@example.test."), 4);
    EXPECT_EQ(logged("Outlook: the calendar used before ('Work') still exists - using it again."), 1);
}

TEST_F(CalendarAccountsTest, ChoosingACalendarSwitchesItsProviderOnAndStartsOver) {
    (void)settings().mutate([](SettingsSnapshot& s) {
        s["SyncGoogle"] = "0";
        s["GoogleCalendarMissing"] = "1";
        s["GoogleDisplaySig"] = "sig";
        s["GoogleFeedHash"] = "hash";
    });
    model->lastFailure.set("Google Calendar could not be updated - see the log");
    // Read after the preparing change and just before the call, so the difference of one checked
    // below belongs to useCalendar alone: its several settings count as a single new version.
    const int version = model->settingsVersion.get();

    model->accounts().useCalendar(Providers::google, "cal-1", "Trips");

    EXPECT_EQ(value("GoogleCalendarId"), "cal-1");
    EXPECT_EQ(value("GoogleCalendarName"), "Trips");
    EXPECT_EQ(value("SyncGoogle"), "1");
    for (const char* key : {"GoogleCalendarMissing", "GoogleDisplaySig", "GoogleFeedHash"}) {
        EXPECT_EQ(value(key), "<none>") << key;
    }
    EXPECT_EQ(model->lastFailure.get(), std::nullopt);
    EXPECT_EQ(model->settingsVersion.get(), version + 1);
    ASSERT_EQ(model->listings().knownGoogleCalendars().size(), 1u);
    EXPECT_EQ(model->listings().knownGoogleCalendars()[0].id, "cal-1");
    EXPECT_EQ(logged("Google Calendar: now writing into calendar 'Trips' (id cal-1)."), 1);
}

TEST_F(CalendarAccountsTest, LettingGoAndSigningOutHoldTheSyncFlagAndRefuseWhileASyncRuns) {
    using Operation = std::function<void(AppModel&, std::function<void(std::optional<std::string>)>)>;
    struct Case {
        const char* name;
        Operation operation;
        // The value of the sync switch afterwards: letting go leaves syncing on without a
        // calendar, while signing out turns it off.
        const char* switchAfter;
        bool remembers;
        bool signedOut;
        const char* signInRequiredAfter;
    };
    const Case cases[] = {
        {"let go", [](AppModel& m, auto done) { m.accounts().letGoOfCalendar(Providers::outlook, done); }, "1", false,
         false, "1"},
        {"sign out", [](AppModel& m, auto done) { m.accounts().signOut(Providers::outlook, done); }, "0", true, true,
         "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored anew in each round, because signing out removes the token that the case relies
        // on.
        storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
        const std::string id = fake.addCalendar(FakeService::graph, "Work");
        const auto prepare = [&] {
            (void)settings().mutate([&](SettingsSnapshot& s) {
                s["CalendarId"] = id;
                s["CalendarName"] = "Work";
                s["SyncOutlook"] = "1";
                s["OutlookDisplaySig"] = "sig";
                s["OutlookLastCalendarId"] = "older";
                s["OutlookSignInRequired"] = "1";
            });
        };
        prepare();
        // The whole settings map is kept, so the comparison after the refusal catches a change to
        // any key, not just to those the test names.
        const auto before = settings().all();

        model->syncing.set(true);
        std::optional<std::string> refusal;
        c.operation(*model, [&](std::optional<std::string> text) { refusal = text; });
        // The refusal has to be there before the dispatcher has run: the busy check answers within
        // the call itself.
        EXPECT_EQ(refusal, std::string(CalendarAccounts::busyText));
        EXPECT_EQ(settings().all(), before);
        model->syncing.set(false);

        bool finished = false;
        std::optional<std::string> result;
        c.operation(*model, [&](std::optional<std::string> text) {
            finished = true;
            result = text;
        });
        // The flag is already up when the call returns, before the dispatcher has done any work. A
        // sync asked for in between would therefore find it set.
        EXPECT_TRUE(model->syncing.get());
        dispatcher.runUntilIdle();
        ASSERT_TRUE(finished);
        EXPECT_EQ(result, std::nullopt);
        EXPECT_FALSE(model->syncing.get());
        EXPECT_EQ(value("CalendarId"), "<none>");
        EXPECT_EQ(value("OutlookDisplaySig"), "<none>");
        EXPECT_EQ(value("SyncOutlook"), c.switchAfter);
        // Signing out replaces "older" with the calendar just in use, so that a later sign-in can
        // take it up. Letting go clears the remembered id as well, so the calendar does not come
        // back by itself.
        EXPECT_EQ(value("OutlookLastCalendarId"), c.remembers ? id : "<none>");
        EXPECT_EQ(value("OutlookLastAccount"), c.remembers ? "ada@example.test" : "<none>");
        EXPECT_EQ(KeychainTokenStore(keychain, "outlook").load().has_value(), !c.signedOut);
        EXPECT_EQ(value("OutlookSignInRequired"), c.signInRequiredAfter);
    }
    EXPECT_EQ(logged("Signed out of Outlook: sign-in removed from this computer and Outlook syncing turned off."), 1);
}

// With no current calendar there is nothing to remember, so the older id and name are dropped
// instead of being kept next to the account. The account name is still stored.
TEST_F(CalendarAccountsTest, SigningOutWithNoCalendarChosenForgetsTheOlderOne) {
    storeSignIn(FakeIssuer::google, "ada@example.test", "google");
    (void)settings().mutate([](SettingsSnapshot& s) {
        s["GoogleLastCalendarId"] = "older";
        s["GoogleLastCalendarName"] = "Older";
        s["GoogleFeedHash"] = "hash";
    });
    model->accounts().signOut(Providers::google, [](std::optional<std::string>) {});
    dispatcher.runUntilIdle();
    EXPECT_EQ(value("GoogleLastCalendarId"), "<none>");
    EXPECT_EQ(value("GoogleLastCalendarName"), "<none>");
    EXPECT_EQ(value("GoogleLastAccount"), "ada@example.test");
    EXPECT_EQ(value("GoogleFeedHash"), "<none>");
}

}  // namespace
}  // namespace zorvimate::test
