/*
 * Checks the texts, button states and calls of the presenter behind the calendar setup section,
 * without a window, a keyring or a network. Each test fills a scripted set of actions with sign-in
 * state and settings, calls the presenter as a click would, and looks at what was asked for. The
 * action keeps the presenter's callback, so the test can check the waiting state first and then
 * give the answer by calling that callback. The presenter reads sign-in state and settings through
 * the same object, so a test changes them there before it gives an answer that depends on them.
 */
#include "app/settings/CalendarSetupPresenter.hpp"

#include <gtest/gtest.h>

#include "core/accounts/OAuth.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/Errors.hpp"

namespace zorvimate {
namespace {

// The app model as the section sees it; every asynchronous answer waits until
// the test gives it, so the states in between can be checked.
struct ScriptedActions final : CalendarSetupActions {
    // Calling signIn or signOut here does not change this flag. A test that plays a sign-in that
    // worked sets it itself, before it gives the answer.
    bool signedIn = false;
    bool configured = true;
    std::string accountName = "ada@example.com";
    SettingsSnapshot snapshot;
    std::size_t history = 0;
    // Holds one line per logged action, in order, with its arguments in the text, so a single
    // comparison checks both the action and what it was given. Clearing a calendar request is not
    // logged here; it sets requestCleared instead.
    std::vector<std::string> calls;
    bool requestCleared = false;

    // Each pending callback is empty until the presenter starts its action, so testing it as a
    // bool tells whether the action was asked for. Calling an empty one throws
    // std::bad_function_call, which fails a test whose action never started. A null exception_ptr
    // stands for success.
    std::function<void(std::exception_ptr)> pendingSignIn;
    std::function<void(std::optional<std::string>)> pendingSignOut;
    std::function<void(std::vector<OutlookCalendarRow>, std::exception_ptr)> pendingOutlook;
    // This answer has no place for an error, unlike the Outlook one, so a Google listing that
    // fails can only look like an empty list.
    std::function<void(std::vector<GoogleCalendarRow>)> pendingGoogle;
    std::function<void(std::optional<std::string>)> pendingLetGo;
    std::function<void(int, int)> progress;
    std::function<void(std::optional<std::string>, std::exception_ptr)> pendingCreate;

