/*
 * Runs one set of checks against any store, through its public calls and the counts the traits
 * type supplies. SetUp makes a new store for each test, account() hands out and remembers unique
 * names, and TearDown deletes those names in both editions. The current edition is shared state
 * outside the fixture: the store is never told of a change, so a test that switches it affects
 * every later store call until it is switched back.
 */
#pragma once

// What every KeychainStore must do, as a typed test suite. A test executable
// instantiates it once per implementation with a traits type providing:
//   static std::unique_ptr<KeychainStore> make();
//   static std::size_t selfTestItemCount(KeychainStore&);  // "selftest-" items of the current edition
//   static std::size_t itemCount(KeychainStore&, std::string_view account);
//   static bool available();  // false skips the suite (the service is not set up here)

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/Clock.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate::test {

/// A record with a date, stored the way the sign-in tokens are.
struct KeychainSample {
    std::string token;
    Instant expires;
    // Compares the dates exactly, so the round trip below fails on any drift in `expires`.
    friend bool operator==(const KeychainSample&, const KeychainSample&) = default;
};

inline void to_json(nlohmann::json& json, const KeychainSample& sample) {
    json = {{"token", sample.token}, {"expires", KeychainStore::referenceSeconds(sample.expires)}};
}

inline void from_json(const nlohmann::json& json, KeychainSample& sample) {
    // `at` throws on a missing key and `get_to` on a wrong type, which is how {"token": 5} fails
    // to decode before `expires` is looked at.
    json.at("token").get_to(sample.token);
    sample.expires = KeychainStore::fromReferenceSeconds(json.at("expires").get<double>());
}

template <typename Traits>
class KeychainStoreContract : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, leaving `store_` null.
        if (!Traits::available()) GTEST_SKIP() << "No secret service in this environment.";
        Product::setCurrent(Product::general());
        store_ = Traits::make();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a skip in SetUp, when there is no store to clean.
        if (!store_) return;
        // Leave no item behind in either edition, whatever the test did.
        for (const Product* edition : {&Product::general(), &Product::crew()}) {
            // deleteItem reaches only the current edition's item, so the switch must come before
            // the deletions.
            Product::setCurrent(*edition);
            for (const auto& account : used_) {
                // Caught per account, so one failed deletion does not keep the remaining items
                // from being removed.
                try {
                    store_->deleteItem(account);
                } catch (const std::exception&) {
                }
            }
        }
        // The loop ends on the crew edition; the next test must not inherit it.
        Product::setCurrent(Product::general());
    }

    /// An account no other run uses at the same time.
    std::string account(const std::string& name) {
        // The process id separates test runs going on side by side, the serial separates calls
        // within one: "twice" may become "zorvimate-test-twice-4242-0". The name is recorded
        // before the test gets it, so cleanup covers a test that fails halfway.
        static std::atomic<int> serial{0};
        std::string unique = "zorvimate-test-" + name + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(serial++);
        used_.push_back(unique);
        return unique;
    }

    std::unique_ptr<KeychainStore> store_;
    std::vector<std::string> used_;
};

TYPED_TEST_SUITE_P(KeychainStoreContract);

// The base class depends on the type parameter, so the tests must reach fixture members through
// `this->`.
TYPED_TEST_P(KeychainStoreContract, ANeverWrittenAccountIsAbsentNotAnError) {
    EXPECT_EQ(this->store_->read(this->account("never")), std::nullopt);
}

TYPED_TEST_P(KeychainStoreContract, WritingTwiceLeavesOneItemWithTheSecondValue) {
    const auto account = this->account("twice");
    this->store_->write("first", account);
    this->store_->write("second", account);
    EXPECT_EQ(this->store_->read(account), "second");
    // Reading alone could not tell a replaced item from a second one stored beside it.
    EXPECT_EQ(TypeParam::itemCount(*this->store_, account), 1u);
}

TYPED_TEST_P(KeychainStoreContract, BytesComeBackExactly) {
    const auto account = this->account("bytes");
    // The explicit length matters: built from the bare literal, the string would end at the
    // leading zero byte and be empty.
    const std::string bytes("\x00\x01\xFF\xFEnot text\n\x00", 13);
    this->store_->write(bytes, account);
    EXPECT_EQ(this->store_->read(account), bytes);
    // An empty value is still an item: it reads back as "", not as nullopt.
    this->store_->write("", account);
    EXPECT_EQ(this->store_->read(account), "");
}

