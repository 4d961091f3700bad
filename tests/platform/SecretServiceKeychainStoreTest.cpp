#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <libsecret/secret.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/edition/Product.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/KeychainStoreContract.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate {

// Counts items straight from the Secret Service by their attributes, whatever
// schema name they carry, so a second item under another name would show.
// With `prefix`, only items whose account starts with it count (other tests
// may be adding items of their own at the same time).
std::size_t countItems(const std::optional<std::string>& account, std::string_view prefix = {}) {
    static const SecretSchema anySchema = {
        "any",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    const std::string service = Product::currentShared()->bundleId;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (account) g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    GError* error = nullptr;
    GList* items = secret_password_searchv_sync(&anySchema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        ADD_FAILURE() << "Could not search the Secret Service: " << error->message;
        g_error_free(error);
        return 0;
    }
    std::size_t count = 0;
    for (GList* item = items; item; item = item->next) {
        GHashTable* found = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
        const auto* name = static_cast<const char*>(g_hash_table_lookup(found, "account"));
        if (name && std::string_view(name).starts_with(prefix)) ++count;
        g_hash_table_unref(found);
    }
    g_list_free_full(items, g_object_unref);
    return count;
}

struct SecretServiceTraits {
    static bool available() { return test::secretServiceAvailable(); }
    static std::unique_ptr<KeychainStore> make() { return std::make_unique<SecretServiceKeychainStore>(); }
    static std::size_t selfTestItemCount(KeychainStore&) { return countItems(std::nullopt, "selftest-"); }
    static std::size_t itemCount(KeychainStore&, std::string_view account) {
        return countItems(std::string(account));
    }
};

}  // namespace zorvimate

namespace zorvimate::test {
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, KeychainStoreContract, SecretServiceTraits);
}  // namespace zorvimate::test

namespace zorvimate {
namespace {

TEST(SecretServiceKeychainStoreTest, ItemsCarryTheEditionsServiceAndTheAccount) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    SecretServiceKeychainStore store;
    const std::string account = "zorvimate-test-attributes-" + std::to_string(::getpid());
    store.write("secret", account);
    EXPECT_EQ(countItems(account), 1u);
    Product::setCurrent(Product::crew());
    EXPECT_EQ(countItems(account), 0u);
    Product::setCurrent(Product::general());
    store.deleteItem(account);
    EXPECT_EQ(countItems(account), 0u);
}

TEST(SecretServiceKeychainStoreTest, WithoutAReachableServiceEveryCallFailsAndSaysWhy) {
    std::array<char, 4096> self{};
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(length, 0);
    const std::string command = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zorvimate-bus '" +
                                std::string(self.data(), static_cast<std::size_t>(length)) +
                                "' --probe-unreachable-secret-service 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) output += buffer.data();

    SCOPED_TRACE(output);
    // Not "absent": an unreachable store must never look like an empty one.
    EXPECT_NE(output.find("read: Keychain error "), std::string::npos);
    EXPECT_NE(output.find("write: Keychain error "), std::string::npos);
    EXPECT_NE(output.find("delete: Keychain error "), std::string::npos);
    EXPECT_NE(output.find("selftest: Keychain FAILED: Keychain error "), std::string::npos);
}

}  // namespace
}  // namespace zorvimate
