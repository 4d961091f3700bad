#pragma once

#include <optional>

#include "core/fetch/CredentialStore.hpp"

namespace zorvimate {

/// A credential store in memory, for use without a secret store. Never fails.
/// Not locked: meant for one owner.
class MemoryCredentialStore final : public CredentialStore {
public:
    explicit MemoryCredentialStore(std::optional<FeedCredential> stored = std::nullopt);

    [[nodiscard]] std::optional<FeedCredential> load() override;
    void save(const FeedCredential& credential) override;
    void deleteCredential() override;

private:
    std::optional<FeedCredential> stored_;
};

}  // namespace zorvimate
