// The Secret Service store against a keyring locked, loaded locked from
// disk, asking for its password, stuck or gone. Each test runs on a session
// bus of its own with its own gnome-keyring
// (tests/support/with-private-keyring.sh, which ctest runs it under): it
// locks, stops, kills and restarts that keyring, which no other test shares.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libsecret/secret.h>

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/Uptime.hpp"
#include "core/edition/Product.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/ActivatingSessionBus.hpp"
#include "support/BusMonitor.hpp"
#include "support/ChildProcess.hpp"
#include "support/HeldSecretService.hpp"
#include "support/KeyringPrompter.hpp"
#include "support/LockedKeyring.hpp"
#include "support/PlantedSecret.hpp"
#include "support/RestartedKeyring.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate {
namespace {

using namespace std::chrono_literals;

}  // namespace

void PrintTo(KeyringUnavailable reason, std::ostream* out) {
    constexpr const char* names[] = {"locked", "noAnswer", "gone", "stopped"};
    *out << names[static_cast<int>(reason)];
}

void PrintTo(UnlockOutcome outcome, std::ostream* out) {
    constexpr const char* names[] = {"unlocked", "dismissed", "unavailable"};
    *out << names[static_cast<int>(outcome)];
}

namespace {

// Every method call the bus routes to the Secret Service, seen by a monitor
// connection of the bus's own: the bus hands it each call as it routes it,
// also while the keyring is stopped and answers none.
class SecretServiceCalls {
public:
    /// `onCall` runs on GDBus's own thread with each call's method name, as
    /// the bus routes it.
    explicit SecretServiceCalls(std::function<void(const std::string&)> onCall = {}) : onCall_(std::move(onCall)) {}

    /// How many calls were seen, of any method.
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return members_.size();
    }
    /// How many calls of the method were seen.
    std::size_t count(std::string_view member) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(members_.begin(), members_.end(), member));
    }
    /// Waits until a call of the method was seen. The time bounds a hang only.
    bool waitFor(std::string_view member) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 60s, [&] {
            return std::find(members_.begin(), members_.end(), member) != members_.end();
        });
    }

private:
    // On GDBus's own thread.
    void seen(GDBusMessage* message) {
        const char* member = g_dbus_message_get_member(message);
        const std::string name = member ? member : "";
        if (onCall_) onCall_(name);
        {
            std::lock_guard lock(mutex_);
            members_.push_back(name);
        }
        arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> members_;
    const std::function<void(const std::string&)> onCall_;
    // Last: it calls `seen` from the time it is made until it is gone.
    const test::BusMonitor monitor_{{"type='method_call',destination='org.freedesktop.secrets'"},
                                    [this](GDBusMessage* message) { seen(message); }};
};

// Why the call was refused; none when it answered.
std::optional<KeyringUnavailable> unavailable(const std::function<void()>& call) {
    try {
        call();
    } catch (const KeychainUnavailableError& error) {
        return error.reason();
    } catch (const KeychainError& error) {
        ADD_FAILURE() << "a plain failure, where the keyring's state was expected: " << error.what();
    }
    return std::nullopt;
}

class SecretServiceOwnBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::onPrivateKeyring()) {
            GTEST_SKIP() << "Runs only on a bus of its own: tests/support/with-private-keyring.sh.";
        }
        Product::setCurrent(Product::general());
    }

    /// Each step's answer on a store that must not reach the keyring now:
    /// read, write and delete all refused for `reason`; unlock unavailable,
    /// or stopped once the program's stop has ended the store's calls.
    static void expectEveryCallRefused(SecretServiceKeychainStore& store, KeyringUnavailable reason) {
        EXPECT_EQ(unavailable([&] { (void)store.read(account); }), reason) << "read";
        EXPECT_EQ(unavailable([&] { (void)store.read(other); }), reason) << "read of another item";
        EXPECT_EQ(unavailable([&] { store.write("new", account); }), reason) << "write";
        EXPECT_EQ(unavailable([&] { store.deleteItem(account); }), reason) << "delete";
        EXPECT_EQ(store.unlock(),
                  reason == KeyringUnavailable::stopped ? UnlockOutcome::stopped : UnlockOutcome::unavailable)
            << "unlock";
    }

    static constexpr const char* account = "feed-credential";
    static constexpr const char* other = "oauth-outlook";
};

