// The program itself, headless, with its feed credential stored and the
// keyring locked, as after a login that does not unlock it (a plain window
// manager, auto-login), or loaded locked from disk by a keyring daemon
// started again without its password. Each test process runs on a session
// bus of its own with its own gnome-keyring
// (tests/support/with-private-keyring.sh); the keyring's password prompts go
// to the tests' stand-in prompter, which answers, dismisses or holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ShellSmokeTest.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/KeyringPrompter.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/LockedKeyring.hpp"
#include "support/RestartedKeyring.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate {
namespace {

using namespace std::chrono_literals;

// The first timed pass comes once the start has settled, some two minutes
// after it; this only bounds a run that never gets there.
constexpr std::chrono::minutes firstPassBound(4);
// A later pass comes at the next minute's tick.
constexpr std::chrono::minutes nextPassBound(3);

std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

constexpr std::string_view passStarted = "--- Feed pass started";
constexpr std::string_view passFoundItLocked = "credential could not be read from the keyring now";
constexpr std::string_view unlockAsked = "The keyring is locked - asking for it to be unlocked.";

// The feed credential stored, the terms agreed, the keyring still open.
class ShellSmokeStoredCredentialTest : public ShellSmokeTest {
protected:
    void SetUp() override {
        if (!test::onPrivateKeyring()) {
            GTEST_SKIP() << "Runs only on a bus of its own: tests/support/with-private-keyring.sh.";
        }
        Product::setCurrent(Product::general());
        feedServer = std::make_unique<test::LocalFeedServer>();
        // Stored as the program stores it, through the real keyring.
        {
            SecretServiceKeychainStore keyring;
            KeychainCredentialStore(keyring).save(FeedCredential{"", "", feedServer->url("/calendar.ics")});
        }
        agreeToTerms();
    }

    // The program's session: its curl trusts the feed server's own authority.
    std::map<QString, QString> session() const {
        auto out = keyringSession;
        out["CURL_CA_BUNDLE"] = QString::fromStdString(feedServer->caFile().string());
        return out;
    }

    // Waits, woken by each change of the log or the data folder, until `done`
    // holds; the bound only ends a run that never gets there.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) const {
        const QFileSystemWatcher watcher({QString::fromStdString(dataFolder().string()),
                                          QString::fromStdString((dataFolder() / "zorvimate.log").string())});
        return test::waitUntil(done, bound);
    }
    std::size_t logged(std::string_view text) const { return occurrences(logText(), text); }
    std::filesystem::path passStamp() const {
        return AppPaths(dataFolder(), Product::general().name).lastPassFile();
    }

    // What no pass may say of a credential that is stored.
    void expectNeverAskedToEnterItAgain() const {
        const std::string log = lowered(logText());
        EXPECT_EQ(log.find("again in settings"), std::string::npos) << logText();
        EXPECT_EQ(log.find("not set up"), std::string::npos) << logText();
        EXPECT_EQ(log.find("credential stored yet"), std::string::npos) << logText();
    }

    bool feedFetched() const {
        const auto requests = feedServer->requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const test::LoggedRequest& r) { return r.path == "/calendar.ics"; });
    }

    // The program with its keyring found locked: the first pass asks the
    // unlock once, the answer opens the keyring, and the pass goes again and
    // fetches with the stored credential; nothing says it was never stored.
    void unlockAnsweredFetchesTheFeed() {
        test::KeyringPrompter prompter(test::KeyringPrompter::Answer::password);
        auto running = start(session());
        ASSERT_TRUE(prompter.waitFor("prompt password", firstPassBound)) << prompter.seen() << logText();
        ASSERT_TRUE(prompter.waitFor("answered yes")) << prompter.seen();
        EXPECT_TRUE(waitFor([&] { return logged("Feed OK - ") > 0; }, 120s)) << logText();
        EXPECT_FALSE(test::defaultCollectionLocked());
        EXPECT_TRUE(feedFetched());

        stop(*running);
        EXPECT_EQ(logged(unlockAsked), 1u) << logText();
        EXPECT_EQ(logged("The keyring was unlocked."), 1u) << logText();
        expectNeverAskedToEnterItAgain();
    }

    std::unique_ptr<test::LocalFeedServer> feedServer;
};

// ... and the keyring locked through the Secret Service's Lock call.
class ShellSmokeLockedKeyringTest : public ShellSmokeStoredCredentialTest {
protected:
    void SetUp() override {
        ShellSmokeStoredCredentialTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        locked = std::make_unique<test::LockedKeyring>();
        ASSERT_TRUE(locked->locked());
    }

