#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/edition/Product.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate {
namespace {

// The feed credential in the real Secret Service (a private session bus under
// scripts/with-keyring.sh). The edition's service name is made unique for the
// run, so a developer's own feed credential is never touched.
TEST(KeychainCredentialStoreTest, KeepsTheFeedCredentialInTheSecretService) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";

    Product::update([](Product& product) {
        product.bundleId = "com.lumbrix.zorvimate.credential-test-" + std::to_string(::getpid());
    });
    SecretServiceKeychainStore keychain;
    KeychainCredentialStore store(keychain);

    EXPECT_EQ(store.load(), std::nullopt);
    store.save({"E123", "p\"a\\ss w\xc3\xb6rd", "https://feeds.example.com/c.ics"});
    EXPECT_EQ(store.load(), (FeedCredential{"E123", "p\"a\\ss w\xc3\xb6rd", "https://feeds.example.com/c.ics"}));
    EXPECT_EQ(keychain.read(KeychainCredentialStore::account),
              std::optional<std::string>(
                  R"({"password":"p\"a\\ss w)" "\xc3\xb6" R"(rd","url":"https://feeds.example.com/c.ics","username":"E123"})"));
    store.save({"E124", "", "https://feeds.example.com/d.ics"});
    EXPECT_EQ(store.load(), (FeedCredential{"E124", "", "https://feeds.example.com/d.ics"}));
    store.deleteCredential();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_NO_THROW(store.deleteCredential());

    Product::setCurrent(Product::general());
}

}  // namespace
}  // namespace zorvimate