TEST_F(SecretServiceOwnBusTest, AnAnsweredPromptUnlocksTheKeyringAndTheItemReadsAgain) {
    SecretServiceKeychainStore store;
    store.write("secret", account);
    // Nothing locked: nothing to ask (no prompter serves yet).
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);

    test::LockedKeyring locked;
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::password, "keyring-test");
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::locked);
    // Only unlock() may bring up the prompt: a write into the locked
    // collection would have the keyring ask on its own.
    EXPECT_EQ(unavailable([&] { store.write("replacement", account); }), KeyringUnavailable::locked);
    EXPECT_TRUE(locked.locked());
    const SecretServiceCalls calls;
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);
    // Asked through the Secret Service, which brought up its own prompt.
    EXPECT_EQ(calls.count("Unlock"), 1u);
    EXPECT_TRUE(prompter.waitFor("answered yes")) << prompter.seen();
    EXPECT_FALSE(locked.locked());
    EXPECT_EQ(store.read(account), "secret");
}

TEST_F(SecretServiceOwnBusTest, ADismissedPromptLeavesTheKeyringLocked) {
    SecretServiceKeychainStore store;
    store.write("secret", account);
    test::LockedKeyring locked;
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::dismiss);
    EXPECT_EQ(store.unlock(), UnlockOutcome::dismissed);
    EXPECT_TRUE(prompter.waitFor("answered no")) << prompter.seen();
    EXPECT_TRUE(locked.locked());
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::locked);
    // Asked again, it prompts again.
    prompter.answer("keyring-test");
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);
    EXPECT_EQ(store.read(account), "secret");
}

// The quit ends the wait on a prompt at once. The prompt itself stays with
// the person: gnome-keyring aborts on a Dismiss of a prompt that is up, and a
// quit must not take the person's keyring daemon down with it.
TEST_F(SecretServiceOwnBusTest, AStopEndsAnUnlockWaitingOnThePromptAndLeavesTheKeyringServing) {
    SecretServiceKeychainStore store;
    store.write("secret", account);
    test::LockedKeyring locked;
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::hold);
    auto unlocking = std::async(std::launch::async, [&] { return store.unlock(); });
    ASSERT_TRUE(prompter.waitFor("prompt password")) << prompter.seen();

    // From another thread, as the quit does while the worker waits on the prompt.
    store.stop();
    // Left alone, the prompt is up until someone answers it: the bound is
    // for that hang.
    ASSERT_EQ(unlocking.wait_for(30s), std::future_status::ready) << "unlock() still waits on the prompt";
    EXPECT_EQ(unlocking.get(), UnlockOutcome::stopped);
    EXPECT_EQ(store.unlock(), UnlockOutcome::stopped);

    // The keyring still serves, still locked; answered now, the prompt opens it.
    EXPECT_TRUE(locked.locked());
    prompter.answer("keyring-test");
    EXPECT_TRUE(prompter.waitFor("done")) << prompter.seen();
    EXPECT_FALSE(locked.locked());
    EXPECT_EQ(SecretServiceKeychainStore().read(account), "secret");
}

TEST_F(SecretServiceOwnBusTest, AStopEndsACallInFlightAndEveryLaterCallWithoutAskingTheKeyring) {
    SecretServiceKeychainStore store;
    store.write("secret", account);
    const SecretServiceCalls calls;
    test::HeldSecretService held;
    ASSERT_TRUE(held.held()) << held.why();
    auto reading = std::async(std::launch::async, [&] { return unavailable([&] { (void)store.read(account); }); });
    ASSERT_TRUE(calls.waitFor("SearchItems"));

    store.stop();
    // Unstopped, the read waits out libsecret's 25 s for each call; stopped,
    // it ends at once. The bound is that time-out's, less some.
    ASSERT_EQ(reading.wait_for(20s), std::future_status::ready) << "the read still waits on the stopped keyring";
    EXPECT_EQ(reading.get(), KeyringUnavailable::stopped);

    const std::size_t before = calls.count();
    expectEveryCallRefused(store, KeyringUnavailable::stopped);
    EXPECT_EQ(calls.count(), before) << "a call after the stop went to the keyring";
}

