#include <filesystem>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/MainLoop.hpp"
#include "app/settings/ModelSettingsActions.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/HeldSecretService.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate::test {
namespace {

/// The keyring in memory, noting every call that comes from the main thread:
/// there a keyring that asks for a password, or a swamped daemon, would hold
/// the windows and the panel for as long as it takes.
class MainThreadWatch final : public KeychainStore {
public:
    MainThreadWatch(KeychainStore& inner, Dispatcher& dispatcher) : inner_(inner), dispatcher_(dispatcher) {}
    std::optional<std::string> read(std::string_view account) override {
        note("read", account);
        return inner_.read(account);
    }
    void write(std::string_view bytes, std::string_view account) override {
        note("write", account);
        inner_.write(bytes, account);
    }
    void deleteItem(std::string_view account) override {
        note("delete", account);
        inner_.deleteItem(account);
    }
    [[nodiscard]] std::string itemDescription() const override { return inner_.itemDescription(); }
    [[nodiscard]] UnlockOutcome unlock() override { return inner_.unlock(); }
    void stop() override { inner_.stop(); }

    std::vector<std::string> onMain;
    int elsewhere = 0;

private:
    void note(const char* call, std::string_view account) {
        if (dispatcher_.onMainThread()) {
            onMain.push_back(std::string(call) + " " + std::string(account));
        } else {
            ++elsewhere;
        }
    }
    KeychainStore& inner_;
    Dispatcher& dispatcher_;
};

/// The keyring in memory, refusing every removal while `refuse` is set, as
/// a keyring that answers but will not delete an item does.
class RefusingRemovals final : public KeychainStore {
public:
    explicit RefusingRemovals(KeychainStore& inner) : inner_(inner) {}
    std::optional<std::string> read(std::string_view account) override { return inner_.read(account); }
    void write(std::string_view bytes, std::string_view account) override { inner_.write(bytes, account); }
    void deleteItem(std::string_view account) override {
        if (refuse) throw KeychainError(-1, "the removal was refused");
        inner_.deleteItem(account);
    }
    [[nodiscard]] std::string itemDescription() const override { return inner_.itemDescription(); }
    [[nodiscard]] UnlockOutcome unlock() override { return inner_.unlock(); }
    void stop() override { inner_.stop(); }

