// Start-up, the status with its fixes, the one-shot window requests and the
// terms gate.
#include <gtest/gtest.h>

#include "AppFixture.hpp"
#include "app/Terms.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/base/Build.hpp"

namespace zorvimate::test {
namespace {

// Brings the application model up with different settings, credentials and terms, then reads the
// outcome from its observable values, the log, the recorded questions and the files on disk.
// Background work and time move when a test drains or advances the dispatcher, so a status that
// depends on the keyring is read after that step. Tokens are saved through the model and therefore
// come after start(). Tables that start the model once per row drop the old one first, so state
// carries over through what was stored outside it. The terms text functions are checked without a
// model.
class StartUpTest : public AppFixture {};

TEST_F(StartUpTest, FirstStartLogsTheStartLineAndShowsNothingSetUp) {
    start();
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    // The start line has to be the very first log entry, so nothing may be logged ahead of it
    // during start-up.
    EXPECT_EQ(lines.front(), "Zorvimate for Linux started (v1.2 build 7). Data folder: " + dir.path().string());
    EXPECT_EQ(Build::tag(), "v1.2 build 7");
    // Nothing is known of the feed until the keyring has been read.
    EXPECT_EQ(model->feedSummary.get(), "Reading the keyring\u2026");
    dispatcher.runUntilIdle();
    EXPECT_EQ(model->feedSummary.get(), "Not set up yet");
    EXPECT_EQ(model->syncSummary.get(), "Not synced yet");
    EXPECT_EQ(model->updateNote.get(), "");
    // A first start has no earlier version to compare with, so neither the note nor its log line
    // may appear.
    EXPECT_EQ(logged("updated from"), 0);
    ASSERT_EQ(model->tokens().size(), 2u);
    EXPECT_TRUE(model->tokens().contains("outlook"));
    EXPECT_TRUE(model->tokens().contains("google"));
}

TEST_F(StartUpTest, AMissingVersionKeyReadsAsAQuestionMark) {
    // The build information is changed before start(), which writes the line under test. A missing
    // version becomes "v?" while the build number 7 is still shown.
    build = BuildInfo{std::nullopt, "7"};
    start();
    // The 39 characters end at the 7, just before the closing bracket, so the data folder that
    // follows in the line plays no part in the comparison.
    EXPECT_EQ(logLines().front().substr(0, 39), "Zorvimate for Linux started (v? build 7");
}

// The rows are one sequence of starts on the same data folder, not separate cases. The third row
// gets its note because the second ran as 1.2, and the fourth gets none because the third already
// ran as 1.3; reordering them changes the expected notes.
TEST_F(StartUpTest, TheVersionNoteComesOnceAfterAVersionChange) {
    struct Case {
        std::string version;
        std::string note;
    };
    const Case cases[] = {
        {"1.2", ""},                                                  // first start
        {"1.2", ""},                                                  // same version again
        {"1.3", "updated from v1.2 (7) - see Help, What's new"},      // updated
        {"1.3", ""},                                                  // and only once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The old model goes before the next start, so the previous version can come from stored
        // state but not from memory.
        model.reset();
        build.shortVersion = c.version;
        start();
        EXPECT_EQ(model->updateNote.get(), c.note);
        if (!c.note.empty()) {
            EXPECT_EQ(logged("Zorvimate " + c.note + "."), 1);
        }
    }
}

TEST_F(StartUpTest, UnreadableStateFilesAreNamedOnceAndKept) {
    // The three files must exist before start(), and the folder before the files, since an
    // ofstream does not create missing folders.
    std::filesystem::create_directories(dir.path());
    std::ofstream(dir.path() / "settings.json") << "{not json";
    std::ofstream(dir.path() / "last_pass.txt") << "yesterday-ish";
    std::ofstream(dir.path() / "health.json") << "[[[";
    start();
    EXPECT_EQ(logged("The settings file " + (dir.path() / "settings.json").string()), 1);
    EXPECT_EQ(logged("The stamp file " + (dir.path() / "last_pass.txt").string()), 1);
    EXPECT_EQ(logged("The health file " + (dir.path() / "health.json").string()), 1);
    // The settings file is read back byte for byte: a start that replaced unreadable settings with
    // defaults would lose what the person could still repair by hand.
    std::ifstream in(dir.path() / "settings.json");
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "{not json");
}

class StatusTest : public AppFixture {
protected:
    // Saves a token set straight into the provider's store, without a sign-in flow. It needs a
    // model, so call it after start(); the expiry lies one hour ahead on the test clock, so the
    // access token counts as current.
    void signIn(const std::string& provider) {
        TokenSet set;
        set.accessToken = "a";
        set.refreshToken = "r";
        set.expiresAt = clock.now() + std::chrono::hours(1);
        model->tokens(provider).store().save(set);
    }
};

// Rows set up several problems at once to pin their order. With neither calendar signed in the
// status names Outlook, and Google is named once Outlook has a token; missing terms win even
// though the credential and both calendars are absent too.
TEST_F(StatusTest, TheFirstRuleThatMatchesDecides) {
    struct Case {
        std::string name;
        bool terms;
        bool credential;
        SettingsSnapshot settings;
        std::vector<std::string> signedIn;
        std::string text;
        std::optional<Fix> fix;
        bool settingUp;
    };
    const SettingsSnapshot both{{"SyncOutlook", "1"}, {"SyncGoogle", "1"}, {"CalendarId", "o1"},
                                {"GoogleCalendarId", "g1"}};
    // The snapshot is taken by value, so a call returns a changed copy and leaves the shared one
    // alone. Calls can be nested to change two keys, as the row with the calendar named Crew does.
    auto with = [](SettingsSnapshot s, const std::string& key, const std::string& value) {
        s[key] = value;
        return s;
    };
    const std::vector<Case> cases = {
        {"terms win over everything", false, false, {}, {}, "Agree to the Terms of Service to start", Fix::terms(),
         false},
        {"no credential", true, false, {}, {}, "Your calendar feed is not set up yet", Fix::feed(), true},
        {"password rejected", true, true, {{"CredentialsBad", "1"}}, {}, "Paused - feed password rejected",
         Fix::feed(), true},
        {"both calendars off", true, true, {}, {}, "No calendar is switched on", Fix::calendar(""), true},
        {"google not signed in", true, true, both, {"outlook"}, "You need to sign in to Google Calendar again",
         Fix::signIn("google"), true},
        {"outlook first", true, true, both, {}, "You need to sign in to Outlook again", Fix::signIn("outlook"),
         true},
        {"missing without a name", true, true, with(both, "OutlookCalendarMissing", "1"), {"outlook", "google"},
         "Your Outlook calendar no longer exists", Fix::calendar("outlook"), true},
        {"missing with a name", true, true,
         with(with(both, "GoogleCalendarMissing", "1"), "GoogleCalendarName", "Crew"), {"outlook", "google"},
         "Your Google calendar 'Crew' no longer exists", Fix::calendar("google"), true},
        {"an id of spaces is no choice", true, true, with(both, "CalendarId", " \t "), {"outlook", "google"},
         "No Outlook calendar chosen yet", Fix::calendar("outlook"), true},
        {"all fine", true, true, both, {"outlook", "google"}, "Not synced yet", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows must not inherit from each other: the model, the credential, both tokens and the
        // settings file are removed first. The row then writes just its own keys, so a leftover
        // such as CredentialsBad would otherwise decide the next row's status.
        model.reset();
        KeychainCredentialStore(keychain).deleteCredential();
        KeychainTokenStore(keychain, "outlook").clear();
        KeychainTokenStore(keychain, "google").clear();
        std::filesystem::remove(dir.path() / "settings.json");
        withTerms(c.terms);
        if (!c.terms) options.resourceDirs = {resources.path()};
        (void)settings().mutate([&](SettingsSnapshot& s) {
            for (const auto& [k, v] : c.settings) s[k] = v;
        });
        if (c.credential) storeCredential();
        start();
        // The tokens arrive after start(), so the model has to be refreshed and the dispatcher
        // drained before the status can reflect them.
        for (const auto& p : c.signedIn) signIn(p);
        model->refresh();
        dispatcher.runUntilIdle();  // the keyring is read on the worker
        const SyncStatus status = model->status.get();
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.fix, c.fix);
        // In this table a problem and a fix go together. That is no general rule: a failed sync is
        // a problem without a fix, as the next test shows.
        EXPECT_EQ(status.problem, c.fix.has_value());
        EXPECT_EQ(status.settingUp, c.settingUp);
    }
}

TEST_F(StatusTest, AFailureShowsWithoutAFixAndALastSyncEndsSettingUp) {
    withTerms(true);
    storeCredential();
    (void)settings().mutate([](SettingsSnapshot& s) {
        s["SyncOutlook"] = "1";
        s["CalendarId"] = "o1";
    });
    // The terms, the credential, the chosen calendar and the token are all in order, so no rule
    // with a fix matches and the failure text gets to decide the status.
    start();
    signIn("outlook");
    model->lastFailure.set("Outlook could not be updated - see the log");
    model->refresh();
    dispatcher.runUntilIdle();  // the keyring is read on the worker
    EXPECT_TRUE(model->status.get() ==
                (SyncStatus{true, "Outlook could not be updated - see the log", std::nullopt, true}))
        << model->status.get().text;
    // A service's reply keeps its line breaks in the failure; the status
    // line shows it on one line.
    model->lastFailure.set("Could not read your calendar: 503\r\n<html>\n  <body>Busy</body>\u2028</html>\n");
    // The dispatcher is not drained after this call, so refresh() has to bring the status up to
    // date before it returns.
    model->refresh();
    // Each run of line breaks and blanks becomes one space: "503\r\n<html>\n  <body>" turns into
    // "503 <html> <body>", the U+2028 separator counts as a break too, and the final newline
    // leaves no space at the end.
    EXPECT_EQ(model->status.get().text, "Could not read your calendar: 503 <html> <body>Busy</body> </html>");
    // A recorded sync ends the setting-up state although the failure is still in place; the two
    // are independent.
    model->invocation().recordSync(clock.now());
    model->refresh();
    EXPECT_FALSE(model->status.get().settingUp);
    EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
    EXPECT_TRUE(model->syncSummary.get().starts_with("Last sync: "));
    model->lastFailure.set(std::nullopt);
    model->refresh();
    // With the failure gone and nothing to fix, the status line repeats the sync summary and is no
    // longer a problem.
    EXPECT_TRUE(model->status.get() == (SyncStatus{false, model->syncSummary.get(), std::nullopt, false}))
        << model->status.get().text;
}

TEST_F(StatusTest, EachFixHasItsButtonTitle) {
    start();
    struct Case {
        Fix fix;
        bool passwordBad;
        std::string title;
    };
    // An empty or unknown provider falls back to a general title instead of failing. The feed's
    // title also depends on the CredentialsBad setting, which the loop writes for every row so
    // that the earlier row's "1" does not reach the last one.
    const Case cases[] = {
        {Fix::calendar(""), false, "Choose a calendar…"},
        {Fix::calendar("icloud"), false, "Choose a calendar…"},
        {Fix::calendar("google"), false, "Create a new Google calendar…"},
        {Fix::calendar("outlook"), false, "Choose your Outlook calendar…"},
        {Fix::signIn("google"), false, "Sign in to Google Calendar…"},
        {Fix::signIn("nobody"), false, "Sign in to your calendar…"},
        {Fix::terms(), false, "Read the terms…"},
        {Fix::feed(), true, "Enter the new password…"},
        {Fix::feed(), false, "Set up your calendar…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        (void)model->settings().set("CredentialsBad", c.passwordBad ? "1" : "0");
        EXPECT_EQ(model->fixTitle(c.fix), c.title);
    }
}

TEST_F(StatusTest, OpeningSettingsFocusesTwiceAndPerformsAtOneSecond) {
    start();
    int opened = 0;
    model->openSettingsAction = [&] { ++opened; };
    std::vector<std::pair<double, std::optional<std::string>>> focus;
    std::vector<std::pair<double, std::optional<std::string>>> requests;
    // The listeners are attached before the settings open and note the dispatcher's time with each
    // value, so the test sees when a value changed as well as what it became.
    model->settingsFocus.listen([&](const auto& v) { focus.emplace_back(dispatcher.elapsed(), v); });
    model->calendarRequest.listen([&](const auto& v) { requests.emplace_back(dispatcher.elapsed(), v); });
    model->openSettings(Fix::calendar("google"), true);
    EXPECT_EQ(opened, 1);
    dispatcher.advance(0.25);
    model->settingsFocus.set(std::nullopt);  // the window took it
    dispatcher.advance(2);
    using F = std::vector<std::pair<double, std::optional<std::string>>>;
    // The focus is set at 0.25 s, cleared by the test at that same moment, and set again at 0.9 s.
    // The calendar request follows at 1.0 s, after both.
    EXPECT_EQ(focus, (F{{0.25, "sync"}, {0.25, std::nullopt}, {0.9, "sync"}}));
    EXPECT_EQ(requests, (F{{1.0, "google"}}));

    // Without a fix only the focus is cleared and the window comes forward.
    model->openSettings(std::nullopt, true);
    dispatcher.advance(2);
    EXPECT_EQ(model->settingsFocus.get(), std::nullopt);
    EXPECT_EQ(opened, 2);
}

TEST_F(StatusTest, TheSameHelpAnchorScrollsAgain) {
    start();
    std::vector<std::string> seen;
    model->helpAnchor.listen([&](const std::string& v) { seen.push_back(v); });
    model->openHelp("whats-new");
    model->openHelp("whats-new");
    model->openHelp("");
    // Repeating an anchor would be no change for a listener, so openHelp() first sets it with a
    // trailing space and then without. The empty anchor is set as it is, which makes 2 + 2 + 1 = 5
    // values.
    EXPECT_EQ(seen, (std::vector<std::string>{"whats-new ", "whats-new", "whats-new ", "whats-new", ""}));
    // The anchor is already empty, so setting it again notifies nobody and the count stays at
    // five.
    model->openHelp("");
    EXPECT_EQ(seen.size(), 5u);
}

TEST(TermsTextTest, TheStampComesFromTheFirstSixNonEmptyLines) {
    struct Case {
        std::string text;
        std::string stamp;
    };
    // The stamp is the rest of the line after "Last updated", trimmed of spaces and tabs. In the
    // second row that is the eighth line of the text, but two of those are blank and do not count.
    // Where no stamp is found the result is an empty string.
    const Case cases[] = {
        {"TERMS\nLast updated  1 May 2024 \t\nmore", "1 May 2024"},
        {"a\n\n\nb\nc\nd\ne\nLast updated 2 May 2024", "2 May 2024"},  // sixth non-empty line
        {"a\nb\nc\nd\ne\nf\nLast updated 3 May 2024", ""},              // seventh: not seen
        {"last updated 4 May 2024", ""},                                // case as written
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Terms::stamp(c.text), c.stamp);
    }
}

TEST(TermsTextTest, ParagraphsAreJoinedAndCapitalHeadingsKeepTheirLine) {
    struct Case {
        std::string paragraph;
        std::string reflowed;
    };
    // A first line keeps its break when it has capital letters, no lower-case ones and no full
    // stop at its end. The stop inside "1. USE OF THE APP" does no harm, because the line does not
    // end with it.
    const Case cases[] = {
        {"1. USE OF THE APP\nYou may use\nit freely", "1. USE OF THE APP\nYou may use it freely"},
        {"THE END.\nnext", "THE END. next"},           // ends with a full stop
        {"2024\nnext", "2024 next"},                   // no letter
        {"Mixed Case\nnext", "Mixed Case next"},       // lower-case letters
        {"ONLY A HEADING", "ONLY A HEADING"},          // nothing follows
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paragraph);
        EXPECT_EQ(Terms::reflow(c.paragraph), c.reflowed);
    }
    // The whole text is split at blank lines and each paragraph is joined on its own, so the blank
    // line between them survives.
    EXPECT_EQ(Terms::reflowed("a\nb\n\nc\nd"), "a b\n\nc d");
}

