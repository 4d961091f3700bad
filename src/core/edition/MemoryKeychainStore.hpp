#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/KeychainStore.hpp"

namespace zorvimate {

/// A secret store in memory, for tests of the parts that keep secrets. Items
/// are keyed by the current edition's bundle identifier and the account, like
/// the real store. Safe from any thread.
class MemoryKeychainStore final : public KeychainStore {
public:
    [[nodiscard]] std::optional<std::string> read(std::string_view account) override;
    void write(std::string_view bytes, std::string_view account) override;
    void deleteItem(std::string_view account) override;
    [[nodiscard]] std::string itemDescription() const override { return "an item in memory (kept only while the program runs)"; }

    /// From now on every call throws this error (a store that is out of reach); absent restores.
    void failWith(std::optional<KeychainError> error);
    /// How many items are stored, over all services.
    [[nodiscard]] std::size_t count() const;

private:
    using Key = std::pair<std::string, std::string>;  // service, account
    static Key keyFor(std::string_view account);
    void throwIfFailing() const;

    mutable std::mutex itemsMutex_;
    std::map<Key, std::string> items_;
    std::optional<KeychainError> failure_;
};

}  // namespace zorvimate
