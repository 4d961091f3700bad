#include "core/base/KeychainStore.hpp"

#include <array>
#include <cerrno>
#include <chrono>


#include <date/date.h>

#include "core/base/Uuid.hpp"

namespace zorvimate {

namespace {

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;

// A store that gave no message is said to have given "unknown".
std::string messageOrUnknown(const std::optional<std::string>& message) {
    return message && !message->empty() ? *message : std::string("unknown");
}

}  // namespace

KeychainError::KeychainError(std::int32_t status, const std::optional<std::string>& message)
    // The base layer sits below the table of platform words; "keyring" is
    // that table's word for the secret store.
    : ZorvimateError("Keyring error " + std::to_string(status) + ": " + messageOrUnknown(message)),
      status_(status),
      message_(messageOrUnknown(message)) {}

std::string KeychainStore::decodeFailure(std::string_view account, const std::string& reason) {
    return "The stored item \"" + std::string(account) + "\" could not be decoded: " + reason;
}

double KeychainStore::referenceSeconds(Instant instant) {
    return instant.time_since_epoch().count() - referenceEpoch;
}

Instant KeychainStore::fromReferenceSeconds(double seconds) {
    return Instant(std::chrono::duration<double>(seconds + referenceEpoch));
}

std::string KeychainStore::selfTest(const Clock& clock) {
    std::string account;
    try {
        account = "selftest-" + newUuidText();
    } catch (const std::exception& e) {
        return std::string("Keyring FAILED: ") + e.what();
    }
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock.now());
    const std::string value = "zorvimate " + date::format("%Y-%m-%dT%H:%M:%SZ", now);
    try {
        write(value, account);
    } catch (const KeychainUnavailableError& e) {
        // Nothing was written: the caller can have the keyring unlocked and
        // run the test again, which a line of text would not let it tell.
        if (e.reason() == KeyringUnavailable::locked) throw;
        return std::string("Keyring FAILED: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("Keyring FAILED: ") + e.what();
    }
    std::optional<std::string> readBack;
    try {
        readBack = read(account);
        deleteItem(account);
    } catch (const std::exception& e) {
        return std::string("Keyring FAILED: ") + e.what();
    }
    if (!readBack || *readBack != value) return "Keyring FAILED: read back a different value.";
    try {
        if (read(account)) return "Keyring FAILED: item survived delete.";
    } catch (const std::exception& e) {
        return std::string("Keyring FAILED: ") + e.what();
    }
    return "Keyring OK: wrote, read back and deleted " + itemDescription() + ".";
}

void KeychainStore::refuseOversized(std::string_view bytes) {
    if (bytes.size() > largestValue) throw KeychainError(-1, "the item is larger than 64 KB and was not stored.");
}

KeychainError KeychainStore::oversizedItem() {
    // The store has read it by the time its size is known: what is held back
    // is its use.
    return KeychainError(-1, "the stored item is larger than 64 KB, far more than any secret of ours, so it was not "
                             "used.");
}

}  // namespace zorvimate