TYPED_TEST_P(KeychainStoreContract, DeletingRemovesTheItemAndAMissingItemIsFine) {
    const auto account = this->account("delete");
    this->store_->write("x", account);
    this->store_->deleteItem(account);
    EXPECT_EQ(this->store_->read(account), std::nullopt);
    // The first call repeats a deletion, the second names an account that never had an item; both
    // must pass quietly.
    EXPECT_NO_THROW(this->store_->deleteItem(account));
    EXPECT_NO_THROW(this->store_->deleteItem(this->account("never-written")));
}

TYPED_TEST_P(KeychainStoreContract, TheTwoEditionsKeepTheirItemsApart) {
    const auto account = this->account("edition");
    this->store_->write("general", account);
    Product::setCurrent(Product::crew());
    // Same account name, other edition: the general item must not show through.
    EXPECT_EQ(this->store_->read(account), std::nullopt);
    this->store_->write("crew", account);
    EXPECT_EQ(this->store_->read(account), "crew");
    this->store_->deleteItem(account);
    Product::setCurrent(Product::general());
    // Neither the crew write nor the crew deletion may have touched the general item.
    EXPECT_EQ(this->store_->read(account), "general");
}

TYPED_TEST_P(KeychainStoreContract, JsonRoundTripsWithDatesAndReportsUndecodableItems) {
    const auto account = this->account("json");
    EXPECT_EQ(this->store_->template load<KeychainSample>(account), std::nullopt);

    // The half second is exact in a double, so a date rounded to whole seconds on its way into the
    // item fails the check of the stored number below.
    const KeychainSample sample{"abc", KeychainStore::fromReferenceSeconds(757382400.5)};
    this->store_->save(sample, account);
    EXPECT_EQ(this->store_->template load<KeychainSample>(account), sample);
    // Dates are seconds since 2001-01-01T00:00:00Z.
    const auto stored = nlohmann::json::parse(*this->store_->read(account));
    // Looks at the raw item because matching errors in saving and loading would cancel out in the
    // round trip.
    EXPECT_DOUBLE_EQ(stored.at("expires").template get<double>(), 757382400.5);
    EXPECT_EQ(stored.dump().find('\n'), std::string::npos);

    // Valid JSON of the wrong type, then text that is no JSON at all: load must turn both into
    // KeychainDecodeError, not report them as absent.
    this->store_->write("{\"token\": 5}", account);
    EXPECT_THROW((void)this->store_->template load<KeychainSample>(account), KeychainDecodeError);
    this->store_->write("not json", account);
    EXPECT_THROW((void)this->store_->template load<KeychainSample>(account), KeychainDecodeError);
}

TYPED_TEST_P(KeychainStoreContract, AValueOver64KBIsRefusedBeforeItIsStored) {
    const auto account = this->account("oversized");
    try {
        // One byte over the limit, the smallest value that must be refused.
        this->store_->write(std::string(KeychainStore::largestValue + 1, 'x'), account);
        // Reached only when write does not throw. ADD_FAILURE records the failure and goes on, so
        // the read below is still checked.
        ADD_FAILURE() << "an oversized value was stored";
    } catch (const KeychainError& error) {
        EXPECT_NE(std::string(error.what()).find("larger than 64 KB"), std::string::npos) << error.what();
    }
    EXPECT_EQ(this->store_->read(account), std::nullopt);
}

TYPED_TEST_P(KeychainStoreContract, SelfTestPassesAndLeavesNothingBehind) {
    // Compared with a count taken beforehand instead of zero, so self-test items already in the
    // keyring do not fail the test.
    const std::size_t before = TypeParam::selfTestItemCount(*this->store_);
    const FixedClock clock(Instant(std::chrono::seconds(1'700'000'000)));
    EXPECT_EQ(this->store_->selfTest(clock),
              "Keyring OK: wrote, read back and deleted " + this->store_->itemDescription() + ".");
    EXPECT_EQ(TypeParam::selfTestItemCount(*this->store_), before);
}

// A test added above must be named here too; GoogleTest treats one left out of the list as an
// error.
REGISTER_TYPED_TEST_SUITE_P(KeychainStoreContract, ANeverWrittenAccountIsAbsentNotAnError,
                            WritingTwiceLeavesOneItemWithTheSecondValue, BytesComeBackExactly,
                            DeletingRemovesTheItemAndAMissingItemIsFine, TheTwoEditionsKeepTheirItemsApart,
                            JsonRoundTripsWithDatesAndReportsUndecodableItems,
                            AValueOver64KBIsRefusedBeforeItIsStored, SelfTestPassesAndLeavesNothingBehind);

}  // namespace zorvimate::test
