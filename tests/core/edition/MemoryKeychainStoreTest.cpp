/*
 * Runs the shared keychain contract against the in-memory store, then checks its scripted
 * behaviour, the error text and the date conversion. Failures are scripted with failWith, which
 * takes an error, or with unavailable, which takes a reason and, if wanted, a list of accounts;
 * std::nullopt lifts either one and the items stored before can be read again. Unlock answers are
 * scripted too. A held unlock blocks its caller, so those tests call it on a second thread, wait
 * until it is held, then release or stop it before they join.
 */
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/KeychainStoreContract.hpp"
#include "core/edition/MemoryKeychainStore.hpp"

namespace zorvimate {

// The typed contract suite takes this type as its parameter and gets its stores through the static
// functions, as pointers to the KeychainStore interface.
struct MemoryTraits {
    static bool available() { return true; }
    static std::unique_ptr<KeychainStore> make() { return std::make_unique<MemoryKeychainStore>(); }
    // Each test has a store of its own, so every item in it counts.
    static std::size_t selfTestItemCount(KeychainStore& store) {
        // The cast is to a reference, so another kind of store would throw std::bad_cast here
        // instead of giving a wrong count.
        return dynamic_cast<MemoryKeychainStore&>(store).count();
    }
    static std::size_t itemCount(KeychainStore& store, std::string_view account) {
        // What counts is whether read found the account, not what it holds, so an item with an
        // empty secret still counts as 1.
        return store.read(account) ? 1 : 0;
    }
};

}  // namespace zorvimate

namespace zorvimate::test {
// The prefix goes into the generated test names and keeps them apart from those of other stores
// run through the same suite.
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, KeychainStoreContract, MemoryTraits);
}  // namespace zorvimate::test