class TermsGateTest : public AppFixture {};

TEST_F(TermsGateTest, TheTermsAreFoundInTheirSubfolder) {
    std::filesystem::create_directories(resources.path() / "Terms");
    std::ofstream(resources.path() / "Terms" / "terms-Zorvimate.txt") << "Last updated 9 June 2024\n";
    EXPECT_EQ(Terms::text({resources.path()}, "Zorvimate"), "Last updated 9 June 2024\n");
    // The product name is part of the file name, so a name without a file of its own gives no text
    // rather than another product's.
    EXPECT_EQ(Terms::text({resources.path()}, "Lumbrix"), std::nullopt);
}

TEST_F(TermsGateTest, UntilAgreedASyncOnlyStampsItsPass) {
    withTerms(false);
    // The credential is present, so the terms alone can be what keeps the run from reaching the
    // feed.
    storeCredential();
    start();
    model->runSync(SyncTrigger::manual);
    dispatcher.runUntilIdle();
    EXPECT_EQ(transport.calls, 0);
    // The pass is stamped although nothing was fetched; the stamp is what decides when a timed
    // sync is next due.
    EXPECT_TRUE(model->invocation().lastPassDate().has_value());
    EXPECT_EQ(holds.records.size(), 0u);
    EXPECT_FALSE(model->syncing.get());
    EXPECT_EQ(model->status.get().fix, Fix::terms());
}

