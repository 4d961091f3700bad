#pragma once

#include <optional>
#include <string_view>

#include "core/base/KeychainStore.hpp"
#include "core/fetch/CredentialStore.hpp"

namespace zorvimate {

/// The feed credential as one secret-store item, "feed-credential", holding
/// its compact JSON. Keeps no state of its own, so any thread may call it;
/// the secret store must outlive it.
class KeychainCredentialStore final : public CredentialStore {
public:
    static constexpr std::string_view account = "feed-credential";

    explicit KeychainCredentialStore(KeychainStore& keychain);

    /// Absent without an item; throws KeychainDecodeError for an item that is
    /// not a credential and KeychainError when the store fails.
    [[nodiscard]] std::optional<FeedCredential> load() override;
    void save(const FeedCredential& credential) override;
    void deleteCredential() override;

private:
    KeychainStore& keychain_;
};

}  // namespace zorvimate