namespace zorvimate {
namespace {

TEST(KeychainErrorTest, PrintsTheCodeAndTheStoresMessage) {
    struct Case {
        std::int32_t status;
        std::optional<std::string> message;
        std::string text;
    };
    // An absent message and an empty one print alike: status 7 with "" gives "Keyring error 7:
    // unknown".
    const Case cases[] = {
        {-25300, "The specified item could not be found in the keychain.",
         "Keyring error -25300: The specified item could not be found in the keychain."},
        {2, std::nullopt, "Keyring error 2: unknown"},
        {7, "", "Keyring error 7: unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const KeychainError error(c.status, c.message);
        EXPECT_EQ(std::string(error.what()), c.text);
        EXPECT_EQ(error.status(), c.status);
    }
}

TEST(MemoryKeychainStoreTest, AStoreOutOfReachFailsEveryCallAndTheSelfTestSaysSo) {
    MemoryKeychainStore store;
    store.failWith(KeychainError(2, "The name is not activatable"));
    EXPECT_THROW((void)store.read("a"), KeychainError);
    EXPECT_THROW(store.write("x", "a"), KeychainError);
    EXPECT_THROW(store.deleteItem("a"), KeychainError);
    const FixedClock clock(Instant{});
    // The self test does not throw when the store fails; it returns the error's own text behind
    // "Keyring FAILED: ".
    EXPECT_EQ(store.selfTest(clock), "Keyring FAILED: Keyring error 2: The name is not activatable");
    store.failWith(std::nullopt);
    // Also shows that the write refused above left nothing behind under "a".
    EXPECT_EQ(store.read("a"), std::nullopt);
}

// The tests of what shows the keyring's state play a keyring that cannot
// answer now through this store: the reason must reach them whole.
TEST(MemoryKeychainStoreTest, AKeyringThatCannotAnswerNowKeepsItsReason) {
    MemoryKeychainStore store;
    store.write("secret", "kept");
    // The handler below catches this type alone, so a store that threw a plain KeychainError
    // instead would fail the test with an uncaught exception.
    store.failWith(KeychainUnavailableError(KeyringUnavailable::noAnswer, 24, "Timeout was reached"));
    try {
        (void)store.read("kept");
        // Reached only if read returns. Without it a read that answers would pass unnoticed.
        ADD_FAILURE() << "read answered";
    } catch (const KeychainUnavailableError& error) {
        EXPECT_EQ(error.reason(), KeyringUnavailable::noAnswer);
    }
    store.failWith(std::nullopt);

    struct Case {
        KeyringUnavailable reason;
        bool missingReadsAsMissing;  // a locked keyring still lists its items
    };
    for (const auto& c : {Case{KeyringUnavailable::locked, true}, Case{KeyringUnavailable::noAnswer, false},
                          Case{KeyringUnavailable::gone, false}}) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        store.unavailable(c.reason);
        // Turns a call into a value to compare: the reason if it was refused, std::nullopt if it
        // went through. Any other exception passes on and fails the test.
        const auto reasonOf = [](const std::function<void()>& call) -> std::optional<KeyringUnavailable> {
            try {
                call();
            } catch (const KeychainUnavailableError& error) {
                return error.reason();
            }
            return std::nullopt;
        };
        EXPECT_EQ(reasonOf([&] { (void)store.read("kept"); }), c.reason);
        EXPECT_EQ(reasonOf([&] { store.write("other", "kept"); }), c.reason);
        EXPECT_EQ(reasonOf([&] { store.deleteItem("kept"); }), c.reason);
        if (c.missingReadsAsMissing) {
            EXPECT_EQ(store.read("absent"), std::nullopt);
        } else {
            // With these reasons the store cannot tell whether an item exists, so it must throw
            // and not report the account as missing.
            EXPECT_EQ(reasonOf([&] { (void)store.read("absent"); }), c.reason);
        }
        store.unavailable(std::nullopt);
        // Proves that the refused write and delete changed nothing: "kept" still holds "secret",
        // not "other".
        EXPECT_EQ(store.read("kept"), "secret");
    }

    // Only the accounts named: the others answer.
    store.unavailable(KeyringUnavailable::locked, {"kept"});
    EXPECT_THROW((void)store.read("kept"), KeychainUnavailableError);
    store.write("fine", "other");
    EXPECT_EQ(store.read("other"), "fine");
    store.unavailable(std::nullopt);
}

TEST(MemoryKeychainStoreTest, TheUnlockAnswersAsScriptedAndCountsItsCalls) {
    MemoryKeychainStore store;
    store.write("secret", "kept");
    store.unavailable(KeyringUnavailable::locked);
    // The answer decides what happens to the lock: after dismissed the item stays out of reach,
    // after unlocked it can be read.
    store.answerUnlocks(UnlockOutcome::dismissed);
    EXPECT_EQ(store.unlock(), UnlockOutcome::dismissed);
    EXPECT_THROW((void)store.read("kept"), KeychainUnavailableError);
    store.answerUnlocks(UnlockOutcome::unlocked);
    EXPECT_EQ(store.unlock(), UnlockOutcome::unlocked);
    EXPECT_EQ(store.read("kept"), "secret");
    EXPECT_EQ(store.unlockCalls(), 2);

    // A keyring that does not answer cannot be asked.
    store.unavailable(KeyringUnavailable::noAnswer);
    // The last scripted answer was unlocked, yet the state of the keyring wins over it.
    EXPECT_EQ(store.unlock(), UnlockOutcome::unavailable);
    store.unavailable(std::nullopt);

    // A held prompt waits until the test lets it go, or until a stop.
    store.unavailable(KeyringUnavailable::locked);
    store.holdUnlocks();
    // Written by the second thread and read here only after join, which orders the two, so it
    // needs no lock.
    std::optional<UnlockOutcome> answered;
    std::thread prompt([&] { answered = store.unlock(); });
    // Without this wait the release could come before the thread has entered unlock, and the count
    // below could still be 0.
    store.waitForHeldUnlock();
    EXPECT_EQ(store.unlocksWaiting(), 1);
    store.releaseUnlocks(UnlockOutcome::unlocked);
    prompt.join();
    EXPECT_EQ(answered, UnlockOutcome::unlocked);
    EXPECT_EQ(store.read("kept"), "secret");

    // The lock is already lifted here, but a held unlock waits all the same.
    store.holdUnlocks();
    std::thread stopped([&] { answered = store.unlock(); });
    store.waitForHeldUnlock();
    store.stop();
    stopped.join();
    EXPECT_EQ(answered, UnlockOutcome::stopped);
    // The stop lasts: a later unlock returns at once instead of waiting, and reads fail with the
    // reason stopped.
    EXPECT_EQ(store.unlock(), UnlockOutcome::stopped);
    try {
        (void)store.read("kept");
        ADD_FAILURE() << "read answered after the stop";
    } catch (const KeychainUnavailableError& error) {
        EXPECT_EQ(error.reason(), KeyringUnavailable::stopped);
    }
}

TEST(KeychainDatesTest, SecondsCountFromTheStartOf2001) {
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001 in UTC. An
    // Instant counts from 1970, so the default one lies that far before the reference date and
    // comes out negative.
    EXPECT_DOUBLE_EQ(KeychainStore::referenceSeconds(Instant(std::chrono::seconds(978307200))), 0.0);
    EXPECT_DOUBLE_EQ(KeychainStore::referenceSeconds(Instant(std::chrono::seconds(978307200 + 86400))), 86400.0);
    EXPECT_DOUBLE_EQ(KeychainStore::referenceSeconds(Instant{}), -978307200.0);
    EXPECT_EQ(KeychainStore::fromReferenceSeconds(0.0), Instant(std::chrono::seconds(978307200)));
}

}  // namespace
}  // namespace zorvimate
