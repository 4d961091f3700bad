#pragma once

#include <optional>
#include <string>

#include "core/accounts/TokenStore.hpp"
#include "core/base/KeychainStore.hpp"

namespace zorvimate {

/// A token set as one secret-store item, "oauth-<name>" ("oauth-outlook",
/// "oauth-google-mail"), holding its stored JSON form. Keeps no state of its
/// own; the secret store must outlive it.
class KeychainTokenStore final : public TokenStore {
public:
    KeychainTokenStore(KeychainStore& keychain, const std::string& name);

    /// Absent without an item; throws KeychainDecodeError for an item that is
    /// not a token set and KeychainError when the store fails.
    [[nodiscard]] std::optional<TokenSet> load() override;
    void save(const TokenSet& tokens) override;
    void clear() override;

    [[nodiscard]] const std::string& account() const noexcept { return account_; }

private:
    KeychainStore& keychain_;
    std::string account_;
};

}  // namespace zorvimate
