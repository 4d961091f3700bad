#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/KeychainStore.hpp"

namespace zorvimate {

/// The secret store over the desktop's Secret Service (gnome-keyring, KWallet)
/// through libsecret. Each item carries the attributes "service" (the current
/// edition's bundle identifier) and "account", in the default collection, which
/// stays on this machine. There is no fallback to a file: without a reachable
/// Secret Service every call throws its KeychainError. Safe from any thread.
///
/// An item over `largestValue` (which another program may have planted) is
/// fetched once: its size is known only once the whole secret has crossed the
/// bus, which for tens of megabytes takes seconds. The same goes for a fetch
/// that ran into the bus's time-out (a swamped daemon): each try waits the
/// whole time-out again. The store remembers such an item version for as long
/// as it lives and refuses it again with the same error without fetching it,
/// until the item changes (a new change time, as another program's write
/// gives it) or is written or deleted here. A read of an item another thread
/// is fetching waits for that fetch instead of starting its own.
class SecretServiceKeychainStore final : public KeychainStore {
public:
    /// The schema name the items are stored under.
    static constexpr const char* schemaName = "com.lumbrix.KeychainItem";

    [[nodiscard]] std::optional<std::string> read(std::string_view account) override;
    void write(std::string_view bytes, std::string_view account) override;
    void deleteItem(std::string_view account) override;
    [[nodiscard]] std::string itemDescription() const override { return "a Secret Service item (protected as the user's keyring is, unlocked with the login)"; }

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
    };

    /// Why an item version is refused without fetching it again.
    struct Refusal {
        std::string account;
        std::int32_t status = 0;
        std::string message;
    };

    /// Forgets what was refused under the account, which this store is
    /// about to replace or remove.
    void forgetRefused(const std::string& account);

    // Guards both maps: the feed pass and the status's keyring reads run on
    // the worker while a self-test or a save may run on another thread.
    std::mutex itemsMutex_;
    /// Item versions refused for their size or a timed-out fetch.
    std::map<ItemVersion, Refusal> refused_;
    /// Fetches in progress, for readers of the same item to wait on.
    std::map<ItemVersion, std::shared_future<Fetched>> fetching_;
};

}  // namespace zorvimate
