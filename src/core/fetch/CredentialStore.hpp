#pragma once

#include <optional>

#include "core/fetch/FeedCredential.hpp"

namespace zorvimate {

/// Where the feed credential is kept, so the feed pass and the set-up need
/// not know where it lives. Failures are thrown (KeychainError and the like).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    /// The stored credential, or absent when none is stored.
    [[nodiscard]] virtual std::optional<FeedCredential> load() = 0;
    /// Stores the credential, replacing any earlier one.
    virtual void save(const FeedCredential& credential) = 0;
    /// Removes the stored credential; removing when none is stored is no failure.
    virtual void deleteCredential() = 0;
};

}  // namespace zorvimate
