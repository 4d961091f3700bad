#include "core/edition/MemoryKeychainStore.hpp"

#include "core/edition/Product.hpp"

namespace zorvimate {

MemoryKeychainStore::Key MemoryKeychainStore::keyFor(std::string_view account) {
    return {Product::currentShared()->bundleId, std::string(account)};
}

void MemoryKeychainStore::throwIfFailing() const {
    if (failure_) throw *failure_;
}

std::optional<std::string> MemoryKeychainStore::read(std::string_view account) {
    const Key key = keyFor(account);
    std::lock_guard lock(itemsMutex_);
    throwIfFailing();
    const auto found = items_.find(key);
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MemoryKeychainStore::write(std::string_view bytes, std::string_view account) {
    refuseOversized(bytes);
    const Key key = keyFor(account);
    std::lock_guard lock(itemsMutex_);
    throwIfFailing();
    items_[key] = std::string(bytes);
}

void MemoryKeychainStore::deleteItem(std::string_view account) {
    const Key key = keyFor(account);
    std::lock_guard lock(itemsMutex_);
    throwIfFailing();
    items_.erase(key);
}

void MemoryKeychainStore::failWith(std::optional<KeychainError> error) {
    std::lock_guard lock(itemsMutex_);
    failure_ = std::move(error);
}

std::size_t MemoryKeychainStore::count() const {
    std::lock_guard lock(itemsMutex_);
    return items_.size();
}

}  // namespace zorvimate
