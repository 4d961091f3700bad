#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/MainLoop.hpp"
#include "app/settings/ModelSettingsActions.hpp"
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

    actions.deleteCredential();
    actions.refresh();
    dispatcher.runUntilIdle();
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

}  // namespace
}  // namespace zorvimate::test
