#pragma once

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/base/KeychainStore.hpp"

namespace zorvimate {

/// A secret store in memory, for tests of the parts that keep secrets. Items
/// are keyed by the current edition's bundle identifier and the account, like
/// the real store. It can play a keyring that cannot answer now (locked, not
/// answering, gone) and a desktop's unlock prompt. Safe from any thread.
class MemoryKeychainStore final : public KeychainStore {
public:
    [[nodiscard]] std::optional<std::string> read(std::string_view account) override;
    void write(std::string_view bytes, std::string_view account) override;
    void deleteItem(std::string_view account) override;
    [[nodiscard]] std::string itemDescription() const override { return "an item in memory (kept only while the program runs)"; }

    /// Answers as scripted by `answerUnlocks` (unlocked by default); an
    /// unlocked answer opens a locked store. While unlocks are held, waits
    /// until `releaseUnlocks` or `stop`.
    [[nodiscard]] UnlockOutcome unlock() override;
    /// Ends a held unlock (answered `stopped`, as is every later one); every
    /// later call throws KeychainUnavailableError (`stopped`).
    void stop() override;

    /// From now on every call throws this error (a store that is out of
    /// reach); absent restores. The error is kept whole, so a
    /// KeychainUnavailableError stays one.
    void failWith(std::optional<KeychainError> error);
    void failWith(const KeychainUnavailableError& error);

    /// Plays a keyring that cannot answer now, for every account or only for
    /// `accounts`: `locked` hides what is stored (a missing item still reads
    /// as missing) and refuses changes until an unlock; `noAnswer` and `gone`
    /// refuse every call. Absent: answers again.
    void unavailable(std::optional<KeyringUnavailable> reason, std::set<std::string> accounts = {});
    /// What the following unlocks answer.
    void answerUnlocks(UnlockOutcome outcome);
    /// Unlocks wait from now on until `releaseUnlocks`, which answers them
    /// (and later ones) with `outcome`.
    void holdUnlocks();
    void releaseUnlocks(UnlockOutcome outcome);
    /// How many unlocks were asked for; how many wait now.
    [[nodiscard]] int unlockCalls() const;
    [[nodiscard]] int unlocksWaiting() const;
    /// Blocks until an unlock waits, or the store is stopped (for tests that
    /// run the worker on a thread).
    void waitForHeldUnlock() const;

    /// How many items are stored, over all services.
    [[nodiscard]] std::size_t count() const;

private:
    using Key = std::pair<std::string, std::string>;  // service, account
    static Key keyFor(std::string_view account);
    /// Throws what the store is set to answer for this call; `present` says
    /// whether the item exists, which a locked keyring does not hide.
    void throwIfFailing(std::string_view account, bool change, bool present) const;

    mutable std::mutex itemsMutex_;
    mutable std::condition_variable unlockChanged_;
    std::map<Key, std::string> items_;
    std::exception_ptr failure_;
    std::optional<KeyringUnavailable> unavailable_;
    std::set<std::string> unavailableAccounts_;
    UnlockOutcome unlockAnswer_ = UnlockOutcome::unlocked;
    bool holdUnlocks_ = false;
    bool stopped_ = false;
    int unlockCalls_ = 0;
    int unlocksWaiting_ = 0;
};

}  // namespace zorvimate
