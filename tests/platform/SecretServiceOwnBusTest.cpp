// The Secret Service store against a keyring locked, asking for its
// password, stuck or gone. Each test runs on a session bus of its own with
// its own gnome-keyring (tests/support/with-private-keyring.sh, which ctest
// runs it under): it locks, stops and kills that keyring, which no other
// test shares.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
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
#include "support/BusMonitor.hpp"
#include "support/ChildProcess.hpp"
#include "support/HeldSecretService.hpp"
#include "support/KeyringPrompter.hpp"
#include "support/LockedKeyring.hpp"
#include "support/PlantedSecret.hpp"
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

// Waits until some process serves the Secret Service on the session bus, on
// the bus's own word (its NameOwnerChanged). The time bounds a hang only.
bool waitForSecretService() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool appeared = false;
    bool late = false;
    const guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &appeared, nullptr);
    GSource* bound = g_timeout_source_new_seconds(60);
    g_source_set_callback(
        bound,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(bound, context);
    while (!appeared && !late) g_main_context_iteration(context, TRUE);
    g_source_destroy(bound);
    g_source_unref(bound);
    g_bus_unwatch_name(watch);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return appeared;
}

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
        uptime.advance(SecretServiceKeychainStore::quietAfterTimeout - 1);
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
    uptime.advance(SecretServiceKeychainStore::quietAfterTimeout + 1);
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
    ASSERT_TRUE(waitForSecretService());
    EXPECT_EQ(store.read(account), "secret");
    EXPECT_EQ(fresh.read(account), "secret");
}

}  // namespace
}  // namespace zorvimate
