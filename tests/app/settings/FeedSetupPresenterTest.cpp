/*
 * Drives FeedSetupPresenter against a scripted fake of its actions and checks the texts, button
 * states and calls that come out. The fake writes its delete, unlock, check, refresh and sync
 * calls into one list, so a test can compare their order as a whole. Check and unlock park their
 * callbacks instead of answering, which lets a test look at the presenter while the work is open
 * and then deliver the answer itself; a delete is answered before it returns. Tests change the
 * fake's fields between presenter calls to play a keyring whose state moves on.
 */
#include "app/settings/FeedSetupPresenter.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

// Declared before the presenter in each test, so it is destroyed after the presenter that calls
// it. Reads such as status() and settings() are left out of the call list.
struct ScriptedFeedActions final : FeedSetupActions {
    std::optional<FeedCredential> stored;
    SyncStatus currentStatus;
    SettingsSnapshot snapshot;
    std::vector<std::string> calls;
    // Empty until check() has run; invoking it earlier would throw std::bad_function_call. A test
    // calls it to play the feed server's answer.
    std::function<void(CredentialResult)> pendingCheck;

    // Counted apart from the call list, so that the expected orders stay free of reads and a test
    // can still put a limit on keyring round trips.
    int loads = 0;

    std::optional<FeedCredential> loadCredential() override {
        ++loads;
        return stored;
    }
    /// What the keyring answers a removal: none removes it at once.
    std::optional<std::string> deleteRefusal;
    // Empty means the keyring can be read. It does not influence loadCredential(), which returns
    // what is stored either way, so a test sets both fields to describe one keyring state.
    std::optional<KeyringUnavailable> unreadable;
    std::function<void(bool)> pendingUnlock;

    std::optional<KeyringUnavailable> credentialUnreadable() const override { return unreadable; }
    /// The keyring's first reading has come back.
    bool known = true;
    bool keyringKnown() const override { return known; }
    void deleteCredential(std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("delete");
        // The store is emptied before the answer goes out, so a presenter that loads again from
        // within its callback already finds nothing. With a refusal the credential stays.
        if (!deleteRefusal) stored.reset();
        // Answered within the call: once forget() returns, its consequences are in place and can
        // be asserted directly. An empty optional reports success, a text is the reason for the
        // refusal.
        done(deleteRefusal);
    }
    void unlockKeyring(std::function<void(bool)> done) override {
        calls.push_back("unlock");
        // Held back so that a test can see the presenter between the request and the answer.
        pendingUnlock = std::move(done);
    }
    void check(const std::string& username, const std::string& password, const std::string& link,
               std::function<void(CredentialResult)> done) override {
        calls.push_back("check [" + username + "] [" + password + "] [" + link + "]");
        pendingCheck = std::move(done);
    }
    void refresh() override { calls.push_back("refresh"); }
    // The cast keeps the entry short, as std::to_string on a double would give "sync 0.000000". It
    // also drops fractions: a delay of 0.5 would be recorded as "sync 0" too.
    void scheduleSync(double seconds) override { calls.push_back("sync " + std::to_string(static_cast<int>(seconds))); }
    SyncStatus status() const override { return currentStatus; }
    SettingsSnapshot settings() const override { return snapshot; }
};