    bool refuse = false;

private:
    KeychainStore& inner_;
};

/// The keyring in memory, quiet for a spell after a time-out as the Secret
/// Service store is: every call answers "no answer" without asking until
/// `KeychainStore::quietAfterNoAnswer` has passed on the model's clock.
class QuietAfterNoAnswer final : public KeychainStore {
public:
    QuietAfterNoAnswer(KeychainStore& inner, const AppClock& clock) : inner_(inner), clock_(clock) {}
    std::optional<std::string> read(std::string_view account) override {
        return ask([&] { return inner_.read(account); });
    }
    void write(std::string_view bytes, std::string_view account) override {
        ask([&] {
            inner_.write(bytes, account);
            return 0;
        });
    }
    void deleteItem(std::string_view account) override {
        ask([&] {
            inner_.deleteItem(account);
            return 0;
        });
    }
    [[nodiscard]] std::string itemDescription() const override { return inner_.itemDescription(); }

private:
    template <typename Call>
    auto ask(Call call) -> decltype(call()) {
        if (clock_.seconds() < quietUntil_) {
            throw KeychainUnavailableError(KeyringUnavailable::noAnswer, 24, "not asked again yet");
        }
        try {
            return call();
        } catch (const KeychainUnavailableError& error) {
            if (error.reason() == KeyringUnavailable::noAnswer) {
                quietUntil_ = clock_.seconds() + KeychainStore::quietAfterNoAnswer;
            }
            throw;
        }
    }
    KeychainStore& inner_;
    const AppClock& clock_;
    double quietUntil_ = 0;
};

class AppModelKeyringTest : public AccountsFixture {};

// Start-up, the status, what Settings shows and does with the stored feed and
// the sign-ins, a sign-out and "Sync now": each reaches the keyring only off
// the main thread, and what they show is what it holds.
TEST_F(AppModelKeyringTest, NoKeyringCallComesFromTheMainThread) {
    MainThreadWatch watch(keychain, dispatcher);
    // The items go where the model's edition looks for them.
    Product::setCurrent(product);
    storeCredential("https://feed.example.test/calendar.ics");
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    storeSignIn(FakeIssuer::google, "bea@example.test", "google");
    const std::string work = fake.addCalendar(FakeService::graph, "Work");
    (void)settings().mutate([&](SettingsSnapshot& s) {
        s["SyncOutlook"] = "1";
        s["CalendarId"] = work;
        s["CalendarName"] = "Work";
    });
    startWith(dispatcher, prompter, watch);
    ModelSettingsActions actions(*model);
    dispatcher.runUntilIdle();
    EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
    EXPECT_TRUE(actions.isSignedIn(Providers::outlook));
    EXPECT_EQ(actions.account(Providers::google), "bea@example.test");
    ASSERT_TRUE(actions.loadCredential());
    EXPECT_EQ(actions.loadCredential()->url, "https://feed.example.test/calendar.ics");

    model->accounts().useCalendar(Providers::google, "g-1", "Rota");
    dispatcher.runUntilIdle();
    ASSERT_EQ(model->listings().knownGoogleCalendars().size(), 1u);
    EXPECT_EQ(model->listings().knownGoogleCalendars()[0].account, "bea@example.test");

    model->syncNow();
    dispatcher.runUntilIdle();
    std::optional<std::string> signedOut;
    model->accounts().signOut(Providers::outlook, [&](std::optional<std::string> text) { signedOut = text.value_or(""); });
    dispatcher.runUntilIdle();
    ASSERT_TRUE(signedOut);
    EXPECT_FALSE(actions.isSignedIn(Providers::outlook));
    EXPECT_EQ(value("OutlookLastAccount"), "ada@example.test");
    EXPECT_EQ(keychain.read("oauth-outlook"), std::nullopt);

    std::optional<std::optional<std::string>> forgot;
    actions.deleteCredential([&](std::optional<std::string> failure) { forgot = failure; });
    dispatcher.runUntilIdle();
    ASSERT_TRUE(forgot);
    EXPECT_EQ(*forgot, std::nullopt);
    EXPECT_EQ(model->feedSummary.get(), "Not set up yet");
    EXPECT_FALSE(actions.loadCredential());
    EXPECT_EQ(keychain.read(KeychainCredentialStore::account), std::nullopt);

    std::string calls;
    for (const auto& call : watch.onMain) calls += call + "; ";
    EXPECT_TRUE(watch.onMain.empty()) << calls;
    EXPECT_GT(watch.elsewhere, 0);
}

// A real Secret Service that holds its answers, as one showing a prompt or a
// swamped one does: the status's reading waits on the worker while the main
// loop answers, and what the status and Settings ask meanwhile is what the
// last reading found. Once the keyring answers, the reading comes back.
TEST_F(AppModelKeyringTest, WhileTheKeyringHoldsItsAnswerTheMainLoopKeepsAnswering) {
    if (!secretServiceAvailable()) GTEST_SKIP() << "needs the private Secret Service (scripts/with-keyring.sh)";
    SecretServiceKeychainStore secrets;
    Product::setCurrent(product);
    KeychainCredentialStore(secrets).save(FeedCredential{"", "", "https://held.example.test/calendar.ics"});
    std::unique_ptr<HeldSecretService> held;
    {
        MainLoop loop;
        startWith(loop, prompter, secrets);
        ModelSettingsActions actions(*model);
        bool readingBack = false;
        bool answeredWhileHeld = false;
        std::optional<FeedCredential> shownWhileHeld;
        loop.postToMain([&] {
            // The start-up's reading comes back first, with the keyring free.
            model->refresh([&] {
                held = std::make_unique<HeldSecretService>();
                if (!held->held()) {
                    ADD_FAILURE() << held->why();
                    return loop.quit();
                }
                model->refresh([&] {
                    readingBack = true;
                    loop.quit();
                });
                (void)model->currentProblem();
                (void)actions.isSignedIn(Providers::outlook);
                shownWhileHeld = actions.loadCredential();
                // The keyring answers only once the main loop has run this:
                // a reading on the main thread would instead have waited
                // out the keyring's time-out and found nothing.
                loop.postToMain([&] {
                    answeredWhileHeld = !readingBack;
                    held->release();
                });
            });
        });
        // Only bounds a run that hangs.
        const auto deadline = loop.afterOnMain(60, [&] { loop.quit(); });
        loop.run();
        deadline->cancel();
        if (held) held->release();
        loop.stopWorker();
        EXPECT_TRUE(answeredWhileHeld);
        EXPECT_TRUE(readingBack);
        ASSERT_TRUE(shownWhileHeld);
        EXPECT_EQ(shownWhileHeld->url, "https://held.example.test/calendar.ics");
        EXPECT_EQ(model->feedSummary.get(), "Feed: held.example.test");
        model.reset();
    }
    KeychainCredentialStore(secrets).deleteCredential();
}


// ---- a keyring that cannot answer now ----

/// The model over a keyring that holds the feed and an Outlook sign-in, with
/// Outlook switched on and a calendar chosen: everything a sync needs.
class KeyringStateTest : public AccountsFixture {
protected:
    void storeEverything() {
        Product::setCurrent(product);
        storeCredential("https://feed.example.test/calendar.ics");
        storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
        (void)settings().mutate([&](SettingsSnapshot& s) {
            s["SyncOutlook"] = "1";
            s["CalendarId"] = "o-1";
            s["CalendarName"] = "Rota";
        });
    }
    /// Starts the model and notes every moment the panel would show the feed
    /// as not set up while it says "Syncing…".
    void startWatching() {
        startWith(dispatcher, prompter, keychain);
        const auto check = [this] {
            if (model->syncing.get() && model->feedSummary.get() == "Not set up yet") ++notSetUpWhileSyncing;
        };
        model->syncing.listen([check](const bool&) { check(); });
        model->feedSummary.listen([check](const std::string&) { check(); });
    }
    void syncOnce() {
        model->runSync(SyncTrigger::timer);
        dispatcher.runUntilIdle();
    }
    int notSetUpWhileSyncing = 0;
};

// Locked, not answering or gone: what is stored is shown as stored and not
// readable now, never as missing, in the status, the panel's feed line,
// Settings and the log; a pass says the keyring could not be read now and
// asks nobody to enter again what is stored.
TEST_F(KeyringStateTest, AKeyringThatCannotAnswerNowIsNeverTakenForAnEmptyOne) {
    struct Case {
        KeyringUnavailable reason;
        const char* status;
        const char* feedLine;
        const char* passLine;
        bool unlockOffered;
    };
    const Case cases[] = {
        {KeyringUnavailable::locked, "The keyring is locked", "Feed: the keyring is locked",
         "feed credential could not be read from the keyring now: the keyring is locked", true},
        {KeyringUnavailable::noAnswer, "The keyring did not answer", "Feed: the keyring did not answer",
         "feed credential could not be read from the keyring now: the keyring did not answer in time", false},
        {KeyringUnavailable::gone, "The keyring is not running", "Feed: the keyring is not running",
         "feed credential could not be read from the keyring now: no keyring service is running", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        model.reset();
        std::filesystem::remove_all(dir.path() / "zorvimate.log");
        storeEverything();
        keychain.unavailable(c.reason);
        keychain.answerUnlocks(UnlockOutcome::dismissed);
        startWatching();
        dispatcher.runUntilIdle();

        const SyncStatus status = model->status.get();
        EXPECT_TRUE(status.problem);
        EXPECT_EQ(status.text, c.status);
        EXPECT_FALSE(status.settingUp) << "a stored item is no part of setting up";
        EXPECT_EQ(status.fix, c.unlockOffered ? std::optional<Fix>(Fix::unlock()) : std::nullopt);
        if (status.fix) {
            EXPECT_EQ(model->fixTitle(*status.fix), "Unlock the keyring\u2026");
        }
        EXPECT_EQ(model->feedSummary.get(), c.feedLine);

        ModelSettingsActions actions(*model);
        FeedSetupPresenter feed(actions);
        feed.shown();
        EXPECT_FALSE(feed.fieldsShown()) << "no empty fields for a stored credential";
        EXPECT_FALSE(feed.forgetShown());
        EXPECT_EQ(feed.unlockShown(), c.unlockOffered);
        EXPECT_TRUE(feed.unreadableNotice().starts_with(std::string(c.status) + ", so your feed details cannot be shown"))
            << feed.unreadableNotice();
        CalendarSetupPresenter outlook(Providers::outlook, actions);
        const AccountRow row = outlook.accountRow();
        EXPECT_EQ(row.label, std::string(c.status) + ", so your Outlook sign-in cannot be shown" +
                                 (c.unlockOffered ? "." : " now."));
        EXPECT_EQ(row.unlock, c.unlockOffered);
        EXPECT_EQ(row.button, c.unlockOffered ? "Unlock the keyring\u2026" : "");

        syncOnce();
        EXPECT_EQ(model->status.get().text, c.status);
        EXPECT_EQ(model->feedSummary.get(), c.feedLine);
        EXPECT_EQ(model->syncSummary.get(), "Failed: " + std::string(c.status));
        EXPECT_EQ(logged(c.passLine), 1);
        EXPECT_EQ(logged("Enter it again"), 0);
        EXPECT_EQ(logged("can no longer be read"), 0);
        EXPECT_EQ(logged("What is stored in the keyring cannot be read now: " +
                         std::string(c.status).replace(0, 1, "t")), 1);
        EXPECT_EQ(value("OutlookSignInRequired"), "<none>");
        EXPECT_EQ(transport.calls, 0);
        EXPECT_EQ(notSetUpWhileSyncing, 0);
        keychain.unavailable(std::nullopt);
    }
}

// A sign-in the keyring cannot give now is not a lost sign-in: no "sign in
// again" in the status, and the calendar pass does not mark it as needing one.
TEST_F(KeyringStateTest, AnUnreadableSignInIsNotOneToSignInAgain) {
    storeEverything();
    keychain.unavailable(KeyringUnavailable::locked, {"oauth-outlook"});
    keychain.answerUnlocks(UnlockOutcome::dismissed);
    startWatching();
    dispatcher.runUntilIdle();
    EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
    EXPECT_EQ(model->status.get().text, "The keyring is locked");
    EXPECT_EQ(model->status.get().fix, Fix::unlock("outlook"));

    syncOnce();
    EXPECT_GT(transport.calls, 0);
    EXPECT_EQ(value("OutlookSignInRequired"), "<none>");
    EXPECT_EQ(model->status.get().text, "The keyring is locked");
    EXPECT_EQ(logged("sign in to Outlook again"), 0);
    EXPECT_EQ(surface->alerts().size(), 0u);
    // The pass needed the sign-in: the unlock is asked on its own, once.
    EXPECT_EQ(keychain.unlockCalls(), 1);
    syncOnce();
    EXPECT_EQ(keychain.unlockCalls(), 1);
}

// The program asks for the unlock on its own once after each start, when a
// pass needs the stored credential; a dismissed prompt is asked again only
// when the person chooses the fix. An unlock that opens it syncs at once.
TEST_F(KeyringStateTest, ALockedKeyringIsAskedToUnlockOnceAStartThenOnlyWhenThePersonAsks) {
    storeEverything();
    keychain.unavailable(KeyringUnavailable::locked);
    keychain.answerUnlocks(UnlockOutcome::dismissed);
    startWatching();
    dispatcher.runUntilIdle();
    EXPECT_EQ(keychain.unlockCalls(), 0) << "a reading alone asks nothing";

    syncOnce();
    EXPECT_EQ(keychain.unlockCalls(), 1);
    EXPECT_EQ(logged("The keyring stays locked: the unlock was dismissed."), 1);
    EXPECT_EQ(model->status.get().text, "The keyring is locked");
    syncOnce();
    syncOnce();
    EXPECT_EQ(keychain.unlockCalls(), 1) << "a dismissed prompt is not asked again on its own";

    model->perform(*model->status.get().fix);
    dispatcher.runUntilIdle();
    EXPECT_EQ(keychain.unlockCalls(), 2);
    EXPECT_EQ(model->settingsFocus.get(), "feed");
    EXPECT_EQ(model->status.get().text, "The keyring is locked");

    keychain.answerUnlocks(UnlockOutcome::unlocked);
    const int fetches = transport.calls;
    model->perform(*model->status.get().fix);
    dispatcher.runUntilIdle();
    EXPECT_EQ(keychain.unlockCalls(), 3);
    EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
    EXPECT_GT(transport.calls, fetches) << "the pass the lock stopped runs once it is open";
    EXPECT_NE(model->status.get().text, "The keyring is locked");

    // The next start asks once more.
    model.reset();
    keychain.unavailable(KeyringUnavailable::locked);
    keychain.answerUnlocks(UnlockOutcome::dismissed);
    startWatching();
    dispatcher.runUntilIdle();
    syncOnce();
    syncOnce();
    EXPECT_EQ(keychain.unlockCalls(), 4);
    EXPECT_EQ(notSetUpWhileSyncing, 0);
}

// Unlocked elsewhere: the next tick shows it, without waiting for a pass;
// a readable keyring is not read at each tick.
TEST_F(KeyringStateTest, AKeyringUnlockedElsewhereShowsAtTheNextTick) {
    storeEverything();
    keychain.unavailable(KeyringUnavailable::locked);
    MainThreadWatch watch(keychain, dispatcher);
    startWith(dispatcher, prompter, watch);
    dispatcher.runUntilIdle();
    ASSERT_EQ(model->status.get().text, "The keyring is locked");

    keychain.unavailable(std::nullopt);
    tick();
    EXPECT_EQ(transport.calls, 0) << "no pass is due yet: the reading alone shows it";
    EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
    EXPECT_NE(model->status.get().text, "The keyring is locked");
    EXPECT_EQ(logged("The keyring can be read again."), 1);

    const int calls = watch.elsewhere;
    tick();
    tick();
    EXPECT_EQ(watch.elsewhere, calls) << "an idle program with a readable keyring leaves it alone";
}

/// Whether a line names only buttons of the feed section that are on
/// screen: a refusal that says to press one that is not leaves the person
/// looking for it.
testing::AssertionResult namesOnlyShownButtons(const std::string& text, FeedSetupPresenter& feed) {
    const auto names = [&](const char* button) { return text.find(button) != std::string::npos; };
    if (names("Forget") && !feed.forgetShown()) return testing::AssertionFailure() << "Forget is not shown: " << text;
    if (names("Check and save") && !feed.fieldsShown()) {
        return testing::AssertionFailure() << "Check and save is not shown: " << text;
    }
    if (names("Unlock") && !feed.unlockShown()) return testing::AssertionFailure() << "Unlock is not shown: " << text;
    return testing::AssertionSuccess();
}

// Forget and Sign out that removed nothing are never shown as done: the
// fields and the row stay, the person is told why (naming no button that is
// not there, before the unlock or after it), the log says it, and a locked
// keyring is asked to unlock. The model does not take the credential for
// gone either, not even until the next reading.
TEST_F(KeyringStateTest, AForgetThatRemovedNothingIsNotShownAsDone) {
    struct Case {
        KeyringUnavailable reason;
        UnlockOutcome unlock;
        bool removed;
        const char* message;
        int unlockCalls;
    };
    const Case cases[] = {
        {KeyringUnavailable::locked, UnlockOutcome::dismissed, false,
         "Nothing was forgotten: the keyring is locked, so your feed details are still stored.", 1},
        {KeyringUnavailable::noAnswer, UnlockOutcome::unlocked, false,
         "Nothing was forgotten: the keyring did not answer, so your feed details are still stored. Try again in a "
         "minute.",
         0},
        {KeyringUnavailable::gone, UnlockOutcome::unlocked, false,
         "Nothing was forgotten: the keyring is not running, so your feed details are still stored. Try again in a "
         "minute.",
         0},
        {KeyringUnavailable::locked, UnlockOutcome::unlocked, true, "", 1},
    };
    int shownNotSetUp = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        model.reset();
        std::filesystem::remove_all(dir.path() / "zorvimate.log");
        keychain.unavailable(std::nullopt);
        storeEverything();
        startWatching();
        dispatcher.runUntilIdle();
        const int asked = keychain.unlockCalls();
        ModelSettingsActions actions(*model);
        FeedSetupPresenter feed(actions);
        feed.shown();
        ASSERT_EQ(feed.link(), "https://feed.example.test/calendar.ics");
        shownNotSetUp = 0;
        model->feedSummary.listen([&shownNotSetUp](const std::string& line) {
            if (line == "Not set up yet") ++shownNotSetUp;
        });

        // Locked (or gone) after the last reading, as a screen lock does.
        keychain.unavailable(c.reason);
        keychain.answerUnlocks(c.unlock);
        feed.forget();
        dispatcher.runUntilIdle();
        EXPECT_EQ(keychain.unlockCalls() - asked, c.unlockCalls);
        // What the window does on the reading after it.
        feed.keyringRead();
        if (c.removed) {
            keychain.unavailable(std::nullopt);
            EXPECT_FALSE(keychain.read(KeychainCredentialStore::account).has_value());
            EXPECT_EQ(feed.link(), "");
            EXPECT_FALSE(feed.result());
            EXPECT_EQ(model->feedSummary.get(), "Not set up yet");
            EXPECT_EQ(logged("Forget: the feed credential was removed from the keyring."), 1);
            continue;
        }
        EXPECT_EQ(shownNotSetUp, 0) << "the model took a credential the keyring kept for gone";
        ASSERT_TRUE(feed.result());
        EXPECT_FALSE(feed.result()->ok);
        EXPECT_EQ(feed.result()->message, c.message);
        EXPECT_TRUE(namesOnlyShownButtons(feed.result()->message, feed));
        EXPECT_EQ(logged("Forget: the feed credential could NOT be removed"), 1);
        EXPECT_NE(model->feedSummary.get(), "Not set up yet");
        EXPECT_NE(model->status.get().text, "Your calendar feed is not set up yet");

        // The keyring opens (unlocked, or answering again): the fields are
        // back with what is still stored, and the line still names only
        // what is there.
        keychain.unavailable(std::nullopt);
        keychain.answerUnlocks(UnlockOutcome::unlocked);
        if (c.reason == KeyringUnavailable::locked) {
            feed.unlock();
        } else {
            model->refresh();
        }
        dispatcher.runUntilIdle();
        feed.keyringRead();
        EXPECT_TRUE(keychain.read(KeychainCredentialStore::account).has_value());
        EXPECT_TRUE(feed.fieldsShown());
        EXPECT_EQ(feed.link(), "https://feed.example.test/calendar.ics");
        ASSERT_TRUE(feed.result());
        EXPECT_TRUE(namesOnlyShownButtons(feed.result()->message, feed));

        // The next pass uses what is still stored: it was never forgotten.
        model->syncNow();
        dispatcher.runUntilIdle();
        EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
        EXPECT_EQ(shownNotSetUp, 0);
    }
}

/// Whether a line names only buttons of the account row that are on screen.
testing::AssertionResult namesOnlyShownButtons(const std::string& text, const AccountRow& row) {
    for (const char* button : {"Sign out", "Sign in", "Unlock"}) {
        if (text.find(button) != std::string::npos && row.button.find(button) == std::string::npos) {
            return testing::AssertionFailure() << button << " is not shown (the row offers '" << row.button
                                               << "'): " << text;
        }
    }
    return testing::AssertionSuccess();
}

// A sign-out the keyring did not let happen changes nothing: the sign-in
// stays, and so do the calendar's syncing and the chosen calendar; the line
// says so and names no button that is not there. Given the unlock, it signs
// out.
TEST_F(KeyringStateTest, ASignOutThatRemovedNothingIsNotShownAsDone) {
    struct Case {
        const char* name;
        bool lockedBeforeReading;  // the row shows the lock; else it comes after
        std::optional<KeyringUnavailable> reason;
        bool removalRefused;  // the keyring answers, but keeps the item
        UnlockOutcome unlock;
        std::string message;
        bool signedOut;
        int unlockCalls;
    };
    const std::string unchanged =
        "You are still signed in to Outlook: the keyring is locked and was not unlocked, so nothing was changed.";
    const Case cases[] = {
        {"locked as the row shows it, unlock dismissed", true, KeyringUnavailable::locked, false,
         UnlockOutcome::dismissed, unchanged, false, 1},
        {"locked after the reading, unlock dismissed", false, KeyringUnavailable::locked, false,
         UnlockOutcome::dismissed, unchanged, false, 1},
        {"not answering after the reading", false, KeyringUnavailable::noAnswer, false, UnlockOutcome::unlocked,
         "You are still signed in to Outlook: the keyring did not answer, so nothing was changed. Try again in a "
         "minute.",
         false, 0},
        {"the removal refused", false, std::nullopt, true, UnlockOutcome::unlocked,
         "You are still signed in to Outlook: the keyring refused to remove the sign-in (Keyring error -1: the "
         "removal was refused), so nothing was changed.",
         false, 0},
        {"locked after the reading, unlock given", false, KeyringUnavailable::locked, false, UnlockOutcome::unlocked,
         "", true, 1},
    };
    RefusingRemovals refusing(keychain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        std::filesystem::remove_all(dir.path() / "zorvimate.log");
        keychain.unavailable(std::nullopt);
        storeEverything();
        const int asked = keychain.unlockCalls();
        if (c.lockedBeforeReading) keychain.unavailable(c.reason);
        startWith(dispatcher, prompter, refusing);
        dispatcher.runUntilIdle();
        keychain.unavailable(c.reason);
        keychain.answerUnlocks(c.unlock);
        refusing.refuse = c.removalRefused;
        ModelSettingsActions actions(*model);
        CalendarSetupPresenter outlook(Providers::outlook, actions);
        const AccountRow before = outlook.accountRow();
        outlook.signOut();
        dispatcher.runUntilIdle();
        EXPECT_EQ(outlook.message(), c.message);
        EXPECT_EQ(keychain.unlockCalls() - asked, c.unlockCalls);
        keychain.unavailable(std::nullopt);
        refusing.refuse = false;
        EXPECT_EQ(keychain.read("oauth-outlook").has_value(), !c.signedOut);
        if (c.signedOut) {
            EXPECT_EQ(value("SyncOutlook"), "0");
            EXPECT_EQ(value("CalendarId"), "<none>");
            EXPECT_EQ(value("OutlookLastCalendarId"), "o-1");
            EXPECT_EQ(value("OutlookLastAccount"), "ada@example.test");
            EXPECT_EQ(outlook.accountRow().label, "Not signed in");
            EXPECT_EQ(logged("Signed out of Outlook: sign-in removed from this computer"), 1);
            continue;
        }
        EXPECT_EQ(value("SyncOutlook"), "1");
        EXPECT_EQ(value("CalendarId"), "o-1");
        EXPECT_EQ(value("CalendarName"), "Rota");
        EXPECT_EQ(value("OutlookLastCalendarId"), "<none>");
        EXPECT_EQ(logged("sign-in removed from this"), 0);
        EXPECT_EQ(logged("Sign out of Outlook: nothing was changed"), 1);
        EXPECT_NE(outlook.accountRow().label, "Not signed in");
        EXPECT_TRUE(namesOnlyShownButtons(outlook.message(), outlook.accountRow()));
        if (c.lockedBeforeReading) {
            EXPECT_EQ(outlook.accountRow(), before);
        }

        model->refresh();
        dispatcher.runUntilIdle();
        EXPECT_EQ(outlook.accountRow().label, "Signed in as ada@example.test");
        EXPECT_TRUE(namesOnlyShownButtons(outlook.message(), outlook.accountRow()));
    }
}

// The actions that need the keyring (Test Keyring, Check and save, Sign in)
// ask for the unlock where it is locked, and say so plainly when it stays
// locked; given, they go on.
TEST_F(KeyringStateTest, ActionsThatNeedTheKeyringAskForTheUnlock) {
    struct Case {
        const char* name;
        UnlockOutcome unlock;
    };
    for (const auto& c : {Case{"dismissed", UnlockOutcome::dismissed}, Case{"unlocked", UnlockOutcome::unlocked}}) {
        SCOPED_TRACE(c.name);
        const bool opens = c.unlock == UnlockOutcome::unlocked;
        model.reset();
        keychain.unavailable(std::nullopt);
        Product::setCurrent(product);
        keychain.deleteItem(KeychainCredentialStore::account);
        storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
        keychain.unavailable(KeyringUnavailable::locked);
        keychain.answerUnlocks(c.unlock);
        startWithFlow();
        dispatcher.runUntilIdle();
        ModelSettingsActions actions(*model);

        // Test Keyring: the last reading found it locked.
        int asked = keychain.unlockCalls();
        std::string report;
        actions.testKeyring([&](std::string line) { report = std::move(line); });
        dispatcher.runUntilIdle();
        EXPECT_EQ(keychain.unlockCalls() - asked, 1);
        EXPECT_EQ(report, opens ? "Keyring OK: wrote, read back and deleted an item in memory (kept only while the "
                                  "program runs)."
                                : "Keyring FAILED: the keyring is locked and was not unlocked, so nothing was tried.");

        // Check and save: nothing of the feed is stored, so only the save finds the lock.
        keychain.unavailable(KeyringUnavailable::locked);
        keychain.answerUnlocks(c.unlock);
        asked = keychain.unlockCalls();
        std::optional<CredentialResult> saved;
        actions.check("", "", "https://feed.example.test/calendar.ics", [&](CredentialResult r) { saved = r; });
        dispatcher.runUntilIdle();
        EXPECT_EQ(keychain.unlockCalls() - asked, 1);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->ok, opens) << saved->message;
        keychain.unavailable(std::nullopt);
        EXPECT_EQ(keychain.read(KeychainCredentialStore::account).has_value(), opens);

        // Sign in: the stored sign-in is locked; the browser opens only once it is open.
        keychain.unavailable(KeyringUnavailable::locked);
        keychain.answerUnlocks(c.unlock);
        model->refresh();
        dispatcher.runUntilIdle();
        asked = keychain.unlockCalls();
        CalendarSetupPresenter outlook(Providers::outlook, actions);
        browser.signIn = true;
        outlook.signIn();
        dispatcher.runUntilIdle();
        EXPECT_EQ(keychain.unlockCalls() - asked, 1);
        EXPECT_EQ(browser.opened.empty(), !opens);
        EXPECT_EQ(outlook.message(), opens ? ""
                                           : "Not signed in: the keyring is locked, so the sign-in could not be "
                                             "stored.");
        EXPECT_TRUE(namesOnlyShownButtons(outlook.message(), outlook.accountRow()));
        browser.opened.clear();
        keychain.unavailable(std::nullopt);
    }
}

