/*
 * Takes one token set through its whole life in a real keychain: cleared while absent, saved,
 * loaded, checked as raw JSON, replaced by text that cannot be decoded, and cleared again. The
 * product's service name is changed before the stores are built and put back at the end, because
 * the current product is shared by the whole process.
 */
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/accounts/KeychainTokenStore.hpp"
#include "core/edition/Product.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate {
namespace {

// A token set in the real Secret Service (a private session bus under
// scripts/with-keyring.sh), under a service name unique to the run.
TEST(KeychainTokenStoreTest, KeepsATokenSetInTheSecretService) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";

    Product::update([](Product& product) {
        product.bundleId = "com.lumbrix.zorvimate.token-test-" + std::to_string(::getpid());
    });
    SecretServiceKeychainStore keychain;
    KeychainTokenStore store(keychain, "outlook");

    EXPECT_NO_THROW(store.clear());  // nothing stored is no failure
    EXPECT_EQ(store.load(), std::nullopt);
    // A quarter second is exact in binary, so the times can be compared for equality after the
    // trip through JSON.
    const TokenSet tokens{"eyJ0eXAi.access", "0.AAA-refresh", KeychainStore::fromReferenceSeconds(757'382'400.25),
                          "Calendars.ReadWrite User.Read offline_access openid profile", "pat@example.com"};
    store.save(tokens);
    EXPECT_EQ(store.load(), tokens);
    // Reads around the token store, so the account name and the JSON keys are checked as well as
    // the values.
    const auto stored = nlohmann::json::parse(keychain.read("oauth-outlook").value_or("null"));
    EXPECT_EQ(stored["expiresAt"], 757'382'400.25);
    EXPECT_EQ(stored["refreshToken"], "0.AAA-refresh");

    keychain.write("not a token set", "oauth-outlook");
    EXPECT_THROW((void)store.load(), KeychainDecodeError);
    // Clearing has to work even on an item that load() cannot decode.
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);

    Product::setCurrent(Product::general());
}

}  // namespace
}  // namespace zorvimate
