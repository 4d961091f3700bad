#include "platform/SecretServiceKeychainStore.hpp"

#include <libsecret/secret.h>

#include "core/edition/Product.hpp"

namespace zorvimate {

namespace {

const SecretSchema& schema() {
    static const SecretSchema value = {
        SecretServiceKeychainStore::schemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return value;
}

// Frees the GError on every path and turns it into the store's error.
[[noreturn]] void fail(GError* error) {
    const std::int32_t code = error ? error->code : -1;
    const std::optional<std::string> message =
        error && error->message ? std::optional<std::string>(error->message) : std::nullopt;
    if (error) g_error_free(error);
    throw KeychainError(code, message);
}

struct Attributes {
    std::string service;
    std::string account;
};

Attributes attributesFor(std::string_view account) {
    // Read at every call: the two editions' items must never meet.
    return {Product::currentShared()->bundleId, std::string(account)};
}

}  // namespace

std::optional<std::string> SecretServiceKeychainStore::read(std::string_view account) {
    const Attributes a = attributesFor(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(&schema(), nullptr, &error, "service",
                                                            a.service.c_str(), "account", a.account.c_str(), nullptr);
    if (error) fail(error);
    if (!value) return std::nullopt;  // no such item: not an error
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string result = bytes ? std::string(bytes, length) : std::string();
    secret_value_unref(value);
    return result;
}

void SecretServiceKeychainStore::write(std::string_view bytes, std::string_view account) {
    const Attributes a = attributesFor(account);
    const std::string label = Product::currentShared()->name + " " + a.account;
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    // Storing under the same attributes replaces the item, so writing twice leaves one.
    const gboolean stored =
        secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                          "service", a.service.c_str(), "account", a.account.c_str(), nullptr);
    secret_value_unref(value);
    if (error || !stored) fail(error);
}

void SecretServiceKeychainStore::deleteItem(std::string_view account) {
    const Attributes a = attributesFor(account);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete, which is success.
    secret_password_clear_sync(&schema(), nullptr, &error, "service", a.service.c_str(), "account", a.account.c_str(),
                               nullptr);
    if (error) fail(error);
}

}  // namespace zorvimate