// "Test Keyring" on a keyring that locked after the last reading, which
// still shows it open: the self-test's write finds the lock, and the unlock
// is asked as where the reading knew it; given, the test runs again. Any
// other failure keeps its report line and asks nothing.
TEST_F(KeyringStateTest, TestKeyringAsksForTheUnlockWhereTheKeyringLockedSinceTheLastReading) {
    struct Case {
        const char* name;
        KeyringUnavailable since;
        UnlockOutcome unlock;
        int unlockCalls;
        std::string report;
    };
    const Case cases[] = {
        {"locked, unlock given", KeyringUnavailable::locked, UnlockOutcome::unlocked, 1,
         "Keyring OK: wrote, read back and deleted an item in memory (kept only while the program runs)."},
        {"locked, unlock dismissed", KeyringUnavailable::locked, UnlockOutcome::dismissed, 1,
         "Keyring FAILED: the keyring is locked and was not unlocked, so nothing was tried."},
        {"not answering: no unlock is any use", KeyringUnavailable::noAnswer, UnlockOutcome::unlocked, 0,
         "Keyring FAILED: Keyring error 24: Timeout was reached"},
        {"gone: no unlock is any use", KeyringUnavailable::gone, UnlockOutcome::unlocked, 0,
         "Keyring FAILED: Keyring error 2: the name is not activatable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        keychain.unavailable(std::nullopt);
        storeEverything();
        startWatching();
        dispatcher.runUntilIdle();
        ASSERT_FALSE(model->keyringView().locked());
        ASSERT_EQ(model->feedSummary.get(), "Feed: feed.example.test");

        keychain.unavailable(c.since);
        keychain.answerUnlocks(c.unlock);
        const int asked = keychain.unlockCalls();
        ModelSettingsActions actions(*model);
        std::optional<std::string> report;
        actions.testKeyring([&](std::string line) { report = std::move(line); });
        dispatcher.runUntilIdle();
        EXPECT_EQ(keychain.unlockCalls() - asked, c.unlockCalls);
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, c.report);
        // The reading after it shows the keyring as the test left it.
        if (c.since == KeyringUnavailable::locked) {
            EXPECT_EQ(model->feedSummary.get(), c.unlock == UnlockOutcome::unlocked ? "Feed: feed.example.test"
                                                                                    : "Feed: the keyring is locked");
        }
    }
    keychain.unavailable(std::nullopt);
}

