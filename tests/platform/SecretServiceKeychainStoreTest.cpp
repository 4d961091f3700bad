#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <utility>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <libsecret/secret.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/edition/Product.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/BusMonitor.hpp"
#include "support/LockedKeyring.hpp"
#include "support/PlantedSecret.hpp"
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

// What a failed call's GError stands for. Only the time-outs make the store
// fall quiet for a minute, so no other error may pass for one: a keyring
// that refused a call for any other reason would then not be asked again.
TEST(KeyringErrorReasonTest, EachErrorStandsForItsReasonAndNoOtherIsATimeOut) {
    struct Case {
        const char* name;
        GQuark domain;
        int code;
        std::optional<KeyringUnavailable> reason;
    };
    const Case cases[] = {
        {"the collection is locked", SECRET_ERROR, SECRET_ERROR_IS_LOCKED, KeyringUnavailable::locked},
        {"no such object", SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, std::nullopt},
        {"a protocol fault", SECRET_ERROR, SECRET_ERROR_PROTOCOL, std::nullopt},
        {"GDBus's own time-out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, KeyringUnavailable::noAnswer},
        {"the bus's time-out", G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT, KeyringUnavailable::noAnswer},
        {"the bus's other time-out", G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, KeyringUnavailable::noAnswer},
        {"the connection closed", G_IO_ERROR, G_IO_ERROR_CLOSED, KeyringUnavailable::gone},
        {"nobody owns the name", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, KeyringUnavailable::gone},
        {"the name has no owner", G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, KeyringUnavailable::gone},
        {"the owner left mid-call", G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, KeyringUnavailable::gone},
        {"disconnected", G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED, KeyringUnavailable::gone},
        {"the started keyring exited", G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, KeyringUnavailable::gone},
        {"no keyring to start", G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND, KeyringUnavailable::gone},
        {"access denied", G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, std::nullopt},
        {"unknown method", G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, std::nullopt},
        {"a plain D-Bus failure", G_DBUS_ERROR, G_DBUS_ERROR_FAILED, std::nullopt},
        {"a cancel the store did not make", G_IO_ERROR, G_IO_ERROR_CANCELLED, std::nullopt},
        // The time-out's code in another domain is not a time-out.
        {"code 24 of the file errors", G_FILE_ERROR, G_IO_ERROR_TIMED_OUT, std::nullopt},
        {"code 24 of the key file errors", G_KEY_FILE_ERROR, G_IO_ERROR_TIMED_OUT, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SecretServiceKeychainStore::reasonFor(c.domain, c.code), c.reason);
    }
    // Every other GIO error, whatever it is, says nothing of the keyring's
    // state: a plain failure, never a time-out.
    for (int code = 0; code <= 64; ++code) {
        if (code == G_IO_ERROR_TIMED_OUT || code == G_IO_ERROR_CLOSED) continue;
        SCOPED_TRACE(code);
        EXPECT_EQ(SecretServiceKeychainStore::reasonFor(G_IO_ERROR, code), std::nullopt);
    }
}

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
    EXPECT_NE(output.find("read: Keyring error "), std::string::npos);
    EXPECT_NE(output.find("write: Keyring error "), std::string::npos);
    EXPECT_NE(output.find("delete: Keyring error "), std::string::npos);
    EXPECT_NE(output.find("selftest: Keyring FAILED: Keyring error "), std::string::npos);
}

