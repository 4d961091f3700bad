/*
 * Keeps one optional credential in a member: load hands out a copy, save replaces it whole, and
 * deleting with nothing stored changes nothing.
 */
#include "core/fetch/MemoryCredentialStore.hpp"

#include <utility>

namespace zorvimate {

MemoryCredentialStore::MemoryCredentialStore(std::optional<FeedCredential> stored) : stored_(std::move(stored)) {}

std::optional<FeedCredential> MemoryCredentialStore::load() {
    return stored_;
}

void MemoryCredentialStore::save(const FeedCredential& credential) {
    stored_ = credential;
}

void MemoryCredentialStore::deleteCredential() {
    stored_.reset();
}

}  // namespace zorvimate
