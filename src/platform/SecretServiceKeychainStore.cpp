#include "platform/SecretServiceKeychainStore.hpp"

#include <vector>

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

constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceName = "org.freedesktop.secrets";

// A locked collection must not read as "no item": the feed pass would then
// say no password was ever stored, and a delete would report success while
// the secret stays.
[[noreturn]] void failLocked() {
    throw KeychainUnavailableError(KeyringUnavailable::locked, SECRET_ERROR_IS_LOCKED,
                                   std::string(g_quark_to_string(SECRET_ERROR)) +
                                       ": the keyring holding this item is locked.");
}

// Drops the reference it holds on every path.
template <typename T>
struct Ref {
    T* object = nullptr;
    explicit Ref(T* taken) : object(taken) {}
    ~Ref() {
        if (object) g_object_unref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

// Every item with these attributes, locked ones included: the simple password
// calls skip locked items and so cannot tell them from missing ones. Without
// an account, every item of the current edition.
struct Matches {
    GList* items = nullptr;
    ~Matches() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
    std::string service;
    std::string account;
};

Attributes attributesFor(std::string_view account) {
    // Read at every call: the two editions' items must never meet.
    return {Product::currentShared()->bundleId, std::string(account)};
}

// The search names our attributes but not our schema. A keyring loaded
// locked from disk knows its items' attributes only hashed, and until it is
// unlocked reports every item's schema as the generic one: a search that
// named ours (libsecret adds it for a schema without
// SECRET_SCHEMA_DONT_MATCH_NAME) would find nothing and a stored item would
// read as never stored. An unlocked match is taken only once isOurs says so.
GList* search(SecretService* service, const std::string& serviceName, const std::string* account,
              GCancellable* cancellable, GError** error) {
    GHashTable* attributes =
        account ? secret_attributes_build(&schema(), "service", serviceName.c_str(), "account", account->c_str(),
                                          nullptr)
                : secret_attributes_build(&schema(), "service", serviceName.c_str(), nullptr);
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, cancellable, error);
    g_hash_table_unref(attributes);
    return items;
}

// Whether an unlocked item is ours by its real attributes, our schema
// included: another program's item may carry the same service and account.
bool isOurs(SecretItem* item, const Attributes& ours) {
    GHashTable* attributes = secret_item_get_attributes(item);
    const auto has = [&](const char* name, const std::string& value) {
        const auto* found = static_cast<const gchar*>(g_hash_table_lookup(attributes, name));
        return found && value == found;
    };
    const bool result = has("xdg:schema", SecretServiceKeychainStore::schemaName) && has("service", ours.service) &&
                        has("account", ours.account);
    g_hash_table_unref(attributes);
    return result;
}

// What the wait for the person's answer to a password prompt saw.
struct PromptWait {
    bool completed = false;
    bool dismissed = false;
    bool vanished = false;
    GMainContext* context = nullptr;
};

void onPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
    gboolean dismissed = FALSE;
    g_variant_get(parameters, "(bv)", &dismissed, nullptr);
    wait->completed = true;
    wait->dismissed = dismissed;
}

void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data) {
    const gchar* owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
    if (!owner || !*owner) static_cast<PromptWait*>(data)->vanished = true;
}

// On the thread that stops the store: wakes the wait, which sees the cancel.
void onCancelled(GCancellable*, gpointer data) { g_main_context_wakeup(static_cast<PromptWait*>(data)->context); }

