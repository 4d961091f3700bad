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

// Frees the GError on every path and turns it into the store's error. The
// GLib domain goes into the text: the same code means different things in
// D-Bus, GIO and the Secret Service.
[[noreturn]] void fail(GError* error) {
    const std::int32_t code = error ? error->code : -1;
    std::optional<std::string> message;
    if (error && error->message) {
        message = std::string(g_quark_to_string(error->domain)) + ": " + error->message;
    }
    if (error) g_error_free(error);
    throw KeychainError(code, message);
}

// A locked collection must not read as "no item": the feed pass would then
// say no password was ever stored, and a delete would report success while
// the secret stays.
[[noreturn]] void failLocked() {
    throw KeychainError(SECRET_ERROR_IS_LOCKED,
                        std::string(g_quark_to_string(SECRET_ERROR)) + ": the keyring holding this item is locked.");
}

struct ServiceHandle {
    SecretService* service = nullptr;
    ServiceHandle() {
        GError* error = nullptr;
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (error || !service) fail(error);
    }
    ~ServiceHandle() { g_object_unref(service); }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
};

// Every item with these attributes, locked ones included: the simple password
// calls skip locked items and so cannot tell them from missing ones.
struct Matches {
    GList* items = nullptr;
    Matches(SecretService* service, const std::string& serviceName, const std::string& account) {
        GHashTable* attributes = secret_attributes_build(&schema(), "service", serviceName.c_str(), "account",
                                                         account.c_str(), nullptr);
        GError* error = nullptr;
        items = secret_service_search_sync(service, &schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) fail(error);
    }
    ~Matches() { g_list_free_full(items, g_object_unref); }
    Matches(const Matches&) = delete;
    Matches& operator=(const Matches&) = delete;
};

struct Attributes {
    std::string service;
    std::string account;
};

Attributes attributesFor(std::string_view account) {
    // Read at every call: the two editions' items must never meet.
    return {Product::currentShared()->bundleId, std::string(account)};
}

// Whether the call ended because no answer came in time (libsecret's calls
// wait 25 s). A service that left the bus mid-call is not counted: a new one
// may well answer the next try.
bool timedOut(const GError* error) {
    if (!error) return false;
    if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_TIMED_OUT;
    return error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT);
}

// Fetches the item's secret over the bus, the whole of it whatever its size;
// none when it is over `largestValue`, which is never copied. `late` says
// whether a failure was a time-out.
std::optional<std::string> loadSecret(SecretItem* item, bool& late) {
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        late = timedOut(error);
        fail(error);
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) failLocked();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> result;
    if (length <= KeychainStore::largestValue) result = bytes ? std::string(bytes, length) : std::string();
    secret_value_unref(value);
    return result;
}

}  // namespace

std::optional<std::string> SecretServiceKeychainStore::read(std::string_view account) {
    const Attributes a = attributesFor(account);
    ServiceHandle handle;
    Matches matches(handle.service, a.service, a.account);
    if (!matches.items) return std::nullopt;  // no such item: not an error
    SecretItem* item = nullptr;
    for (GList* at = matches.items; at; at = at->next) {
        if (!secret_item_get_locked(SECRET_ITEM(at->data))) {
            item = SECRET_ITEM(at->data);
            break;
        }
    }
    if (!item) failLocked();

    // The search answers with the item's path and change time, not its secret.
    const ItemVersion version{g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), secret_item_get_modified(item)};
    std::promise<Fetched> fetched;
    std::shared_future<Fetched> answer;
    bool fetchHere = false;
    {
        std::lock_guard lock(itemsMutex_);
        if (const auto refused = refused_.find(version); refused != refused_.end()) {
            throw KeychainError(refused->second.status, refused->second.message);
        }
        if (const auto found = fetching_.find(version); found != fetching_.end()) {
            answer = found->second;
        } else {
            answer = fetched.get_future().share();
            fetching_.emplace(version, answer);
            fetchHere = true;
        }
    }
    if (!fetchHere) {
        const Fetched& other = answer.get();
        if (other.bytes) return other.bytes;
        throw KeychainError(other.status, other.message);
    }

    Fetched result;
    std::exception_ptr error;
    bool oversized = false;
    bool late = false;
    try {
        result.bytes = loadSecret(item, late);
        oversized = !result.bytes;
        if (oversized) throw oversizedItem();
    } catch (const KeychainError& e) {
        error = std::current_exception();
        result.status = e.status();
        result.message = e.message();
    } catch (const std::exception& e) {
        error = std::current_exception();
        result.status = -1;
        result.message = e.what();
    } catch (...) {
        error = std::current_exception();
        result.status = -1;
        result.message = "the item could not be read.";
    }
    {
        std::lock_guard lock(itemsMutex_);
        fetching_.erase(version);
        if (oversized || late) refused_.emplace(version, Refusal{a.account, result.status, result.message});
    }
    // Every reader waiting on this fetch gets its answer, the error included.
    fetched.set_value(result);
    if (error) std::rethrow_exception(error);
    return std::move(result.bytes);
}

void SecretServiceKeychainStore::forgetRefused(const std::string& account) {
    std::lock_guard lock(itemsMutex_);
    std::erase_if(refused_, [&](const auto& entry) { return entry.second.account == account; });
}

void SecretServiceKeychainStore::write(std::string_view bytes, std::string_view account) {
    refuseOversized(bytes);
    const Attributes a = attributesFor(account);
    forgetRefused(a.account);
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
    forgetRefused(a.account);
    ServiceHandle handle;
    Matches matches(handle.service, a.service, a.account);
    // No item: nothing to delete, which is success. A locked one stays where
    // it is, and saying it was deleted would be a lie.
    for (GList* at = matches.items; at; at = at->next) {
        if (secret_item_get_locked(SECRET_ITEM(at->data))) failLocked();
    }
    for (GList* at = matches.items; at; at = at->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error)) fail(error);
    }
}

}  // namespace zorvimate