TEST_F(TermsGateTest, AgreeingStoresTheStampAndRefusingQuits) {
    withTerms(false, "1 May 2024");
    start();
    bool quit = false;
    model->quitAction = [&] { quit = true; };
    // Answers are button positions: 0 is Agree and 1 is Quit Zorvimate, in the order of the
    // buttons checked below.
    prompter.answers = {0};
    model->checkTerms();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "Zorvimate Terms of Service");
    EXPECT_EQ(prompter.asked[0].buttons, (std::vector<std::string>{"Agree", "Quit Zorvimate"}));
    EXPECT_TRUE(prompter.asked[0].noDefaultButton);
    // The date of the agreed text is stored, not a plain yes. That is how the second check stays
    // silent and how a text with another date is asked about again.
    EXPECT_EQ(model->settings().all().at("TermsAccepted"), "1 May 2024");
    EXPECT_EQ(logged("Terms of Service (1 May 2024) agreed to on this computer."), 1);
    EXPECT_TRUE(model->termsAccepted());
    model->checkTerms();
    EXPECT_EQ(prompter.asked.size(), 1u);  // nothing to ask

    // New terms: the changed wording; refusing logs and quits.
    withTerms(false, "2 June 2024");
    prompter.answers = {1};
    model->checkTerms();
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[1].title, "The Zorvimate Terms of Service have changed");
    EXPECT_TRUE(quit);
    EXPECT_EQ(logged("Terms of Service not agreed to - Zorvimate quits without starting."), 1);
}

// Ending the program closes the open question without a button; that is the
// program stopping, not the person refusing.
TEST_F(TermsGateTest, AQuestionClosedByAStopRequestIsNoRefusal) {
    withTerms(false, "1 May 2024");
    start();
    int quits = 0;
    model->quitAction = [&] { ++quits; };
    // Keeps the question open and hands its callback to the test, which can then close it at a
    // moment of its choosing.
    prompter.holdAnswers = true;
    model->checkTerms();
    ASSERT_EQ(prompter.open.size(), 1u);
    // Quitting has to begin before the question closes; the answer without a button then arrives
    // while the program is already stopping.
    model->beginQuit();
    prompter.open[0](std::nullopt);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(logged("Terms of Service not agreed to - Zorvimate quits without starting."), 0);
    // No agreement may be stored either: the closed question counts neither as a yes nor as a no.
    EXPECT_FALSE(model->settings().all().contains("TermsAccepted"));
}

}  // namespace
}  // namespace zorvimate::test
