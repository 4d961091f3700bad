#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/Clock.hpp"
#include "core/base/Errors.hpp"

namespace zorvimate {

/// A call to the secret store failed (anything but "no such item"). Carries the
/// store's own code; `what()` is "Keyring error <code>: <the store's message>".
class KeychainError : public ZorvimateError {
public:
    /// An absent or empty message prints as "unknown".
    KeychainError(std::int32_t status, const std::optional<std::string>& message);
    [[nodiscard]] std::int32_t status() const noexcept { return status_; }
    /// The store's message as `what()` carries it ("unknown" for none).
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

private:
    std::int32_t status_;
    std::string message_;
};

/// Why the keyring cannot be read or changed now, though it may well hold
/// the item: none of these says anything of what is stored.
enum class KeyringUnavailable {
    /// The collection holding our items is locked; an unlock opens it.
    locked,
    /// The keyring did not answer in time (busy, swamped or stopped).
    noAnswer,
    /// No keyring service is there to ask.
    gone,
    /// The program is stopping, and the call was ended.
    stopped,
};

/// A call the keyring could not answer now (see `KeyringUnavailable`). It is
/// a KeychainError, so callers that only report failures need not know it;
/// callers that show what is stored must not take it for "nothing stored".
class KeychainUnavailableError : public KeychainError {
public:
    KeychainUnavailableError(KeyringUnavailable reason, std::int32_t status, const std::optional<std::string>& message)
        : KeychainError(status, message), reason_(reason) {}
    [[nodiscard]] KeyringUnavailable reason() const noexcept { return reason_; }

private:
    KeyringUnavailable reason_;
};

/// How asking the keyring to unlock ended.
enum class UnlockOutcome {
    /// Open now (or there was nothing to unlock).
    unlocked,
    /// The person dismissed the prompt.
    dismissed,
    /// The keyring could not be asked (no answer, or gone).
    unavailable,
    /// The program is stopping: the wait for the answer was ended, and the
    /// keyring's state is unknown.
    stopped,
};

/// A stored item no longer decodes into the type asked for. Distinct from an
/// absent item: the caller decides whether to treat it as missing.
class KeychainDecodeError : public ZorvimateError {
public:
    using ZorvimateError::ZorvimateError;
};

/// The one place secrets live: opaque bytes per account, under the running
/// edition's bundle identifier as service, so the two editions never see each
/// other's items. Secrets never go into the data folder. Keeps no state of its
/// own; callers needing an atomic read-modify-write hold their own lock.
class KeychainStore {
public:
    virtual ~KeychainStore() = default;

    /// The item's bytes, or absent when there is none; throws KeychainError.
    [[nodiscard]] virtual std::optional<std::string> read(std::string_view account) = 0;
    /// Stores the bytes, replacing an existing item's; throws KeychainError,
    /// also for a value over `largestValue`, which never reaches the store.
    virtual void write(std::string_view bytes, std::string_view account) = 0;
    /// Removes the item; a missing item is success; throws KeychainError.
    virtual void deleteItem(std::string_view account) = 0;

    /// Asks the keyring to open what holds our items, through the desktop's
    /// own password prompt; blocks until the prompt is answered or the store
    /// is stopped. A store with nothing to unlock answers `unlocked`.
    [[nodiscard]] virtual UnlockOutcome unlock() { return UnlockOutcome::unlocked; }
    /// Ends every call in flight at once and makes every later one fail at
    /// once with KeychainUnavailableError (`stopped`); an unlock waiting on a
    /// prompt returns `stopped` at once, and so does every later one. Safe
    /// from any thread, also while calls run.
    virtual void stop() {}

    /// Reads the item and decodes its JSON as T (through nlohmann's from_json).
    /// Absent when there is no item; KeychainDecodeError when it does not decode.
    template <typename T>
    [[nodiscard]] std::optional<T> load(std::string_view account) {
        const auto bytes = read(account);
        if (!bytes) return std::nullopt;
        try {
            return nlohmann::json::parse(*bytes).get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw KeychainDecodeError(decodeFailure(account, e.what()));
        }
    }

    /// Encodes the value as compact JSON and writes it.
    template <typename T>
    void save(const T& value, std::string_view account) {
        write(nlohmann::json(value).dump(), account);
    }

    /// Writes, reads back and deletes a throw-away item; the one-line report
    /// the settings window shows ("Keyring OK: ..." or "Keyring FAILED: ...").
    /// A write the keyring refuses because it is locked throws that
    /// KeychainUnavailableError instead, so the caller can ask for the unlock.
    [[nodiscard]] std::string selfTest(const Clock& clock);
    /// What kind of item the store keeps and how it is protected, as the
    /// self-test names it ("a Secret Service item ...").
    [[nodiscard]] virtual std::string itemDescription() const = 0;

    /// Dates inside stored JSON: seconds since 2001-01-01T00:00:00Z.
    [[nodiscard]] static double referenceSeconds(Instant instant);
    [[nodiscard]] static Instant fromReferenceSeconds(double seconds);

    /// After a call that ran into the time-out, a store may answer "no
    /// answer" without asking the keyring for this long (seconds), to give a
    /// swamped keyring room; whoever shows the keyring's state reads it again
    /// once this has passed.
    static constexpr double quietAfterNoAnswer = 60.0;

    /// No secret of ours comes near this; a value this large is a fault (or an
    /// item another program planted), and some stores take the whole process
    /// down on one.
    static constexpr std::size_t largestValue = 64 * 1024;

protected:
    /// Throws KeychainError when the bytes to store are over `largestValue`.
    static void refuseOversized(std::string_view bytes);
    /// The error a stored item over `largestValue` is refused with, before
    /// it is copied or decoded.
    [[nodiscard]] static KeychainError oversizedItem();

private:
    static std::string decodeFailure(std::string_view account, const std::string& reason);
};

}  // namespace zorvimate