    std::unique_ptr<test::LockedKeyring> locked;
};

// The unlock is answered: the first pass found the keyring locked and asked
// for it once, the keyring opens, and the pass goes again and fetches.
TEST_F(ShellSmokeLockedKeyringTest, TheUnlockAnsweredOpensTheKeyringAndThePassFetchesTheFeed) {
    ASSERT_TRUE(locked->locked());
    unlockAnsweredFetchesTheFeed();
}

// The unlock is dismissed: the keyring stays locked and the log says so;
// the passes after it find it locked and ask nobody again (the person asks
// through the fix or an action that needs the keyring).
TEST_F(ShellSmokeLockedKeyringTest, TheUnlockDismissedIsNotAskedAgainByTheNextPasses) {
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::dismiss);
    auto running = start(session());
    ASSERT_TRUE(prompter.waitFor("prompt password", firstPassBound)) << prompter.seen() << logText();
    ASSERT_TRUE(prompter.waitFor("answered no")) << prompter.seen();
    ASSERT_TRUE(waitFor([&] { return logged("The keyring stays locked: the unlock was dismissed.") == 1; }, 60s))
        << logText();

    // Two more passes, each at the next tick: without the stamp of the last
    // pass the next one is due at once. The second one starts only after
    // everything the first did once it was over, an unlock it asked included.
    for (const std::size_t pass : {2u, 3u}) {
        SCOPED_TRACE(pass);
        std::filesystem::remove(passStamp());
        ASSERT_TRUE(waitFor(
            [&] { return logged(passFoundItLocked) >= pass && std::filesystem::exists(passStamp()); },
            nextPassBound))
            << logText();
    }
    stop(*running);
    // The program says each time it asks; the prompter's events after the
    // first prompt are not read here.
    EXPECT_EQ(logged(passStarted), 3u) << logText();
    EXPECT_EQ(logged(unlockAsked), 1u) << logText();
    EXPECT_EQ(logged("The keyring stays locked"), 1u) << logText();
    EXPECT_TRUE(locked->locked());
    expectNeverAskedToEnterItAgain();
}

// A stop while the unlock prompt is up ends the program within seconds. The
// prompt stays up (dismissing it from the program's side would bring
// gnome-keyring down); the test lets it go afterwards.
TEST_F(ShellSmokeLockedKeyringTest, AStopEndsItWithinSecondsWhileTheUnlockPromptIsUp) {
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::hold);
    auto running = start(session());
    ASSERT_TRUE(prompter.waitFor("prompt password", firstPassBound)) << prompter.seen() << logText();
    // The stop waited for the person's answer.
    const bool ended = stopWithin20Seconds(*running);
    prompter.dismiss();
    if (!ended) return;
    EXPECT_NE(logText().find("Zorvimate stopped."), std::string::npos) << logText();
    expectNeverAskedToEnterItAgain();
}

// The keyring daemon started again without its password, as an auto-login,
// a login password changed since, or a restart after a crash leaves it: the
// login keyring loads locked from disk and, password-protected, hides what
// it holds until it is unlocked. The first pass still finds the credential
// stored but locked, says so and asks the unlock; nothing says it was never
// stored.
TEST_F(ShellSmokeStoredCredentialTest, AKeyringLoadedLockedFromDiskIsAskedToUnlockAndThePassFetchesTheFeed) {
    const test::RestartedKeyring restarted;
    ASSERT_TRUE(test::defaultCollectionLocked());
    unlockAnsweredFetchesTheFeed();
}

// An empty-password keyring loaded locked from disk opens on the unlock
// without a prompt (the prompter dismisses any, which would show), and the
// pass fetches with the stored credential.
TEST_F(ShellSmokeStoredCredentialTest, AnEmptyPasswordKeyringLoadedLockedFromDiskOpensAndThePassFetchesTheFeed) {
    test::giveKeyringEmptyPassword();
    const test::RestartedKeyring restarted;
    ASSERT_TRUE(test::defaultCollectionLocked());
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::dismiss);
    auto running = start(session());
    EXPECT_TRUE(waitFor([&] { return logged("Feed OK - ") > 0; }, firstPassBound)) << logText();
    EXPECT_FALSE(test::defaultCollectionLocked());
    EXPECT_TRUE(feedFetched());

    stop(*running);
    EXPECT_EQ(logged("The keyring was unlocked."), 1u) << logText();
    expectNeverAskedToEnterItAgain();
}

}  // namespace
}  // namespace zorvimate
