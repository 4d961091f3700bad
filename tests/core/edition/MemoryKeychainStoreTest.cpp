#include <memory>

#include <gtest/gtest.h>

#include "support/KeychainStoreContract.hpp"
#include "core/edition/MemoryKeychainStore.hpp"

namespace zorvimate {

struct MemoryTraits {
    static bool available() { return true; }
    static std::unique_ptr<KeychainStore> make() { return std::make_unique<MemoryKeychainStore>(); }
    // Each test has a store of its own, so every item in it counts.
    static std::size_t selfTestItemCount(KeychainStore& store) {
        return dynamic_cast<MemoryKeychainStore&>(store).count();
    }
    static std::size_t itemCount(KeychainStore& store, std::string_view account) {
        return store.read(account) ? 1 : 0;
    }
};

}  // namespace zorvimate

namespace zorvimate::test {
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
    EXPECT_EQ(store.selfTest(clock), "Keyring FAILED: Keyring error 2: The name is not activatable");
    store.failWith(std::nullopt);
    EXPECT_EQ(store.read("a"), std::nullopt);
}

TEST(KeychainDatesTest, SecondsCountFromTheStartOf2001) {
    EXPECT_DOUBLE_EQ(KeychainStore::referenceSeconds(Instant(std::chrono::seconds(978307200))), 0.0);
    EXPECT_DOUBLE_EQ(KeychainStore::referenceSeconds(Instant(std::chrono::seconds(978307200 + 86400))), 86400.0);
    EXPECT_DOUBLE_EQ(KeychainStore::referenceSeconds(Instant{}), -978307200.0);
    EXPECT_EQ(KeychainStore::fromReferenceSeconds(0.0), Instant(std::chrono::seconds(978307200)));
}

}  // namespace
}  // namespace zorvimate
