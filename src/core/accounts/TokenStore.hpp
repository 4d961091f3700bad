#pragma once

#include <optional>

#include "core/accounts/TokenSet.hpp"

namespace zorvimate {

/// Where one provider's token set is kept between runs.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    /// The stored set, or absent when none is stored; may throw.
    [[nodiscard]] virtual std::optional<TokenSet> load() = 0;
    /// Stores the set, replacing any earlier one; may throw.
    virtual void save(const TokenSet& tokens) = 0;
    /// Removes the stored set; nothing stored is not a failure; may throw.
    virtual void clear() = 0;
};

}  // namespace zorvimate