    bool isSignedIn(const ProviderDef&) const override { return signedIn; }
    bool isConfigured(const ProviderDef&) const override { return configured; }
    // The name is given only while signedIn is set, so a row that shows it must have seen the
    // sign-in as well.
    std::string account(const ProviderDef&) const override { return signedIn ? accountName : ""; }
    std::optional<KeyringUnavailable> unreadable;
    std::function<void(bool)> pendingUnlock;
    std::optional<KeyringUnavailable> signInUnreadable(const ProviderDef&) const override { return unreadable; }
    /// The keyring's first reading has come back.
    bool known = true;
    bool keyringKnown() const override { return known; }
    void unlockKeyring(std::function<void(bool)> done) override {
        calls.push_back("unlock");
        pendingUnlock = std::move(done);
    }
    SettingsSnapshot settings() const override { return snapshot; }
    void signIn(const ProviderDef& p, std::function<void(std::exception_ptr)> done) override {
        calls.push_back("signIn " + p.id);
        pendingSignIn = std::move(done);
    }
    void signOut(const ProviderDef& p, std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("signOut " + p.id);
        pendingSignOut = std::move(done);
    }
    void outlookCalendars(std::function<void(std::vector<OutlookCalendarRow>, std::exception_ptr)> done) override {
        calls.push_back("list outlook");
        pendingOutlook = std::move(done);
    }
    void googleCalendars(std::function<void(std::vector<GoogleCalendarRow>)> done) override {
        calls.push_back("list google");
        pendingGoogle = std::move(done);
    }
    void useCalendar(const ProviderDef& p, const std::string& id, const std::string& name) override {
        calls.push_back("use " + p.id + " " + id + " " + name);
    }
    void forgetGoogleCalendar(const std::string& id) override { calls.push_back("forget " + id); }
    void letGoOfCalendar(const ProviderDef& p, std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("letGo " + p.id);
        pendingLetGo = std::move(done);
    }
    std::size_t historyOnlyCount() override { return history; }
    void createSyncCalendar(const ProviderDef& p, const std::string& name, bool includeHistory,
                            std::function<void(int, int)> onProgress,
                            std::function<void(std::optional<std::string>, std::exception_ptr)> done) override {
        // The brackets make stray blanks around the name visible: a name passed on untrimmed would
        // read "[  My shifts ]" and fail the comparison.
        calls.push_back("create " + p.id + " [" + name + "] " + (includeHistory ? "with" : "without") + " history");
        progress = std::move(onProgress);
        pendingCreate = std::move(done);
    }
    void clearCalendarRequest() override { requestCleared = true; }
};

// Reads both rows from a fresh presenter with no action under way, so each expected row follows
// from the sign-in state, the build's configuration and the settings alone.
TEST(CalendarSetupPresenterTest, RowsPerSignInAndCalendarState) {
    struct Case {
        const char* name;
        ProviderDef provider;
        bool signedIn;
        bool configured;
        SettingsSnapshot settings;
        AccountRow account;
        CalendarRow calendar;
    };
    // Outlook keeps its calendar's name under the plain key "CalendarName", while Google uses
    // "GoogleCalendarName". These settings therefore mean a calendar in use only to an Outlook
    // presenter.
    const SettingsSnapshot inUse{{"SyncOutlook", "1"}, {"CalendarName", "Zorvimate"}};
    // Shared by the cases where nothing asks for a new sign-in. The address has to match
    // accountName in ScriptedActions, and the last two values are signInAgain and
    // signInAgainEnabled.
    const AccountRow signedIn{"Signed in as ada@example.com", false, "Sign out", true, true, false, false};
    // A calendar counts as in use when its provider's switch is "1", its name is set and it is not
    // flagged missing. With SyncOutlook "1" and the name "Zorvimate" the row reads "Calendar:
    // Zorvimate"; setting the switch to "0" or adding OutlookCalendarMissing turns it into "No
    // calendar in use". The row's button depends on the sign-in instead, so a signed-out user
    // still sees the calendar's name beside a disabled "Change…".
    const Case cases[] = {
        {"signed in, calendar in use", Providers::outlook, true, true, inUse, signedIn,
         {"Calendar: Zorvimate", true, "Change\u2026", true}},
        {"signed out", Providers::outlook, false, true, inUse,
         {"Not signed in", true, "Sign in\u2026", true, false, false, false},
         {"Calendar: Zorvimate", true, "Change\u2026", false}},
        {"not configured in this build", Providers::google, false, false, {},
         {"Google Calendar sign-in is not configured in this build yet.", true, "Sign in\u2026", false, false, false,
          false},
         {"No calendar in use", false, "Choose\u2026", false}},
        {"switched off keeps the name but is not in use", Providers::outlook, true, true,
         {{"SyncOutlook", "0"}, {"CalendarName", "Zorvimate"}}, signedIn,
         {"No calendar in use", false, "Choose\u2026", true}},
        {"flagged missing", Providers::outlook, true, true,
         {{"SyncOutlook", "1"}, {"CalendarName", "Zorvimate"}, {"OutlookCalendarMissing", "1"}}, signedIn,
         {"No calendar in use", false, "Choose\u2026", true}},
        {"switched on without a name", Providers::google, true, true, {{"SyncGoogle", "1"}}, signedIn,
         {"No calendar in use", false, "Choose\u2026", true}},
        {"google in use reads its own name", Providers::google, true, true,
         {{"SyncGoogle", "1"}, {"GoogleCalendarName", "Shifts"}, {"CalendarName", "Other"}}, signedIn,
         {"Calendar: Shifts", true, "Change\u2026", true}},
        // A refused refresh leaves the old sign-in stored: the row offers a
        // new one beside "Sign out", as the alert and the status ask.
        {"sign-in required", Providers::outlook, true, true, {{"OutlookSignInRequired", "1"}},
         {"Signed in as ada@example.com", false, "Sign out", true, true, true, true},
         {"No calendar in use", false, "Choose\u2026", true}},
        {"another provider's sign-in required", Providers::google, true, true, {{"OutlookSignInRequired", "1"}},
         signedIn, {"No calendar in use", false, "Choose\u2026", true}},
        {"sign-in required in a build without the client id", Providers::outlook, true, false,
         {{"OutlookSignInRequired", "1"}},
         {"Signed in as ada@example.com", false, "Sign out", true, true, true, false},
         {"No calendar in use", false, "Choose\u2026", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedActions actions;
        actions.signedIn = c.signedIn;
        actions.configured = c.configured;
        actions.snapshot = c.settings;
        CalendarSetupPresenter section(c.provider, actions);
        EXPECT_EQ(section.accountRow(), c.account);
        EXPECT_EQ(section.calendarRow(), c.calendar);
    }
}

// Runs one sign-in per kind of error and checks the waiting state before the answer as well as the
// wording after it.
TEST(CalendarSetupPresenterTest, SignInFailuresAreWordedByKind) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* message;
    };
    // The code comes first and the detail is added only when there is one: "invalid_grant" with
    // "expired" gives "Sign-in failed: invalid_grant: expired", while "access_denied" with an
    // empty detail ends after the code. The code "cancelled" is the exception and gives no
    // message, because the user closed the window on purpose.
    const Case cases[] = {
        {"sign-in required shows its own text",
         std::make_exception_ptr(SignInRequiredError("outlook", "Outlook wants you to sign in again.")),
         "Outlook wants you to sign in again."},
        {"closing the sign-in window shows nothing", std::make_exception_ptr(OAuthError("cancelled", "")), ""},
        {"an OAuth code", std::make_exception_ptr(OAuthError("access_denied", "")), "Sign-in failed: access_denied"},
        {"an OAuth code with detail", std::make_exception_ptr(OAuthError("invalid_grant", "expired")),
         "Sign-in failed: invalid_grant: expired"},
        {"anything else", std::make_exception_ptr(ZorvimateError("the network is down")),
         "Sign-in failed: the network is down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedActions actions;
        CalendarSetupPresenter section(Providers::outlook, actions);
        section.signIn();
        EXPECT_TRUE(section.busy());
        EXPECT_EQ(section.signingInText(), "Signing in to Outlook\u2026");
        actions.pendingSignIn(c.error);
        EXPECT_EQ(section.message(), c.message);
        EXPECT_FALSE(section.busy());
        EXPECT_EQ(section.signingInText(), "");
        // The value must be 1 after a failed or closed sign-in too, not just after one that
        // worked.
        EXPECT_EQ(section.refresh(), 1);
        EXPECT_FALSE(section.showPicker());  // a sign-in from the button never opens the picker
    }
}

TEST(CalendarSetupPresenterTest, SignInAgainBesideSignOutRunsTheSignIn) {
    ScriptedActions actions;
    actions.signedIn = true;
    actions.snapshot = {{"OutlookSignInRequired", "1"}};
    CalendarSetupPresenter section(Providers::outlook, actions);
    // An assertion rather than an expectation, because the rest of the test means nothing if the
    // row does not offer the second button.
    ASSERT_TRUE(section.accountRow().signInAgain);
    section.signIn();
    // Comparing the whole list also shows that the old sign-in was not signed out first.
    EXPECT_EQ(actions.calls, std::vector<std::string>{"signIn outlook"});
    // While it runs, neither button can start another action.
    EXPECT_FALSE(section.accountRow().signInAgainEnabled);
    EXPECT_FALSE(section.accountRow().enabled);
    EXPECT_EQ(section.signingInText(), "Signing in to Outlook\u2026");
    // The settings have to change before the answer is given, since the scripted sign-in does not
    // touch them and the row is read from them afterwards.
    actions.snapshot.clear();  // a sign-in that worked takes the flag away
    actions.pendingSignIn(nullptr);
    EXPECT_FALSE(section.accountRow().signInAgain);
    EXPECT_EQ(section.message(), "");
    EXPECT_FALSE(section.showPicker());
}

// Before the keyring's first reading nobody is known to be signed in or not:
// the row says it reads the keyring, and neither its buttons nor a calendar
// request start a sign-in or a sign-out that would replace what is stored.
TEST(CalendarSetupPresenterTest, BeforeTheFirstReadingTheRowOffersNoSignInAndNoSignOut) {
    ScriptedActions actions;
    // signedIn is still false here, so a row that looked at it without asking keyringKnown first
    // would wrongly read "Not signed in".
    actions.known = false;
    actions.snapshot = {{"SyncOutlook", "1"}, {"CalendarName", "Zorvimate"}};
    CalendarSetupPresenter section(Providers::outlook, actions);
    EXPECT_EQ(section.accountRow(), (AccountRow{"Reading the keyring\u2026", true, "", false, false, false, false}));
    // The calendar's name comes from the settings and can be shown without the keyring; only the
    // button has to wait.
    EXPECT_EQ(section.calendarRow(), (CalendarRow{"Calendar: Zorvimate", true, "Change\u2026", false}));
    // Tries the three ways into a sign-in or sign-out. The calendar request would otherwise start
    // a sign-in, because signedIn is false at this point.
    section.signIn();
    section.signOut();
    section.calendarRequestChanged(std::string("outlook"));
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_FALSE(section.busy());

    // The same presenter is used on, and nothing tells it about the change: the rows are worked
    // out anew when they are read.
    actions.known = true;
    actions.signedIn = true;
    EXPECT_EQ(section.accountRow().button, "Sign out");
    EXPECT_TRUE(section.calendarRow().enabled);
}

TEST(CalendarSetupPresenterTest, SignOutShowsTheReturnedText) {
    ScriptedActions actions;
    actions.signedIn = true;
    CalendarSetupPresenter section(Providers::google, actions);
    section.signOut();
    // The button stays disabled until the answer comes, so a second sign-out cannot start on top
    // of the first.
    EXPECT_FALSE(section.accountRow().enabled);
    // The text is a refusal, and it is shown word for word with no prefix. signedIn stays true to
    // match.
    actions.pendingSignOut("A sync is running right now - try again in a moment.");
    EXPECT_EQ(section.message(), "A sync is running right now - try again in a moment.");
    EXPECT_FALSE(section.busy());
}

TEST(CalendarSetupPresenterTest, ListingsOpenThePickerWithTheProductName) {
    ScriptedActions actions;
    actions.signedIn = true;
    CalendarSetupPresenter outlook(Providers::outlook, actions);
    // A name that differs from the product's shows which listing replaces it: the failed one must
    // leave it alone, and the one that works sets it to "Zorvimate".
    outlook.setNewName("typed before");
    outlook.loadCalendars();
    actions.pendingOutlook({}, std::make_exception_ptr(OAuthError("throttled", "try later")));
    EXPECT_EQ(outlook.message(), "Could not list your calendars: throttled: try later");
    EXPECT_FALSE(outlook.showPicker());
    EXPECT_EQ(outlook.newName(), "typed before");

    outlook.loadCalendars();
    // Checked before the second answer is given, so it is the start of the new listing that clears
    // the old error, not its success.
    EXPECT_EQ(outlook.message(), "");
    actions.pendingOutlook({{"a", "Calendar", true, false}}, nullptr);
    EXPECT_TRUE(outlook.showPicker());
    EXPECT_EQ(outlook.newName(), "Zorvimate");

    CalendarSetupPresenter google(Providers::google, actions);
    google.loadCalendars();
    actions.pendingGoogle({});  // an account that cannot be reached lists nothing
    EXPECT_TRUE(google.showPicker());
    EXPECT_EQ(google.picker().intro,
              "Google's permissions let Zorvimate use only calendars it creates itself, so a new one is made for your "
              "schedule.");
}

// Follows a request to choose a calendar through its steps: it is ignored unless it names this
// provider, then cleared, then a sign-in runs if one is needed, and then the calendars are listed
// if the user still has to pick one.
TEST(CalendarSetupPresenterTest, CalendarRequests) {
    struct Case {
        const char* name;
        std::optional<std::string> request;
        bool signedIn;
        SettingsSnapshot settings;
        bool signInFirst;
        bool signInSucceeds;
        bool cleared;
        bool lists;
    };
    // In the last case the sign-in is closed, yet the listing follows, because the old sign-in is
    // still stored and no CalendarId is set. In the case where the user is signed out and closes
    // the window, nothing is stored and the request stops there.
    const Case cases[] = {
        {"another provider's request is left alone", "google", true, {}, false, false, false, false},
        {"no request", std::nullopt, true, {}, false, false, false, false},
        {"signed in with a good calendar: nothing opens", "outlook", true, {{"CalendarId", "c1"}}, false, false, true,
         false},
        {"calendar flagged missing opens the picker", "outlook", true,
         {{"CalendarId", "c1"}, {"OutlookCalendarMissing", "1"}}, false, false, true, true},
        {"no calendar id opens the picker", "outlook", true, {}, false, false, true, true},
        {"signed out: signs in, then lists", "outlook", false, {}, true, true, true, true},
        {"signed out and the sign-in is closed: stops", "outlook", false, {}, true, false, true, false},
        {"flagged for sign-in with an old sign-in: signs in first", "outlook", true,
         {{"OutlookSignInRequired", "1"}}, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedActions actions;
        actions.signedIn = c.signedIn;
        actions.snapshot = c.settings;
        CalendarSetupPresenter section(Providers::outlook, actions);
        section.calendarRequestChanged(c.request);
        // Checked before any sign-in is answered: the request is taken off at once, even if the
        // sign-in it starts is later closed.
        EXPECT_EQ(actions.requestCleared, c.cleared);
        EXPECT_EQ(static_cast<bool>(actions.pendingSignIn), c.signInFirst);
        if (c.signInFirst) {
            // Has to come before the callback runs, because the presenter goes on to the listing
            // inside that callback and looks at the sign-in state there.
            if (c.signInSucceeds) actions.signedIn = true;
            actions.pendingSignIn(c.signInSucceeds ? nullptr : std::make_exception_ptr(OAuthError("cancelled", "")));
        }
        // The listing is not answered here, so this checks that the calendars were asked for, not
        // that the picker opened.
        EXPECT_EQ(static_cast<bool>(actions.pendingOutlook), c.lists);
    }
}

TEST(CalendarSetupPresenterTest, OutlookPickerListsOnlyOurCalendars) {
    ScriptedActions actions;
    actions.signedIn = true;
    // Only the id is set, without the sync switch or a name. That is enough for the picker to mark
    // an entry as in use, although the calendar row needs the other two.
    actions.snapshot = {{"CalendarId", "ours-2"}};
    CalendarSetupPresenter section(Providers::outlook, actions);
    section.loadCalendars();
    // The last value of each row tells whether the app made the calendar. "Calendar" has false
    // there and is dropped, which leaves two entries out of three.
    actions.pendingOutlook({{"default", "Calendar", true, false}, {"ours-1", "Zorvimate", false, true},
                            {"ours-2", "Zorvimate 2", false, true}},
                           nullptr);
    const PickerView view = section.picker();
    EXPECT_EQ(view.headline, "Where should your schedule be written in Outlook?");
    // Has to be an assertion: with fewer entries, the index reads below would run past the end of
    // the vector.
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[0], (PickerEntry{"ours-1", "Zorvimate", "made by Zorvimate", false, true, false, false}));
    EXPECT_EQ(view.entries[1], (PickerEntry{"ours-2", "Zorvimate 2", "in use now", true, false, false, false}));
    EXPECT_TRUE(view.showList);
    EXPECT_EQ(view.googleHint, "");

    // Only the id is passed in. The name in the logged call is looked up among the listed
    // calendars, so the list must have been answered first.
    section.use("ours-1");
    EXPECT_EQ(actions.calls.back(), "use outlook ours-1 Zorvimate");
    EXPECT_FALSE(section.showPicker());
    EXPECT_EQ(section.refresh(), 1);
}

TEST(CalendarSetupPresenterTest, OutlookPickerWithoutOurCalendars) {
    ScriptedActions actions;
    CalendarSetupPresenter section(Providers::outlook, actions);
    // signedIn is false in this test and the listing still goes out: loadCalendars leaves the
    // sign-in check to its callers.
    section.loadCalendars();
    actions.pendingOutlook({{"default", "Calendar", true, false}}, nullptr);
    const PickerView view = section.picker();
    EXPECT_FALSE(view.showList);
    EXPECT_EQ(view.intro,
              "No calendar made by Zorvimate yet - make one below. Your own calendars are never used: the schedule "
              "always lives in a calendar of its own.");
}

TEST(CalendarSetupPresenterTest, HistorySwitchWording) {
    struct Case {
        std::size_t count;
        const char* label;
        const char* note;
    };
    // With no kept events both texts are empty. One event needs its own wording, "1 past event"
    // and "gets it", while 42 takes the plural in the label and the note.
    const Case cases[] = {
        {0, "", ""},
        {1, "Also put back my history (1 past event)",
         "Zorvimate has kept a past event that your feed no longer sends. On: the new calendar gets it as well as "
         "your current schedule. Off: current schedule only."},
        {42, "Also put back my history (42 past events)",
         "Zorvimate has kept past events that your feed no longer sends. On: the new calendar gets them as well as "
         "your current schedule. Off: current schedule only."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ScriptedActions actions;
        actions.history = c.count;
        CalendarSetupPresenter section(Providers::google, actions);
        // Read without a listing, since the history texts depend on the count alone and not on the
        // calendars found.
        const PickerView view = section.picker();
        EXPECT_EQ(view.historyLabel, c.label);
        EXPECT_EQ(view.historyNote, c.note);
    }
}

TEST(CalendarSetupPresenterTest, GoogleForgetNotInUseAndInUse) {
    ScriptedActions actions;
    actions.signedIn = true;
    CalendarSetupPresenter section(Providers::google, actions);
    section.loadCalendars();
    // Google's rows carry their own in-use mark as the last value, so no calendar id has to be set
    // for g1 to show as "in use now".
    actions.pendingGoogle({{"g1", "Zorvimate", true}, {"g2", "Old", false}});
    PickerView view = section.picker();
    EXPECT_EQ(view.entries[0], (PickerEntry{"g1", "Zorvimate", "in use now", true, false, true, true}));
    EXPECT_FALSE(view.forgetNote.empty());

    section.forget("g2");  // not in use: gone at once, no spinner, message untouched
    EXPECT_EQ(actions.calls.back(), "forget g2");
    EXPECT_FALSE(section.busy());
    EXPECT_EQ(section.picker().entries.size(), 1u);

    // Letting go of the calendar in use is answered later, unlike forgetting an unused one. Until
    // then the sheet can be neither cancelled nor used to forget anything else, and forgetEnabled,
    // true for g1 above, is now false.
    section.forget("g1");  // in use: lets go of the calendar with the spinner showing
    EXPECT_EQ(actions.calls.back(), "letGo google");
    view = section.picker();
    EXPECT_TRUE(view.showProgress);
    EXPECT_TRUE(view.indeterminate);
    EXPECT_FALSE(view.cancelEnabled);
    EXPECT_FALSE(view.entries[0].forgetEnabled);
    EXPECT_TRUE(view.entries[0].useEnabled == false);
    actions.pendingLetGo("A sync is running right now - try again in a moment.");
    EXPECT_EQ(section.message(), "A sync is running right now - try again in a moment.");
    EXPECT_TRUE(section.picker().entries.empty());  // removed even when refused
    EXPECT_TRUE(section.showPicker());
}

TEST(CalendarSetupPresenterTest, CreateWithHistoryShowsProgressThenCloses) {
    ScriptedActions actions;
    actions.history = 3;
    CalendarSetupPresenter section(Providers::google, actions);
    section.loadCalendars();
    actions.pendingGoogle({});

    // Replaces the name the listing filled in. Spaces and tabs are trimmed before the check, so
    // this counts as blank.
    section.setNewName(" \t ");
    EXPECT_FALSE(section.picker().createEnabled);
    section.create();  // Return with a blank name does nothing
    EXPECT_FALSE(section.busy());

    section.setNewName("  My shifts\t");
    EXPECT_TRUE(section.picker().createEnabled);
    section.create();
    // "  My shifts\t" arrives trimmed at both ends with its inner space kept. The test never sets
    // the history switch, so "with" also shows that it starts switched on.
    EXPECT_EQ(actions.calls.back(), "create google [My shifts] with history");
    PickerView view = section.picker();
    EXPECT_TRUE(view.showProgress);
    EXPECT_EQ(view.progressText, "Creating the calendar\u2026");
    EXPECT_FALSE(view.createEnabled);
    EXPECT_FALSE(view.cancelEnabled);
    section.cancel();  // Escape while creating does nothing
    EXPECT_TRUE(section.showPicker());

    // Each report replaces the one before and is not added to it: after (0, 3) and (2, 3) the text
    // reads "2 of 3". The first report also ends the indeterminate state.
    actions.progress(0, 3);
    actions.progress(2, 3);
    view = section.picker();
    EXPECT_FALSE(view.indeterminate);
    EXPECT_EQ(view.progressText, "Putting back your history: 2 of 3");
    EXPECT_EQ(view.progressDone, 2);
    EXPECT_EQ(view.progressTotal, 3);

    actions.pendingCreate("Put back 3 past events.", nullptr);
    EXPECT_FALSE(section.showPicker());
    EXPECT_EQ(section.message(), "Put back 3 past events.");
    EXPECT_FALSE(section.busy());
    // The counts go back to zero, so the next creation does not start with the old progress.
    EXPECT_EQ(section.picker().progressTotal, 0);
    EXPECT_EQ(section.refresh(), 1);
}

TEST(CalendarSetupPresenterTest, AFailedCreateKeepsTheSheetAndTheName) {
    ScriptedActions actions;
    CalendarSetupPresenter section(Providers::outlook, actions);
    section.loadCalendars();
    // An empty list without an error is still a successful listing and opens the sheet, where a
    // new calendar can be made.
    actions.pendingOutlook({}, nullptr);
    section.setIncludeHistory(false);
    // Set after the listing is answered, because a listing that works overwrites the name with the
    // product's.
    section.setNewName("Roster");
    section.create();
    EXPECT_EQ(actions.calls.back(), "create outlook [Roster] without history");
    actions.pendingCreate(std::nullopt, std::make_exception_ptr(ZorvimateError("the calendar service said no")));
    EXPECT_TRUE(section.showPicker());
    EXPECT_EQ(section.newName(), "Roster");
    EXPECT_EQ(section.message(), "Could not create the calendar: the calendar service said no");
    // Works again because the failure ended the busy state; while the creation was running, cancel
    // would have been ignored.
    section.cancel();
    EXPECT_FALSE(section.showPicker());
}

}  // namespace
}  // namespace zorvimate