// Before the first keyring reading nothing is known: the status and the
// panel's feed line must not say "not set up" while the reading (or a prompt
// ahead of it) waits, or the start-up would act on it.
TEST_F(KeyringStateTest, NothingIsShownAsNotSetUpBeforeTheFirstReading) {
    storeEverything();
    startWatching();
    EXPECT_FALSE(model->status.get().problem) << model->status.get().text;
    EXPECT_EQ(model->feedSummary.get(), "Reading the keyring\u2026");
    // "Sync now" while the reading waits: never "Not set up yet" beside "Syncing…".
    model->syncNow();
    EXPECT_TRUE(model->syncing.get());
    EXPECT_EQ(notSetUpWhileSyncing, 0);
    dispatcher.runUntilIdle();
    EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
}

// The program's stop while the unlock prompt is up: the stop signal's thread
// ends what is in flight (the prompt's wait, every keyring call) before the
// main thread learns of the quit. The unlock's end is logged as the stop,
// and nothing starts after it: no reading, and no pass that waited on the
// worker behind the prompt.
TEST_F(KeyringStateTest, AStopWhileTheUnlockPromptIsUpIsLoggedAsTheStopAndStartsNothing) {
    storeEverything();
    keychain.unavailable(KeyringUnavailable::locked);
    MainThreadWatch watch(keychain, dispatcher);
    startWith(dispatcher, prompter, watch);
    dispatcher.runUntilIdle();
    ASSERT_EQ(model->status.get().text, "The keyring is locked");

    std::optional<UnlockOutcome> answered;
    model->unlockKeyring([&](UnlockOutcome outcome) { answered = outcome; });
    // The person's actions that wait for the same unlock end with the
    // program too, and none of them says the keyring refused.
    std::optional<std::string> signedOut;
    model->accounts().signOut(Providers::outlook,
                              [&](std::optional<std::string> text) { signedOut = text.value_or(""); });
    ModelSettingsActions actions(*model);
    std::optional<std::string> report;
    actions.testKeyring([&](std::string line) { report = std::move(line); });
    bool runEnded = false;
    model->runSync(SyncTrigger::timer, [&] { runEnded = true; });
    // What the stop signal's thread does while both wait on the worker.
    sleeper.stop.request_stop();
    keychain.stop();
    const int callsBeforeTheStop = watch.elsewhere;
    dispatcher.runUntilIdle();

    EXPECT_EQ(answered, UnlockOutcome::stopped);
    EXPECT_EQ(logged("The program is stopping, so the keyring's unlock is no longer waited for."), 1);
    EXPECT_EQ(logged("could not be asked to unlock"), 0);
    EXPECT_EQ(logged("was not unlocked"), 0);
    EXPECT_EQ(signedOut, std::nullopt);
    EXPECT_EQ(report, std::nullopt);
    EXPECT_EQ(logged("--- Feed pass started"), 0);
    EXPECT_EQ(watch.elsewhere, callsBeforeTheStop) << "the keyring was asked after the stop";
    EXPECT_TRUE(runEnded);
    EXPECT_FALSE(model->syncing.get());
    EXPECT_EQ(dispatcher.pending(), 0u) << "something was scheduled after the stop";
    EXPECT_EQ(model->status.get().text, "The keyring is locked");
}

