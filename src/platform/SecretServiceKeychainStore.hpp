#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/KeychainStore.hpp"

namespace zorvimate {

/// The secret store over the desktop's Secret Service (gnome-keyring, KWallet)
/// through libsecret. Each item carries the attributes "service" (the current
/// edition's bundle identifier) and "account", in the default collection, which
/// stays on this machine. There is no fallback to a file: without a reachable
/// Secret Service every call throws its KeychainError. Safe from any thread.
class SecretServiceKeychainStore final : public KeychainStore {
public:
    /// The schema name the items are stored under.
    static constexpr const char* schemaName = "com.lumbrix.KeychainItem";

    [[nodiscard]] std::optional<std::string> read(std::string_view account) override;
    void write(std::string_view bytes, std::string_view account) override;
    void deleteItem(std::string_view account) override;
    [[nodiscard]] std::string itemDescription() const override { return "a Secret Service item (protected as the user's keyring is, unlocked with the login)"; }
};

}  // namespace zorvimate