// Runs a prompt the Secret Service handed out and waits, on a main context of
// its own, for the person to answer it, for the keyring to leave the bus or
// for the cancellable. A cancelled wait ends at once and leaves the prompt to
// the person: the Secret Service's Dismiss would take it down, but
// gnome-keyring aborts on a Dismiss of an unlock prompt that is up (its
// unlock queue asserts), which would end the person's whole keyring daemon.
// An answer given later unlocks the keyring and harms nothing.
PromptWait runPrompt(GDBusConnection* bus, const char* prompt, GCancellable* cancellable, GError** error) {
    PromptWait wait;
    GMainContext* context = g_main_context_new();
    wait.context = context;
    g_main_context_push_thread_default(context);
    // Subscribed before the prompt is asked for, so its answer cannot be missed.
    const guint completed = g_dbus_connection_signal_subscribe(bus, nullptr, promptInterface, "Completed", prompt,
                                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPromptCompleted,
                                                               &wait, nullptr);
    const guint owner = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", serviceName,
        G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, &wait, nullptr);
    // A wake-up, not a source of the cancellable's: the wait must see a cancel
    // from another thread however it falls against the loop.
    const gulong stop = g_cancellable_connect(cancellable, G_CALLBACK(onCancelled), &wait, nullptr);

    // The window id is left empty: the prompt belongs to no window of ours.
    GVariant* asked = g_dbus_connection_call_sync(bus, serviceName, prompt, promptInterface, "Prompt",
                                                  g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  -1, cancellable, error);
    if (asked) {
        g_variant_unref(asked);
        while (!wait.completed && !wait.vanished && !g_cancellable_is_cancelled(cancellable)) {
            g_main_context_iteration(context, TRUE);
        }
    }
    // Waits for a wake-up running on the stopping thread to end.
    g_cancellable_disconnect(cancellable, stop);
    g_dbus_connection_signal_unsubscribe(bus, completed);
    g_dbus_connection_signal_unsubscribe(bus, owner);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return wait;
}

}  // namespace

std::optional<KeyringUnavailable> SecretServiceKeychainStore::reasonFor(std::uint32_t domain, std::int32_t code) {
    if (domain == SECRET_ERROR) {
        if (code == SECRET_ERROR_IS_LOCKED) return KeyringUnavailable::locked;
        return std::nullopt;
    }
    if (domain == G_IO_ERROR) {
        // Only the time-out itself: a GIO error says nothing else of a keyring
        // that merely was slow.
        if (code == G_IO_ERROR_TIMED_OUT) return KeyringUnavailable::noAnswer;
        // The connection to the bus is gone, and with it every service on it.
        if (code == G_IO_ERROR_CLOSED) return KeyringUnavailable::gone;
        return std::nullopt;
    }
    if (domain != G_DBUS_ERROR) return std::nullopt;
    switch (code) {
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
        return KeyringUnavailable::noAnswer;
    // Nobody owns the name (and none could be started), or the owner left
    // the bus in the middle of the call ("recipient disconnected without
    // replying"; the bus's own reply time-out is far longer than the 25 s a
    // call waits, so it never gives this).
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return KeyringUnavailable::gone;
    default:
        return std::nullopt;
    }
}

SecretServiceKeychainStore::SecretServiceKeychainStore() : SecretServiceKeychainStore(ownUptime_) {}

SecretServiceKeychainStore::SecretServiceKeychainStore(const Uptime& uptime)
    : uptime_(uptime), cancellable_(g_cancellable_new()) {}

SecretServiceKeychainStore::~SecretServiceKeychainStore() { g_object_unref(cancellable_); }

void SecretServiceKeychainStore::stop() {
    // Set before the cancel: every call the cancel ends sees it.
    stopped_ = true;
    g_cancellable_cancel(cancellable_);
}

void SecretServiceKeychainStore::refuseWithoutAsking() const {
    if (stopped_) {
        throw KeychainUnavailableError(KeyringUnavailable::stopped, G_IO_ERROR_CANCELLED,
                                       "the program is stopping, so the keyring was not asked.");
    }
    if (uptime_.seconds() < quietUntil_) {
        throw KeychainUnavailableError(KeyringUnavailable::noAnswer, G_IO_ERROR_TIMED_OUT,
                                       "the keyring did not answer in time a moment ago, so it is not asked again "
                                       "yet.");
    }
}

void SecretServiceKeychainStore::fail(GError* error) {
    const std::int32_t code = error ? error->code : -1;
    std::optional<std::string> message;
    std::optional<KeyringUnavailable> reason;
    if (error) {
        // The GLib domain goes into the text: the same code means different
        // things in D-Bus, GIO and the Secret Service.
        if (error->message) message = std::string(g_quark_to_string(error->domain)) + ": " + error->message;
        reason = reasonFor(error->domain, error->code);
        g_error_free(error);
    }
    if (stopped_) {
        throw KeychainUnavailableError(KeyringUnavailable::stopped, G_IO_ERROR_CANCELLED,
                                       "the program is stopping, so the keyring call was ended.");
    }
    if (!reason) throw KeychainError(code, message);
    if (*reason == KeyringUnavailable::noAnswer) quietUntil_ = uptime_.seconds() + quietAfterNoAnswer;
    if (*reason == KeyringUnavailable::gone) {
        // libsecret's shared connection names the keyring that left by its
        // unique bus name and would ask it for good when nothing runs the
        // main loop that would tell it; a keyring started later gets a new one.
        secret_service_disconnect();
    }
    throw KeychainUnavailableError(*reason, code, message);
}