// A sign-in read that ran into the time-out: the status says the keyring did
// not answer, with no fix (there is nothing to do), and follows the keyring
// again once the store asks it again, a minute later, even where a tick fell
// inside the store's quiet spell and found it quiet.
TEST_F(KeyringStateTest, AfterATimeOutTheStatusFollowsTheKeyringOnceTheStoreAsksAgain) {
    storeEverything();
    QuietAfterNoAnswer quiet(keychain, clock);
    startWith(dispatcher, prompter, quiet);
    dispatcher.runUntilIdle();
    const std::string answering = model->status.get().text;
    ASSERT_NE(answering, "The keyring did not answer");
    std::vector<std::string> mismatched;
    model->status.listen([&mismatched](const SyncStatus& status) {
        if (status.text == "The keyring did not answer" && status.fix) mismatched.push_back(status.text);
    });

    keychain.unavailable(KeyringUnavailable::noAnswer, {"oauth-outlook"});
    model->refresh();
    dispatcher.runUntilIdle();
    ASSERT_EQ(model->status.get().text, "The keyring did not answer");
    EXPECT_EQ(model->status.get().fix, std::nullopt);
    EXPECT_EQ(logged("it is read again in a minute"), 1);
    // It answers again a moment later; the next tick comes inside the quiet spell.
    keychain.unavailable(std::nullopt);
    dispatcher.advance(50);
    tick();
    EXPECT_EQ(model->status.get().text, "The keyring did not answer");
    dispatcher.advance(KeychainStore::quietAfterNoAnswer - 50);
    EXPECT_EQ(model->status.get().text, answering);
    EXPECT_EQ(logged("The keyring can be read again."), 1);
    EXPECT_TRUE(mismatched.empty());
    EXPECT_EQ(dispatcher.pending(), 0u) << "a readable keyring is not read again";
}