TEST(SecretServiceKeychainStoreTest, ALockedKeyringIsAnErrorNeverAMissingItem) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    SecretServiceKeychainStore store;
    const std::string account = "zorvimate-test-locked-" + std::to_string(::getpid());
    store.write("secret", account);
    {
        test::LockedKeyring locked;
        // An account that was never written is locked too: a locked
        // keyring cannot say that nothing is stored (loaded from disk, it
        // hides its items from the search).
        for (const char* step : {"read", "delete", "write", "read of one never written",
                                 "delete of one never written"}) {
            SCOPED_TRACE(step);
            try {
                if (std::string_view(step) == "read") {
                    (void)store.read(account);
                } else if (std::string_view(step) == "delete") {
                    store.deleteItem(account);
                } else if (std::string_view(step) == "write") {
                    store.write("replacement", account);
                } else if (std::string_view(step) == "read of one never written") {
                    (void)store.read(account + "-never");
                } else {
                    store.deleteItem(account + "-never");
                }
                ADD_FAILURE() << "a locked keyring answered as if it were open";
            } catch (const KeychainUnavailableError& error) {
                EXPECT_EQ(error.reason(), KeyringUnavailable::locked) << error.what();
                EXPECT_NE(std::string(error.what()).find("secret-error"), std::string::npos) << error.what();
                EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
            }
        }
        // Opened elsewhere, it is read at once.
        locked.unlock();
        EXPECT_EQ(store.read(account + "-never"), std::nullopt);
        EXPECT_NO_THROW(store.deleteItem(account + "-never"));
        // The delete and write above did nothing: the secret is still there.
        EXPECT_EQ(store.read(account), "secret");
    }
    store.deleteItem(account);
    EXPECT_EQ(store.read(account), std::nullopt);
}

// The Secret Service's object path of the account's item and its change time
// in seconds; an empty path when there is none.
std::pair<std::string, std::uint64_t> itemVersionOf(const std::string& account) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        ADD_FAILURE() << (error ? error->message : "no Secret Service");
        if (error) g_error_free(error);
        return {};
    }
    const std::string serviceName = Product::currentShared()->bundleId;
    const SecretSchema& schema = test::keychainItemSchema();
    GHashTable* attributes =
        secret_attributes_build(&schema, "service", serviceName.c_str(), "account", account.c_str(), nullptr);
    GList* items = secret_service_search_sync(service, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    std::pair<std::string, std::uint64_t> version;
    if (items) {
        version = {g_dbus_proxy_get_object_path(G_DBUS_PROXY(items->data)),
                   secret_item_get_modified(SECRET_ITEM(items->data))};
    }
    if (error) g_error_free(error);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return version;
}

std::string objectPathOf(const std::string& account) { return itemVersionOf(account).first; }

// Sees every secret fetched over the session bus, as the bus routes the calls:
// a monitor connection of the bus's own, which receives a copy of each call
// to the Secret Service's items. Records the object path each call fetches.
class SecretFetches {
public:
    /// `onFetch` runs on GDBus's own thread for each fetch, as it is routed.
    explicit SecretFetches(std::function<void(const std::string& path)> onFetch = {}) : onFetch_(std::move(onFetch)) {}

    /// How many fetches of the item at `path` were seen.
    int count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(fetched_.begin(), fetched_.end(), path));
    }
    /// Waits until a fetch of `path` was seen: the bus hands the monitor the
    /// calls in the order it routed them, so every fetch made before it has
    /// been seen too. The time only bounds a run where it never comes.
    bool waitFor(const std::string& path) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(fetched_.begin(), fetched_.end(), path) != fetched_.end();
        });
    }

private:
    // On GDBus's own thread.
    void seen(GDBusMessage* message) {
        std::vector<std::string> paths;
        const std::string member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
        if (member == "GetSecret" && g_dbus_message_get_path(message)) {
            paths.emplace_back(g_dbus_message_get_path(message));
        } else if (GVariant* body = g_dbus_message_get_body(message);
                   member == "GetSecrets" && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(aoo)"))) {
            GVariant* items = g_variant_get_child_value(body, 0);
            for (gsize i = 0; i < g_variant_n_children(items); ++i) {
                const gchar* path = nullptr;
                g_variant_get_child(items, i, "&o", &path);
                paths.emplace_back(path);
            }
            g_variant_unref(items);
        }
        {
            std::lock_guard lock(mutex_);
            fetched_.insert(fetched_.end(), paths.begin(), paths.end());
        }
        if (onFetch_) {
            for (const auto& path : paths) onFetch_(path);
        }
        arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> fetched_;
    const std::function<void(const std::string&)> onFetch_;
    // Last: it calls `seen` from the time it is made until it is gone.
    const test::BusMonitor monitor_{
        {
            "type='method_call',interface='org.freedesktop.Secret.Item',member='GetSecret'",
            "type='method_call',interface='org.freedesktop.Secret.Service',member='GetSecrets'",
        },
        [this](GDBusMessage* message) { seen(message); }};
};

