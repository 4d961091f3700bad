/*
 * Stores a test item in the keyring directly through libsecret's synchronous call, under the
 * schema name and the two string attributes, service and account. The schema function supplies the
 * layout and the storing function fills in the current product's bundle id and the given account.
 */
#include "support/PlantedSecret.hpp"

#include <gtest/gtest.h>

#include "core/edition/Product.hpp"
#include "platform/SecretServiceKeychainStore.hpp"

namespace zorvimate::test {

const SecretSchema& keychainItemSchema() {
    // The static keeps the returned reference valid after the call; the null name ends the
    // attribute list.
    static const SecretSchema schema = {
        SecretServiceKeychainStore::schemaName,
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

void plantSecret(const std::string& account, std::size_t size) {
    const std::string bytes(size, 'p');
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    const std::string service = Product::currentShared()->bundleId;
    const bool stored = secret_password_store_binary_sync(&keychainItemSchema(), SECRET_COLLECTION_DEFAULT, "planted",
                                                          value, nullptr, &error, "service", service.c_str(),
                                                          "account", account.c_str(), nullptr);
    // The store call does not take over this reference, so it is released whether or not the store
    // succeeded.
    secret_value_unref(value);
    EXPECT_TRUE(stored) << (error ? error->message : "");
    if (error) g_error_free(error);
}

}  // namespace zorvimate::test
