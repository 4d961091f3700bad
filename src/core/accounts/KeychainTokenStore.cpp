/*
 * Forwards each call to the secret store under one account key fixed at construction, so load,
 * save and clear all address the same item.
 */
#include "core/accounts/KeychainTokenStore.hpp"

namespace zorvimate {

KeychainTokenStore::KeychainTokenStore(KeychainStore& keychain, const std::string& name)
    : keychain_(keychain), account_("oauth-" + name) {}

std::optional<TokenSet> KeychainTokenStore::load() { return keychain_.load<TokenSet>(account_); }

void KeychainTokenStore::save(const TokenSet& tokens) { keychain_.save(tokens, account_); }

void KeychainTokenStore::clear() { keychain_.deleteItem(account_); }

}  // namespace zorvimate