// A keyring that cannot say whether anything of ours is in it (its default
// collection locked and nothing found, as one loaded locked from disk) is
// shown locked, never empty: no "not set up", no "Not signed in", for the
// items stored and the one that is not; the pass does not say that nothing
// is stored. An unlock made elsewhere shows at the next tick.
TEST_F(KeyringStateTest, AKeyringThatCannotSayWhatItHoldsIsShownLockedNotEmpty) {
    storeEverything();
    keychain.failWith(KeychainUnavailableError(KeyringUnavailable::locked, 2, "the collection is locked"));
    keychain.answerUnlocks(UnlockOutcome::dismissed);
    startWatching();
    dispatcher.runUntilIdle();
    EXPECT_EQ(model->status.get().text, "The keyring is locked");
    EXPECT_EQ(model->status.get().fix, Fix::unlock());
    EXPECT_FALSE(model->status.get().settingUp);
    EXPECT_EQ(model->feedSummary.get(), "Feed: the keyring is locked");
    ModelSettingsActions actions(*model);
    FeedSetupPresenter feed(actions);
    feed.shown();
    EXPECT_FALSE(feed.fieldsShown());
    EXPECT_TRUE(feed.unlockShown());
    for (const auto& provider : {Providers::outlook, Providers::google}) {
        SCOPED_TRACE(provider.id);
        const AccountRow row = CalendarSetupPresenter(provider, actions).accountRow();
        EXPECT_NE(row.label, "Not signed in");
        EXPECT_TRUE(row.unlock);
    }

    syncOnce();
    EXPECT_EQ(logged("credential stored yet"), 0);
    EXPECT_EQ(logged("feed credential could not be read from the keyring now: the keyring is locked"), 1);
    EXPECT_EQ(model->status.get().text, "The keyring is locked");
    EXPECT_EQ(notSetUpWhileSyncing, 0);

    keychain.failWith(std::nullopt);
    tick();
    EXPECT_EQ(model->feedSummary.get(), "Feed: feed.example.test");
    EXPECT_EQ(CalendarSetupPresenter(Providers::google, actions).accountRow().label, "Not signed in");
    EXPECT_EQ(CalendarSetupPresenter(Providers::outlook, actions).accountRow().label, "Signed in as ada@example.test");
}

