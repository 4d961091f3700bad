/*
 * Keeps secrets in a map in memory and can be told to act like a keyring that fails, is locked, is
 * unavailable or has been stopped. Reads, writes and deletes pass one shared check before they
 * touch the map. Unlock calls can be held on a condition variable until another thread releases
 * them or stops the store. One mutex guards the items and all of this simulated state.
 */
#include "core/edition/MemoryKeychainStore.hpp"

#include "core/edition/Product.hpp"

namespace zorvimate {

namespace {

KeychainUnavailableError unavailableError(KeyringUnavailable reason) {
    switch (reason) {
        case KeyringUnavailable::locked: return {reason, 2, "the collection is locked"};
        case KeyringUnavailable::noAnswer: return {reason, 24, "Timeout was reached"};
        case KeyringUnavailable::gone: return {reason, 2, "the name is not activatable"};
        case KeyringUnavailable::stopped: return {reason, 19, "Operation was cancelled"};
    }
    // Reached only for a value outside the named reasons. Without a default case, compilers can
    // warn when a new reason is not handled.
    return {reason, 0, std::nullopt};
}

}  // namespace

MemoryKeychainStore::Key MemoryKeychainStore::keyFor(std::string_view account) {
    // The bundle id is part of the key, so items written under one product are not found under
    // another.
    return {Product::currentShared()->bundleId, std::string(account)};
}

// Call with `itemsMutex_` held. A stop outranks a set failure, which outranks unavailability; the
// first two hit every account.
void MemoryKeychainStore::throwIfFailing(std::string_view account, bool change, bool present) const {
    if (stopped_) throw unavailableError(KeyringUnavailable::stopped);
    if (failure_) std::rethrow_exception(failure_);
    if (!unavailable_) return;
    // An empty set means that all accounts are affected.
    if (!unavailableAccounts_.empty() && !unavailableAccounts_.contains(std::string(account))) return;
    // A locked collection still lists its items; only their secrets and
    // changes wait for the unlock.
    if (*unavailable_ == KeyringUnavailable::locked && !change && !present) return;
    throw unavailableError(*unavailable_);
}

std::optional<std::string> MemoryKeychainStore::read(std::string_view account) {
    const Key key = keyFor(account);
    // The lock is taken after the key is built, so the product lookup does not run under the
    // mutex.
    std::lock_guard lock(itemsMutex_);
    const auto found = items_.find(key);
    throwIfFailing(account, false, found != items_.end());
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MemoryKeychainStore::write(std::string_view bytes, std::string_view account) {
    // The size check precedes the lock and the failure check, so an error from it wins even on a
    // stopped store.
    refuseOversized(bytes);
    const Key key = keyFor(account);
    std::lock_guard lock(itemsMutex_);
    throwIfFailing(account, true, items_.contains(key));
    items_[key] = std::string(bytes);
}

void MemoryKeychainStore::deleteItem(std::string_view account) {
    const Key key = keyFor(account);
    std::lock_guard lock(itemsMutex_);
    // Deleting a missing item is normally no error, but under a lock it still throws, because it
    // counts as a change.
    throwIfFailing(account, true, items_.contains(key));
    items_.erase(key);
}

UnlockOutcome MemoryKeychainStore::unlock() {
    std::unique_lock lock(itemsMutex_);
    ++unlockCalls_;
    if (stopped_) return UnlockOutcome::stopped;
    if (holdUnlocks_) {
        ++unlocksWaiting_;
        // Tells waitForHeldUnlock that a call has arrived. Both kinds of waiter share this
        // condition variable, hence notify_all.
        unlockChanged_.notify_all();
        // Waiting gives up the mutex, which lets releaseUnlocks or stop get in. The predicate also
        // covers spurious wake-ups.
        unlockChanged_.wait(lock, [this] { return !holdUnlocks_ || stopped_; });
        --unlocksWaiting_;
        if (stopped_) return UnlockOutcome::stopped;
    }
    // Only a locked keyring can be unlocked; for the other reasons the prepared answer is ignored.
    if (unavailable_ && *unavailable_ != KeyringUnavailable::locked) return UnlockOutcome::unavailable;
    if (unlockAnswer_ == UnlockOutcome::unlocked && unavailable_) unavailable_.reset();
    return unlockAnswer_;
}

void MemoryKeychainStore::stop() {
    std::lock_guard lock(itemsMutex_);
    stopped_ = true;
    unlockChanged_.notify_all();
}

void MemoryKeychainStore::failWith(std::optional<KeychainError> error) {
    std::lock_guard lock(itemsMutex_);
    // An absent error clears the failure set earlier.
    failure_ = error ? std::make_exception_ptr(*error) : nullptr;
}

void MemoryKeychainStore::failWith(const KeychainUnavailableError& error) {
    std::lock_guard lock(itemsMutex_);
    failure_ = std::make_exception_ptr(error);
}

void MemoryKeychainStore::unavailable(std::optional<KeyringUnavailable> reason, std::set<std::string> accounts) {
    std::lock_guard lock(itemsMutex_);
    unavailable_ = reason;
    unavailableAccounts_ = std::move(accounts);
}

void MemoryKeychainStore::answerUnlocks(UnlockOutcome outcome) {
    std::lock_guard lock(itemsMutex_);
    unlockAnswer_ = outcome;
}

void MemoryKeychainStore::holdUnlocks() {
    std::lock_guard lock(itemsMutex_);
    holdUnlocks_ = true;
}

void MemoryKeychainStore::releaseUnlocks(UnlockOutcome outcome) {
    std::lock_guard lock(itemsMutex_);
    holdUnlocks_ = false;
    // Set before the waiters wake, so a held unlock returns this outcome. It also stays the answer
    // for later unlocks.
    unlockAnswer_ = outcome;
    unlockChanged_.notify_all();
}

int MemoryKeychainStore::unlockCalls() const {
    std::lock_guard lock(itemsMutex_);
    return unlockCalls_;
}

int MemoryKeychainStore::unlocksWaiting() const {
    std::lock_guard lock(itemsMutex_);
    return unlocksWaiting_;
}

void MemoryKeychainStore::waitForHeldUnlock() const {
    std::unique_lock lock(itemsMutex_);
    // A stop ends this wait too, even if no unlock was ever held.
    unlockChanged_.wait(lock, [this] { return unlocksWaiting_ > 0 || stopped_; });
}

std::size_t MemoryKeychainStore::count() const {
    std::lock_guard lock(itemsMutex_);
    // Counts the items of all bundle ids, not just the current product's.
    return items_.size();
}

}  // namespace zorvimate