SecretService* SecretServiceKeychainStore::service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable_, &error);
    if (!service) fail(error);
    return service;
}

std::optional<std::string> SecretServiceKeychainStore::lockedDefaultCollection(SecretService* service) {
    GError* error = nullptr;
    const Ref<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable_, &error));
    if (error) fail(error);
    if (!collection.object || !secret_collection_get_locked(collection.object)) return std::nullopt;
    return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.object));
}

namespace {

// Fetches the item's secret over the bus, the whole of it whatever its size;
// none when it is over `largestValue`, which is never copied. False with the
// error set when the fetch failed.
bool loadSecret(SecretItem* item, GCancellable* cancellable, std::optional<std::string>& result, GError** error) {
    if (!secret_item_load_secret_sync(item, cancellable, error)) return false;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) failLocked();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (length <= KeychainStore::largestValue) result = bytes ? std::string(bytes, length) : std::string();
    secret_value_unref(value);
    return true;
}

}  // namespace

std::optional<std::string> SecretServiceKeychainStore::read(std::string_view account) {
    refuseWithoutAsking();
    const Attributes a = attributesFor(account);
    const Ref<SecretService> handle(service());
    GError* error = nullptr;
    Matches matches;
    matches.items = search(handle.object, a.service, &a.account, cancellable_, &error);
    if (error) fail(error);
    SecretItem* item = nullptr;
    bool lockedMatch = false;
    for (GList* at = matches.items; at && !item; at = at->next) {
        auto* match = SECRET_ITEM(at->data);
        if (secret_item_get_locked(match)) {
            lockedMatch = true;
        } else if (isOurs(match, a)) {
            item = match;
        }
    }
    if (!item) {
        // A locked match may well be ours: its real attributes are not known
        // until the keyring is unlocked.
        if (lockedMatch) failLocked();
        // A locked default collection may hide our item from the search:
        // "never stored" cannot be told from it.
        if (lockedDefaultCollection(handle.object)) failLocked();
        return std::nullopt;  // no such item: not an error
    }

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
        if (other.reason) throw KeychainUnavailableError(*other.reason, other.status, other.message);
        throw KeychainError(other.status, other.message);
    }

    Fetched result;
    std::exception_ptr failure;
    bool oversized = false;
    try {
        GError* fetchError = nullptr;
        if (!loadSecret(item, cancellable_, result.bytes, &fetchError)) fail(fetchError);
        oversized = !result.bytes;
        if (oversized) throw oversizedItem();
    } catch (const KeychainUnavailableError& e) {
        failure = std::current_exception();
        result.status = e.status();
        result.message = e.message();
        result.reason = e.reason();
    } catch (const KeychainError& e) {
        failure = std::current_exception();
        result.status = e.status();
        result.message = e.message();
    } catch (const std::exception& e) {
        failure = std::current_exception();
        result.status = -1;
        result.message = e.what();
    } catch (...) {
        failure = std::current_exception();
        result.status = -1;
        result.message = "the item could not be read.";
    }
    {
        std::lock_guard lock(itemsMutex_);
        fetching_.erase(version);
        // Only the size refuses the item for good: any other failure says
        // nothing about it, and the next reading fetches it again.
        if (oversized) refused_.emplace(version, Refusal{a.account, result.status, result.message});
    }
    // Every reader waiting on this fetch gets its answer, the error included.
    fetched.set_value(result);
    if (failure) std::rethrow_exception(failure);
    return std::move(result.bytes);
}

void SecretServiceKeychainStore::forgetRefused(const std::string& account) {
    std::lock_guard lock(itemsMutex_);
    std::erase_if(refused_, [&](const auto& entry) { return entry.second.account == account; });
}