// Settings says the same as the panel until the keyring's first reading is
// back, however slow the keyring: that it is being read, in place of empty
// feed fields and "Not signed in", and with no button that would replace
// what is stored. The reading is news to the windows even where the
// keyring holds nothing, so they redraw from it.
TEST_F(KeyringStateTest, SettingsShowsTheKeyringBeingReadUntilTheFirstReading) {
    struct Case {
        const char* name;
        bool stored;
        const char* link;
        const char* account;
    };
    const Case cases[] = {
        {"nothing stored", false, "", "Not signed in"},
        {"everything stored", true, "https://feed.example.test/calendar.ics", "Signed in as ada@example.test"},
    };
    int redraws = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        if (c.stored) storeEverything();
        startWatching();
        ModelSettingsActions actions(*model);
        FeedSetupPresenter feed(actions);
        feed.shown();
        CalendarSetupPresenter outlook(Providers::outlook, actions);
        redraws = 0;
        model->settingsVersion.listen([&redraws](const int&) { ++redraws; });

        EXPECT_EQ(model->feedSummary.get(), "Reading the keyring\u2026");
        EXPECT_EQ(feed.unreadableNotice(), "Reading the keyring\u2026");
        EXPECT_FALSE(feed.fieldsShown());
        EXPECT_FALSE(feed.forgetShown());
        EXPECT_FALSE(feed.checkEnabled());
        EXPECT_EQ(outlook.accountRow().label, "Reading the keyring\u2026");
        EXPECT_EQ(outlook.accountRow().button, "");

        dispatcher.runUntilIdle();
        EXPECT_GT(redraws, 0);
        feed.keyringRead();
        EXPECT_TRUE(feed.fieldsShown());
        EXPECT_EQ(feed.link(), c.link);
        EXPECT_EQ(outlook.accountRow().label, c.account);
        EXPECT_FALSE(outlook.accountRow().button.empty());
    }
}