// A keyring that did not answer in time (libsecret waits 25 s) is not asked
// again for a minute, by any call: one reading of several items costs one
// wait. Then the next call asks it again, and an answer is taken as it is.
TEST_F(SecretServiceOwnBusTest, ATimeOutQuietsEveryCallForAMinuteThenTheKeyringIsAskedAgain) {
    FixedUptime uptime(1000);
    SecretServiceKeychainStore store(uptime);
    store.write("secret", account);
    store.write("other secret", other);
    const SecretServiceCalls calls;
    {
        test::HeldSecretService held;
        ASSERT_TRUE(held.held()) << held.why();
        EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::noAnswer);

        const std::size_t before = calls.count();
        expectEveryCallRefused(store, KeyringUnavailable::noAnswer);
        uptime.advance(KeychainStore::quietAfterNoAnswer - 1);
        EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::noAnswer);
        EXPECT_EQ(calls.count(), before) << "the keyring was asked again within the minute";
    }
    uptime.advance(2);
    EXPECT_EQ(store.read(account), "secret");
    EXPECT_EQ(store.read(other), "other secret");
}

// The fetch of a secret itself runs into the time-out: that says nothing of
// the item either, which is fetched again once the minute is over (and then
// refused for its size, as such an item is).
TEST_F(SecretServiceOwnBusTest, ASecretWhoseFetchTimedOutIsFetchedAgainAfterTheMinute) {
    FixedUptime uptime(1000);
    SecretServiceKeychainStore store(uptime);
    // Tens of megabytes keep the daemon busy with its answer long after the
    // call reached it, so it is stopped before it has answered.
    test::plantSecret(account, 32 * 1024 * 1024);
    test::HeldSecretService held(true);
    ASSERT_TRUE(held.why().empty()) << held.why();
    std::mutex heldMutex;
    const SecretServiceCalls calls([&](const std::string& member) {
        std::lock_guard lock(heldMutex);
        if (member == "GetSecret") held.hold();
    });
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::noAnswer);
    {
        std::lock_guard lock(heldMutex);
        ASSERT_TRUE(held.held()) << (held.why().empty() ? "the fetch was never seen" : held.why());
        held.release();
    }
    uptime.advance(KeychainStore::quietAfterNoAnswer + 1);
    try {
        (void)store.read(account);
        ADD_FAILURE() << "an oversized item was read";
    } catch (const KeychainUnavailableError& error) {
        ADD_FAILURE() << "still refused as unavailable: " << error.what();
    } catch (const KeychainError& error) {
        EXPECT_NE(std::string(error.what()).find("larger than 64 KB"), std::string::npos) << error.what();
    }
    EXPECT_EQ(calls.count("GetSecret"), 2u);
}

// A keyring that leaves the bus, in the middle of a call or between calls, is
// gone; one started later (by the desktop, or on demand) serves the next call.
TEST_F(SecretServiceOwnBusTest, AKeyringThatLeftTheBusIsGoneAndOneStartedLaterIsAsked) {
    SecretServiceKeychainStore store;
    store.write("secret", account);
    const SecretServiceCalls calls;
    test::HeldSecretService held;
    ASSERT_TRUE(held.held()) << held.why();
    auto reading = std::async(std::launch::async, [&] { return unavailable([&] { (void)store.read(account); }); });
    ASSERT_TRUE(calls.waitFor("SearchItems"));
    ASSERT_EQ(::kill(held.pid(), SIGKILL), 0);
    EXPECT_EQ(reading.get(), KeyringUnavailable::gone);

    expectEveryCallRefused(store, KeyringUnavailable::gone);
    SecretServiceKeychainStore fresh;
    EXPECT_EQ(unavailable([&] { (void)fresh.read(account); }), KeyringUnavailable::gone) << "a store made after";

    // The same keyring files, unlocked by a new daemon.
    const test::ChildProcess keyring({"bash", "-c",
                                      "exec gnome-keyring-daemon --foreground --unlock --components=secrets "
                                      "< <(printf keyring-test) >/dev/null 2>&1"});
    ASSERT_TRUE(test::waitForSecretService());
    EXPECT_EQ(store.read(account), "secret");
    EXPECT_EQ(fresh.read(account), "secret");
}

