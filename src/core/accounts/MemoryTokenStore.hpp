#pragma once

#include <optional>

#include "core/accounts/TokenStore.hpp"

namespace zorvimate {

/// A token store in memory only. Never fails. Not locked: meant for one owner.
class MemoryTokenStore final : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<TokenSet> stored = std::nullopt);

    [[nodiscard]] std::optional<TokenSet> load() override;
    void save(const TokenSet& tokens) override;
    void clear() override;

private:
    std::optional<TokenSet> stored_;
};

}  // namespace zorvimate