TEST(FeedSetupPresenterTest, TextsPerEdition) {
    const FeedSetupTexts general = FeedSetupPresenter::texts(Product::general());
    EXPECT_EQ(general.header, "Calendar feed");
    EXPECT_EQ(general.linkLabel, "Calendar feed link");
    EXPECT_EQ(general.usernameLabel, "Username (if needed)");
    EXPECT_EQ(general.passwordLabel, "Password (if needed)");
    EXPECT_TRUE(general.steps.empty());
    EXPECT_EQ(general.usernameHint, "");
    EXPECT_EQ(general.footnote, "Checked with the feed server before it is saved. Stored in this computer's keyring.");
    EXPECT_EQ(general.intro,
              "Zorvimate reads your calendar from a feed link. If the feed needs a login, enter it below; if the link "
              "works on its own, leave the username and password empty.");

    const FeedSetupTexts crew = FeedSetupPresenter::texts(Product::crew());
    EXPECT_EQ(crew.header, "QVR+ sign-in");
    EXPECT_EQ(crew.linkLabel, "Calendar sync link");
    EXPECT_EQ(crew.usernameLabel, "Username");
    EXPECT_EQ(crew.passwordLabel, "Sync password");
    ASSERT_EQ(crew.steps.size(), 5u);
    // Each step carries its own number in the text, counted from 1: index 0 must start with "1.
    // ", a digit, a dot and two spaces. The four-character prefix fits single-digit steps; a tenth
    // step would need five.
    for (std::size_t i = 0; i < crew.steps.size(); ++i) {
        EXPECT_EQ(crew.steps[i].substr(0, 4), std::to_string(i + 1) + ".  ");
    }
    EXPECT_EQ(crew.footnote, "Checked with Ombrel before it is saved. Stored in this computer's keyring.");
}