// A keyring loaded locked from disk (the daemon started again without its
// password) knows a password-protected keyring's attributes only hashed and
// reports every item's schema as the generic one until it is unlocked. A
// stored item is locked, never absent; so is one never stored, since the
// locked keyring cannot say. Another program's item under our service and
// account is locked too while it cannot be told apart, and is not taken as
// ours once the keyring is open.
TEST_F(SecretServiceOwnBusTest, AKeyringLoadedLockedFromDiskIsLockedNotEmptyUntilItIsUnlocked) {
    constexpr const char* foreign = "foreign-item";
    constexpr const char* neverStored = "never-stored";
    const SecretSchema otherSchema = {
        "org.example.OtherProgram",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    const std::string service = Product::currentShared()->bundleId;
    const auto lookUpForeign = [&] {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(&otherSchema, nullptr, &error, "service", service.c_str(),
                                                   "account", foreign, nullptr);
        if (error) g_error_free(error);
        std::optional<std::string> result;
        if (found) result = found;
        secret_password_free(found);
        return result;
    };
    {
        SecretServiceKeychainStore before;
        before.write("secret", account);
        GError* error = nullptr;
        ASSERT_TRUE(secret_password_store_sync(&otherSchema, SECRET_COLLECTION_DEFAULT, "another program's", "theirs",
                                               nullptr, &error, "service", service.c_str(), "account", foreign,
                                               nullptr));
    }
    const test::RestartedKeyring restarted;
    ASSERT_TRUE(test::defaultCollectionLocked());

    struct Case {
        const char* account;
        std::optional<std::string> unlocked;  // what a read gives once the keyring is open
    };
    const Case cases[] = {
        {account, "secret"},
        {foreign, std::nullopt},      // found by service and account, but another program's
        {neverStored, std::nullopt},  // nothing to find, which a locked keyring cannot tell
    };
    SecretServiceKeychainStore store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(unavailable([&] { (void)store.read(c.account); }), KeyringUnavailable::locked) << "read";
        // A delete that cannot know whether it removed anything has not succeeded.
        EXPECT_EQ(unavailable([&] { store.deleteItem(c.account); }), KeyringUnavailable::locked) << "delete";
    }

    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::dismiss);
    EXPECT_EQ(store.unlock(), UnlockOutcome::dismissed);
    EXPECT_TRUE(prompter.waitFor("answered no")) << prompter.seen();
    EXPECT_TRUE(test::defaultCollectionLocked());
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::locked);

    prompter.answer("keyring-test");
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);
    EXPECT_TRUE(prompter.waitFor("answered yes")) << prompter.seen();
    EXPECT_FALSE(test::defaultCollectionLocked());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(store.read(c.account), c.unlocked);
    }
    // Not ours to delete: the other program keeps its item.
    store.deleteItem(foreign);
    EXPECT_EQ(lookUpForeign(), "theirs");
    store.deleteItem(account);
    EXPECT_EQ(store.read(account), std::nullopt);
}

// Our item in a keyring of its own, loaded locked from disk, while the
// default one is open: only the item found by its attributes, hashed as they
// are, tells that something is stored, and only it has the unlock ask for
// that keyring.
TEST_F(SecretServiceOwnBusTest, AnItemInAnotherKeyringLoadedLockedFromDiskIsLockedAndUnlocked) {
    constexpr const char* otherPassword = "another-keyring";
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::password, otherPassword);
    {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        ASSERT_TRUE(service) << error->message;
        SecretCollection* collection =
            secret_collection_create_sync(service, "Another", nullptr, SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
        ASSERT_TRUE(collection) << error->message;
        ASSERT_TRUE(prompter.waitFor("answered yes")) << prompter.seen();
        EXPECT_TRUE(secret_password_store_sync(&test::keychainItemSchema(),
                                               g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), "ours",
                                               "secret", nullptr, &error, "service",
                                               Product::currentShared()->bundleId.c_str(), "account", account,
                                               nullptr));
        g_object_unref(collection);
        g_object_unref(service);
    }
    const test::RestartedKeyring restarted;
    // The default keyring opened elsewhere, with its password; the other one
    // stays locked.
    test::LockedKeyring login;
    login.unlock();
    ASSERT_FALSE(test::defaultCollectionLocked());

    SecretServiceKeychainStore store;
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::locked);
    EXPECT_EQ(unavailable([&] { store.deleteItem(account); }), KeyringUnavailable::locked);
    EXPECT_EQ(store.read(other), std::nullopt) << "the open default keyring can say that nothing is stored";
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);
    EXPECT_TRUE(prompter.waitFor("answered yes")) << prompter.seen();
    EXPECT_EQ(store.read(account), "secret");
}