void SecretServiceKeychainStore::write(std::string_view bytes, std::string_view account) {
    refuseOversized(bytes);
    refuseWithoutAsking();
    const Attributes a = attributesFor(account);
    forgetRefused(a.account);
    const Ref<SecretService> handle(service());
    GError* error = nullptr;
    // Storing into a locked collection makes the keyring bring up its
    // password prompt by itself; only unlock() may ask the person.
    if (lockedDefaultCollection(handle.object)) failLocked();
    const std::string label = Product::currentShared()->name + " " + a.account;
    GHashTable* attributes =
        secret_attributes_build(&schema(), "service", a.service.c_str(), "account", a.account.c_str(), nullptr);
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    // Storing under the same attributes replaces the item, so writing twice leaves one.
    const gboolean stored = secret_service_store_sync(handle.object, &schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, cancellable_, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (error || !stored) fail(error);
}

void SecretServiceKeychainStore::deleteItem(std::string_view account) {
    refuseWithoutAsking();
    const Attributes a = attributesFor(account);
    forgetRefused(a.account);
    const Ref<SecretService> handle(service());
    GError* error = nullptr;
    Matches matches;
    matches.items = search(handle.object, a.service, &a.account, cancellable_, &error);
    if (error) fail(error);
    // A locked match stays where it is, and saying it was deleted would be a
    // lie; so would "nothing to delete" while a locked default collection may
    // hide it. Only no item of ours in an open keyring is success with
    // nothing deleted. An item that is not ours is left alone.
    std::vector<SecretItem*> ours;
    for (GList* at = matches.items; at; at = at->next) {
        auto* match = SECRET_ITEM(at->data);
        if (secret_item_get_locked(match)) failLocked();
        if (isOurs(match, a)) ours.push_back(match);
    }
    if (ours.empty() && lockedDefaultCollection(handle.object)) failLocked();
    for (SecretItem* item : ours) {
        if (!secret_item_delete_sync(item, cancellable_, &error)) fail(error);
    }
}

UnlockOutcome SecretServiceKeychainStore::unlock() {
    try {
        refuseWithoutAsking();
        const Ref<SecretService> handle(service());
        GError* error = nullptr;
        // What holds our items: the default collection, where they are
        // written, and whatever collection holds one found elsewhere.
        std::vector<std::string> locked;
        if (auto collection = lockedDefaultCollection(handle.object)) locked.push_back(std::move(*collection));
        // Every locked item with our service: one that is not ours cannot be
        // told apart before the unlock.
        Matches ours;
        ours.items = search(handle.object, attributesFor({}).service, nullptr, cancellable_, &error);
        if (error) fail(error);
        for (GList* at = ours.items; at; at = at->next) {
            if (secret_item_get_locked(SECRET_ITEM(at->data))) {
                locked.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data)));
            }
        }
        if (locked.empty()) return UnlockOutcome::unlocked;

        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(handle.object));
        std::vector<const gchar*> paths;
        for (const auto& path : locked) paths.push_back(path.c_str());
        paths.push_back(nullptr);
        GVariant* reply = g_dbus_connection_call_sync(bus, serviceName, servicePath, serviceInterface, "Unlock",
                                                      g_variant_new("(^ao)", paths.data()), G_VARIANT_TYPE("(aoo)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &error);
        if (!reply) fail(error);
        const gchar* prompt = nullptr;
        g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
        const std::string promptPath = prompt;
        g_variant_unref(reply);
        // "/": the keyring opened all of it without asking.
        if (promptPath == "/") return UnlockOutcome::unlocked;

        const PromptWait wait = runPrompt(bus, promptPath.c_str(), cancellable_, &error);
        if (error) fail(error);
        if (wait.completed) return wait.dismissed ? UnlockOutcome::dismissed : UnlockOutcome::unlocked;
        if (wait.vanished) {
            fail(g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY,
                                     "the keyring left the bus while its password prompt was up."));
        }
        return UnlockOutcome::stopped;
    } catch (const KeychainError&) {
        return stopped_ ? UnlockOutcome::stopped : UnlockOutcome::unavailable;
    }
}

}  // namespace zorvimate