// The desktop's prompt holds the worker for as long as the person takes; the
// main loop answers meanwhile, and the status says the keyring is locked
// until the unlock comes back, then shows what it holds.
TEST_F(KeyringStateTest, WhileTheUnlockPromptWaitsTheMainLoopAnswersAndTheStatusSaysLocked) {
    storeEverything();
    keychain.unavailable(KeyringUnavailable::locked);
    keychain.holdUnlocks();
    MainLoop loop;
    startWith(loop, prompter, keychain);
    bool answeredWhilePromptWaits = false;
    std::string statusWhilePromptWaits;
    std::thread releaser;
    loop.postToMain([&] {
        model->refresh([&] {
            if (!model->status.get().fix) {
                ADD_FAILURE() << "no fix for a locked keyring: " << model->status.get().text;
                return loop.quit();
            }
            model->perform(*model->status.get().fix);
            // A thread of the test's own lets the prompt go once the main
            // loop has answered while it waited.
            releaser = std::thread([&] {
                keychain.waitForHeldUnlock();
                loop.postToMain([&] {
                    answeredWhilePromptWaits = true;
                    statusWhilePromptWaits = model->status.get().text;
                    model->unlockKeyring([&](UnlockOutcome) { loop.quit(); });
                    keychain.releaseUnlocks(UnlockOutcome::unlocked);
                });
            });
        });
    });
    // Only bounds a run that hangs.
    const auto deadline = loop.afterOnMain(60, [&] { loop.quit(); });
    loop.run();
    deadline->cancel();
    keychain.releaseUnlocks(UnlockOutcome::unlocked);
    const std::string shown = model->feedSummary.get();
    // Lets a releaser go that never saw a prompt (a run that went wrong).
    keychain.stop();
    if (releaser.joinable()) releaser.join();
    loop.stopWorker();
    EXPECT_TRUE(answeredWhilePromptWaits);
    EXPECT_EQ(statusWhilePromptWaits, "The keyring is locked");
    EXPECT_EQ(keychain.unlockCalls(), 1) << "a second request waits for the prompt that is up";
    EXPECT_EQ(shown, "Feed: feed.example.test");
    model.reset();
}
}  // namespace
}  // namespace zorvimate::test
