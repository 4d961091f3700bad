#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/KeychainStore.hpp"
#include "core/base/Uptime.hpp"

// GLib's types, declared here so that libsecret's headers stay out of every
// includer's way.
struct _GCancellable;
struct _GError;
struct _SecretService;
using GCancellable = _GCancellable;
using GError = _GError;
using SecretService = _SecretService;

namespace zorvimate {

/// The secret store over the desktop's Secret Service (gnome-keyring, KWallet)
/// through libsecret. Each item carries the attributes "service" (the current
/// edition's bundle identifier) and "account", in the default collection, which
/// stays on this machine. There is no fallback to a file. Safe from any thread.
///
/// Every call tells apart three answers: nothing stored (a read gives absent,
/// a delete succeeds), stored and done, and stored or perhaps stored but out
/// of reach now, which throws KeychainUnavailableError with its reason: the
/// collection is locked, the keyring did not answer in time, no keyring serves
/// the bus, or the store was stopped. Anything else throws a plain
/// KeychainError. "Nothing stored" is answered only by an open keyring: while
/// the default collection is locked, a read or a delete of an item never
/// stored throws `locked` too, since a keyring loaded locked from disk may
/// hide the item from the search, and a locked item found is refused as
/// locked whatever it holds. An unlocked item is taken as ours only by its
/// real attributes (schema name, service and account); another program's
/// item with the same service and account is neither read nor deleted as
/// ours. A write into a locked collection is refused as locked rather than
/// left to bring up the keyring's password prompt on its own: only `unlock`
/// asks for the password.
///
/// A call that ran into the bus's time-out (libsecret waits 25 s for each
/// answer) says nothing about the item, only that the keyring is swamped or
/// stuck: for the next minute (`quietAfterNoAnswer`) every call answers "no
/// answer" at once without asking it, so one reading of several items costs
/// one wait, not one each, and the keyring is asked about once a minute until
/// it answers again.
///
/// An item over `largestValue` (which another program may have planted) is
/// fetched once: its size is known only once the whole secret has crossed the
/// bus, which for tens of megabytes takes seconds. The store remembers such an
/// item version for as long as it lives and refuses it again with the same
/// error without fetching it, until the item changes (a new change time, as
/// another program's write gives it) or is written or deleted here. A read of
/// an item another thread is fetching waits for that fetch instead of
/// starting its own.
///
/// `stop` ends every call in flight at once (one cancellable goes with every
/// libsecret call and with the wait on the password prompt of `unlock`).
class SecretServiceKeychainStore final : public KeychainStore {
public:
    /// The schema name the items are stored under.
    static constexpr const char* schemaName = "com.lumbrix.KeychainItem";

    /// Times the quiet spell after a time-out on the machine's monotonic clock.
    SecretServiceKeychainStore();
    /// Times it on `uptime`, which must outlive the store (tests pass their own).
    explicit SecretServiceKeychainStore(const Uptime& uptime);
    ~SecretServiceKeychainStore() override;
    SecretServiceKeychainStore(const SecretServiceKeychainStore&) = delete;
    SecretServiceKeychainStore& operator=(const SecretServiceKeychainStore&) = delete;

    [[nodiscard]] std::optional<std::string> read(std::string_view account) override;
    void write(std::string_view bytes, std::string_view account) override;
    void deleteItem(std::string_view account) override;
    /// Asks the Secret Service to unlock the default collection and any
    /// locked item of ours, which brings up the desktop's own password prompt,
    /// and waits for the person's answer. Never throws: a failure to ask, or
    /// a stop, is `unavailable`. A stop ends the wait at once but leaves the
    /// prompt up (dismissing a prompt that is up brings gnome-keyring down);
    /// answered later, it still unlocks the keyring.
    [[nodiscard]] UnlockOutcome unlock() override;
    void stop() override;
    [[nodiscard]] std::string itemDescription() const override { return "a Secret Service item (protected as the user's keyring is, unlocked with the login)"; }

    /// Which unavailability a failed libsecret or GDBus call stands for, by
    /// its GError's domain (a GQuark) and code; none for any other failure,
    /// which is then a plain KeychainError. Ending by `stop` is not told here:
    /// the store knows it from its own cancellable.
    [[nodiscard]] static std::optional<KeyringUnavailable> reasonFor(std::uint32_t domain, std::int32_t code);

private:
    /// One version of one item: its object path and when it last changed.
    using ItemVersion = std::pair<std::string, std::uint64_t>;
    /// What one fetch gave the readers waiting on it: the bytes, or the error
    /// each of them throws as its own (an exception object is never shared
    /// between threads).
    struct Fetched {
        std::optional<std::string> bytes;
        std::int32_t status = 0;
        std::string message;
        std::optional<KeyringUnavailable> reason;
    };

    /// Why an item version is refused without fetching it again.
    struct Refusal {
        std::string account;
        std::int32_t status = 0;
        std::string message;
    };

    /// Throws at once when the store was stopped or is in its quiet spell
    /// after a time-out: the keyring is not to be asked.
    void refuseWithoutAsking() const;
    /// libsecret's shared Secret Service connection with its session, opened
    /// on first use and again after the keyring left the bus; a reference the
    /// caller drops. Throws as the calls do.
    [[nodiscard]] SecretService* service();
    /// The default collection's object path while it is locked; none while
    /// it is open or there is none. Throws as the calls do.
    [[nodiscard]] std::optional<std::string> lockedDefaultCollection(SecretService* service);
    /// Turns a failed call's GError into the store's error and throws it,
    /// freeing the error: `stopped` once stop() was called, the reason the
    /// error stands for, or a plain KeychainError. A time-out starts the
    /// quiet spell; a keyring gone from the bus makes the next call open a
    /// new connection.
    [[noreturn]] void fail(GError* error);
    /// Forgets what was refused under the account, which this store is
    /// about to replace or remove.
    void forgetRefused(const std::string& account);

    MonotonicUptime ownUptime_;
    const Uptime& uptime_;
    // Cancelled by stop(); goes with every call. GCancellable is thread-safe.
    GCancellable* cancellable_;
    std::atomic<bool> stopped_{false};
    // Uptime seconds until which no call asks the keyring (after a time-out).
    std::atomic<double> quietUntil_{0.0};

    // Guards both maps: the feed pass and the status's keyring reads run on
    // the worker while a self-test or a save may run on another thread.
    std::mutex itemsMutex_;
    /// Item versions refused for their size.
    std::map<ItemVersion, Refusal> refused_;
    /// Fetches in progress, for readers of the same item to wait on.
    std::map<ItemVersion, std::shared_future<Fetched>> fetching_;
};

}  // namespace zorvimate