// An empty-password keyring loaded locked from disk opens on the Unlock call
// without a prompt (its answer names no prompt, "/"): that is an unlock, not
// a failure. The prompter dismisses whatever comes, so a prompt would show.
TEST_F(SecretServiceOwnBusTest, AnEmptyPasswordKeyringLoadedLockedFromDiskOpensWithoutAPrompt) {
    SecretServiceKeychainStore().write("secret", account);
    test::giveKeyringEmptyPassword();
    const test::RestartedKeyring restarted;
    ASSERT_TRUE(test::defaultCollectionLocked());

    SecretServiceKeychainStore store;
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::locked);
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::dismiss);
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);
    EXPECT_FALSE(test::defaultCollectionLocked());
    EXPECT_EQ(store.read(account), "secret");
}

// On a desktop's bus a keyring that crashed is started again by the next
// call that names it, without its password: the login keyring comes back
// loaded locked from disk, and what it holds is locked, never absent, until
// it is unlocked.
TEST_F(SecretServiceOwnBusTest, AKeyringKilledAndStartedAgainByTheBusIsLockedNotEmptyUntilItIsUnlocked) {
    // First: from here on, this process's session bus is that one.
    test::ActivatingSessionBus bus;
    SecretServiceKeychainStore store;
    store.write("secret", account);
    bus.killKeyring();

    // The first call may still be addressed to the keyring that crashed
    // (libsecret remembers it by its unique name) and find it gone; the
    // calls after it start the new one.
    const auto first = unavailable([&] { (void)store.read(account); });
    EXPECT_TRUE(first == KeyringUnavailable::gone || first == KeyringUnavailable::locked)
        << testing::PrintToString(first);
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::locked);
    ASSERT_TRUE(test::defaultCollectionLocked()) << "no keyring loaded from disk serves";
    EXPECT_EQ(unavailable([&] { (void)store.read(other); }), KeyringUnavailable::locked) << "never stored";
    EXPECT_EQ(unavailable([&] { store.deleteItem(account); }), KeyringUnavailable::locked);

    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::password);
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);
    EXPECT_TRUE(prompter.waitFor("answered yes")) << prompter.seen();
    EXPECT_EQ(store.read(account), "secret");
    EXPECT_EQ(store.read(other), std::nullopt);
}

// A keyring that leaves the bus while its password prompt is up will never
// answer it: the unlock ends as soon as the keyring is gone, instead of
// waiting on the worker until the program quits. Were that missed, the test
// would hang until its time-out.
TEST_F(SecretServiceOwnBusTest, AnUnlockEndsWhenTheKeyringLeavesTheBusWhileItsPromptIsUp) {
    SecretServiceKeychainStore store;
    store.write("secret", account);
    const test::RestartedKeyring restarted;
    test::KeyringPrompter prompter(test::KeyringPrompter::Answer::hold);
    auto unlocking = std::async(std::launch::async, [&] { return store.unlock(); });
    ASSERT_TRUE(prompter.waitFor("prompt password")) << prompter.seen();

    ASSERT_EQ(::kill(restarted.pid(), SIGKILL), 0);
    EXPECT_EQ(unlocking.get(), UnlockOutcome::unavailable);
    EXPECT_EQ(unavailable([&] { (void)store.read(account); }), KeyringUnavailable::gone);
}

}  // namespace
}  // namespace zorvimate
