/*
 * Passes load, save and delete on to the secret store under one fixed account name, so all three
 * act on the same item.
 */
#include "core/fetch/KeychainCredentialStore.hpp"

namespace zorvimate {

KeychainCredentialStore::KeychainCredentialStore(KeychainStore& keychain) : keychain_(keychain) {}

std::optional<FeedCredential> KeychainCredentialStore::load() {
    return keychain_.load<FeedCredential>(account);
}

void KeychainCredentialStore::save(const FeedCredential& credential) {
    keychain_.save(credential, account);
}

void KeychainCredentialStore::deleteCredential() {
    keychain_.deleteItem(account);
}

}  // namespace zorvimate
