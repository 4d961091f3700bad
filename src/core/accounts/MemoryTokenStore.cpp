/*
 * Keeps the set in one optional: load returns a copy, save replaces the whole set and clear leaves
 * it empty.
 */
#include "core/accounts/MemoryTokenStore.hpp"

#include <utility>

namespace zorvimate {

MemoryTokenStore::MemoryTokenStore(std::optional<TokenSet> stored) : stored_(std::move(stored)) {}

std::optional<TokenSet> MemoryTokenStore::load() { return stored_; }

void MemoryTokenStore::save(const TokenSet& tokens) { stored_ = tokens; }

void MemoryTokenStore::clear() { stored_.reset(); }

}  // namespace zorvimate