// The status has to name the feed fix and the stored flag has to be on. Each of the three rows
// without a warning breaks just one of these conditions, so a presenter that looked at one source
// alone would fail a row.
TEST(FeedSetupPresenterTest, PausedWarningNeedsTheFeedFixAndTheFlag) {
    struct Case {
        const char* name;
        SyncStatus status;
        SettingsSnapshot settings;
        bool shown;
    };
    const Case cases[] = {
        {"feed fix and flag", {true, "Password rejected", Fix::feed(), false}, {{"CredentialsBad", "1"}}, true},
        {"terms fix with the flag", {true, "Terms", Fix::terms(), false}, {{"CredentialsBad", "1"}}, false},
        {"feed fix without the flag", {true, "Feed", Fix::feed(), false}, {}, false},
        {"feed fix with the flag at 0", {true, "Feed", Fix::feed(), false}, {{"CredentialsBad", "0"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFeedActions actions;
        actions.currentStatus = c.status;
        actions.snapshot = c.settings;
        FeedSetupPresenter feed(actions);
        EXPECT_EQ(feed.pausedWarning(),
                  c.shown ? "the feed server rejected the saved password, so syncing is paused. Enter the new one and "
                            "press Check and save."
                          : "");
    }
}

// Blank means spaces and tabs here and nothing wider: a lone newline enables the button, so
// replacing the test with a general whitespace trim would fail that row.
TEST(FeedSetupPresenterTest, CheckButtonNeedsALinkBeyondSpacesAndTabs) {
    struct Case {
        const char* link;
        bool enabled;
    };
    const Case cases[] = {{"", false}, {"   ", false}, {" \t ", false}, {"\n", true}, {"https://x", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ScriptedFeedActions actions;
        FeedSetupPresenter feed(actions);
        feed.setLink(c.link);
        EXPECT_EQ(feed.checkEnabled(), c.enabled);
    }
}

// The answer always brings a refresh, but a sync follows only when the first field is true and the
// third is false. The blank save has true in both, so looking at success alone would schedule a
// sync with nothing saved.
TEST(FeedSetupPresenterTest, CheckAndSaveOutcomes) {
    struct Case {
        const char* name;
        CredentialResult result;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"saved: sync at once", {true, "Saved.", false}, {"refresh", "sync 0"}},
        {"refused: no sync", {false, "The feed server did not accept that password.", false}, {"refresh"}},
        {"blank: no sync", {true, "Nothing to save.", true}, {"refresh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFeedActions actions;
        FeedSetupPresenter feed(actions);
        feed.setLink(" https://feed.example/cal.ics ");
        feed.setUsername("ada");
        feed.setPassword("secret");
        feed.checkAndSave();
        // The typed texts go to the set-up exactly as typed; it trims them itself.
        EXPECT_EQ(actions.calls, (std::vector<std::string>{"check [ada] [secret] [ https://feed.example/cal.ics ]"}));
        // The answer is still parked, so this is the state during a check: both buttons are off,
        // which keeps a second check or a forget from being started from them meanwhile.
        EXPECT_TRUE(feed.checking());
        EXPECT_EQ(feed.checkTitle(), "Checking\u2026");
        EXPECT_FALSE(feed.checkEnabled());
        EXPECT_FALSE(feed.forgetEnabled());
        EXPECT_EQ(feed.progressText(), "Checking with the feed server\u2026");
        // Drops the recorded check, so that the next comparison covers just what the answer sets
        // off.
        actions.calls.clear();
        actions.pendingCheck(c.result);
        EXPECT_FALSE(feed.checking());
        EXPECT_EQ(feed.result(), c.result);
        EXPECT_EQ(actions.calls, c.after);
        EXPECT_EQ(feed.link(), " https://feed.example/cal.ics ");  // never rewritten
        EXPECT_EQ(feed.password(), "secret");
    }
}

TEST(FeedSetupPresenterTest, ShownFillsTheFieldsAndForgetEmptiesThem) {
    ScriptedFeedActions actions;
    FeedSetupPresenter feed(actions);
    // Asked before shown() has run, with nothing stored: there is nothing to forget.
    EXPECT_FALSE(feed.forgetShown());
    feed.setLink("typed");
    feed.shown();  // nothing stored: what was typed stays
    EXPECT_EQ(feed.link(), "typed");

    actions.stored = FeedCredential{"ada", "secret", "https://feed.example/cal.ics"};
    feed.shown();
    EXPECT_EQ(feed.link(), "https://feed.example/cal.ics");
    EXPECT_EQ(feed.username(), "ada");
    EXPECT_EQ(feed.password(), "secret");
    EXPECT_TRUE(feed.forgetShown());

    feed.forget();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"delete", "refresh"}));
    EXPECT_EQ(feed.link(), "");
    EXPECT_EQ(feed.username(), "");
    EXPECT_EQ(feed.password(), "");
    // A removal that worked leaves no result line; a refused one puts its reason there.
    EXPECT_FALSE(feed.result().has_value());
    EXPECT_FALSE(feed.forgetShown());
}

// A removal the keyring refused is not shown as done: the fields stay, and
// the line says why.
TEST(FeedSetupPresenterTest, AForgetTheKeyringRefusedLeavesTheFieldsAndSaysWhy) {
    ScriptedFeedActions actions;
    actions.stored = FeedCredential{"ada", "secret", "https://feed.example/cal.ics"};
    // Has to be set before forget(), because the fake reads it at the moment of the removal.
    actions.deleteRefusal = "Nothing was forgotten: the keyring is locked.";
    FeedSetupPresenter feed(actions);
    feed.shown();
    feed.forget();
    // The refresh that follows a successful removal is absent, as the store has not changed.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"delete"}));
    EXPECT_EQ(feed.link(), "https://feed.example/cal.ics");
    EXPECT_EQ(feed.password(), "secret");
    // Fatal on failure, since the next lines dereference the optional.
    ASSERT_TRUE(feed.result());
    EXPECT_FALSE(feed.result()->ok);
    EXPECT_EQ(feed.result()->message, "Nothing was forgotten: the keyring is locked.");
    EXPECT_TRUE(feed.forgetShown());
}

// While the keyring cannot give the credential, the section shows why in
// place of empty fields, and fills them once a reading can.
TEST(FeedSetupPresenterTest, AnUnreadableCredentialIsHeldBackUntilTheKeyringCanGiveIt) {
    ScriptedFeedActions actions;
    actions.unreadable = KeyringUnavailable::locked;
    FeedSetupPresenter feed(actions);
    feed.shown();
    EXPECT_FALSE(feed.fieldsShown());
    EXPECT_FALSE(feed.forgetShown());
    EXPECT_TRUE(feed.unlockShown());
    EXPECT_EQ(feed.unlockTitle(), "Unlock the keyring\u2026");
    EXPECT_EQ(feed.unreadableNotice(),
              "The keyring is locked, so your feed details cannot be shown. Unlock it to see or change them.");

    // Sends the request and no more. The button stays off until the answer, so a second request
    // cannot be started from it while the first is open.
    feed.unlock();
    EXPECT_FALSE(feed.unlockEnabled());
    ASSERT_TRUE(actions.pendingUnlock);
    // The keyring's new state is set before the answer is delivered, because the presenter reads
    // it again in that callback: the fields are expected to be filled directly afterwards, without
    // another shown().
    actions.unreadable.reset();
    actions.stored = FeedCredential{"ada", "secret", "https://feed.example/cal.ics"};
    actions.pendingUnlock(true);
    EXPECT_TRUE(feed.fieldsShown());
    EXPECT_TRUE(feed.unlockEnabled());
    EXPECT_EQ(feed.link(), "https://feed.example/cal.ics");
    EXPECT_EQ(feed.username(), "ada");

    // No presenter call lies between this change and the checks below, so they also show that the
    // reason is asked for afresh and not remembered from the unlock.
    actions.unreadable = KeyringUnavailable::noAnswer;
    EXPECT_FALSE(feed.unlockShown()) << "only a locked keyring has an unlock";
    EXPECT_EQ(feed.unreadableNotice(), "The keyring did not answer, so your feed details cannot be shown now. "
                                       "Nothing stored is lost; they are read again in a minute.");
}

// Before the keyring's first reading nothing is known of what is stored: the
// section says it reads the keyring in place of empty fields and offers
// nothing that would replace what is stored; the reading fills the fields.
TEST(FeedSetupPresenterTest, BeforeTheFirstReadingNothingIsOfferedThatWouldReplaceWhatIsStored) {
    ScriptedFeedActions actions;
    actions.known = false;
    FeedSetupPresenter feed(actions);
    feed.shown();
    EXPECT_EQ(feed.unreadableNotice(), "Reading the keyring\u2026");
    EXPECT_FALSE(feed.fieldsShown());
    EXPECT_FALSE(feed.forgetShown());
    EXPECT_FALSE(feed.unlockShown());
    // Return in a field that is not shown, or a Forget that is not there.
    feed.setLink("https://typed.example/cal.ics");
    EXPECT_FALSE(feed.checkEnabled());
    // Both calls are made although their controls are off or hidden. The presenter has to refuse
    // them itself, which the empty call list confirms: neither the server nor the keyring was
    // asked.
    feed.checkAndSave();
    feed.forget();
    EXPECT_TRUE(actions.calls.empty());

    actions.known = true;
    actions.stored = FeedCredential{"ada", "secret", "https://feed.example/cal.ics"};
    // Tells the presenter that the first reading is in. The stored link then replaces the one
    // typed above, so the early typing does not survive.
    feed.keyringRead();
    EXPECT_TRUE(feed.fieldsShown());
    EXPECT_EQ(feed.unreadableNotice(), "");
    EXPECT_EQ(feed.link(), "https://feed.example/cal.ics");
    EXPECT_EQ(feed.password(), "secret");
    EXPECT_TRUE(feed.forgetShown());
    EXPECT_TRUE(feed.checkEnabled());
}

// The section redraws at every keystroke; the keyring is a round trip over
// the session bus, asked again only after a check or a forget.
TEST(FeedSetupPresenterTest, TypingDoesNotAskTheKeyringAgain) {
    ScriptedFeedActions actions;
    actions.stored = FeedCredential{"ada", "secret", "https://feed.example/cal.ics"};
    FeedSetupPresenter feed(actions);
    feed.shown();
    for (const char* typed : {"h", "ht", "htt", "http"}) {
        feed.setLink(typed);
        EXPECT_TRUE(feed.forgetShown());
    }
    // One reading serves shown() and the four keystrokes, although forgetShown() was asked after
    // each of them.
    EXPECT_EQ(actions.loads, 1);

    feed.checkAndSave();
    actions.stored.reset();  // a blank save removes it
    actions.pendingCheck({true, "Nothing to save.", true});
    // Asked twice on purpose: the reading made after the check answers both, so the count goes
    // from 1 to 2 and not to 3.
    EXPECT_FALSE(feed.forgetShown());
    EXPECT_FALSE(feed.forgetShown());
    EXPECT_EQ(actions.loads, 2);
}

}  // namespace
}  // namespace zorvimate