// After a refusal: the marker read after it comes back, which shows the
// refused item was fetched from the service only once; written here, the
// item is read again. Both items go.
void expectFetchedOnceUntilWrittenHere(SecretServiceKeychainStore& store, const SecretFetches& fetches,
                                       const std::string& path, const std::string& account,
                                       const std::string& marker) {
    EXPECT_EQ(store.read(marker), "marker");
    EXPECT_TRUE(fetches.waitFor(objectPathOf(marker)));
    EXPECT_EQ(fetches.count(path), 1);
    store.write("fits", account);
    EXPECT_EQ(store.read(account), "fits");
    store.deleteItem(account);
    store.deleteItem(marker);
}

// Whether reading the account is refused for the item's size, with the sentence.
bool refusedAsOversized(SecretServiceKeychainStore& store, const std::string& account) {
    try {
        (void)store.read(account);
        return false;
    } catch (const KeychainError& error) {
        return std::string(error.what()).ends_with("larger than 64 KB, far more than any secret of ours, so it was "
                                                   "not used.");
    }
}

TEST(SecretServiceKeychainStoreTest, AnItemOverTheLimitIsFetchedOnceHoweverOftenAndFromWhereverItIsRead) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    SecretServiceKeychainStore store;
    const std::string account = "zorvimate-test-huge-" + std::to_string(::getpid());
    const std::string marker = account + "-marker";
    // Megabytes take the bus a while: long enough for a second reader to come
    // while the first one's fetch is on its way.
    test::plantSecret(account, 8 * 1024 * 1024);
    store.write("marker", marker);
    const std::string path = objectPathOf(account);
    ASSERT_FALSE(path.empty());
    const SecretFetches fetches;

    // The feed pass reads on the worker while the status reads on the main thread.
    std::atomic<bool> workerRefused = false;
    std::thread worker([&] { workerRefused = refusedAsOversized(store, account); });
    EXPECT_TRUE(refusedAsOversized(store, account));
    worker.join();
    EXPECT_TRUE(workerRefused);
    for (int again = 0; again < 3; ++again) EXPECT_TRUE(refusedAsOversized(store, account));
    expectFetchedOnceUntilWrittenHere(store, fetches, path, account, marker);
}

TEST(SecretServiceKeychainStoreTest, AnItemOver64KBPlantedByAnotherProgramIsRefusedWithASentence) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    SecretServiceKeychainStore store;
    const std::string account = "zorvimate-test-planted-" + std::to_string(::getpid());
    test::plantSecret(account, KeychainStore::largestValue);
    EXPECT_EQ(store.read(account)->size(), KeychainStore::largestValue);
    test::plantSecret(account, KeychainStore::largestValue + 1);
    try {
        (void)store.read(account);
        ADD_FAILURE() << "an oversized item was read";
    } catch (const KeychainError& error) {
        EXPECT_NE(std::string(error.what()).find("larger than 64 KB"), std::string::npos) << error.what();
    }
    store.deleteItem(account);
    EXPECT_EQ(store.read(account), std::nullopt);
}

// Another program may put a fitting value in place of the one refused: the
// item keeps its path and only its change time moves on. The new value is
// read, not refused for the old one's size.
TEST(SecretServiceKeychainStoreTest, AnOversizedItemReplacedByAnotherProgramIsReadOnceItFits) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    SecretServiceKeychainStore store;
    const std::string account = "zorvimate-test-replaced-" + std::to_string(::getpid());
    test::plantSecret(account, KeychainStore::largestValue + 1);
    EXPECT_TRUE(refusedAsOversized(store, account));
    const auto refused = itemVersionOf(account);
    ASSERT_FALSE(refused.first.empty());
    // The change time counts whole seconds: the replacement must come in a
    // later one to be told apart, as any real one does.
    while (static_cast<std::uint64_t>(std::time(nullptr)) <= refused.second) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test::plantSecret(account, 16);
    const auto replaced = itemVersionOf(account);
    ASSERT_EQ(replaced.first, refused.first) << "the other program's write made a new item, not a new version";
    ASSERT_NE(replaced.second, refused.second);
    EXPECT_EQ(store.read(account), std::string(16, 'p'));
    store.deleteItem(account);
}

}  // namespace
}  // namespace zorvimate
