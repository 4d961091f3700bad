#include "core/base/KeychainStore.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <random>

#include <sys/random.h>

#include <date/date.h>

namespace zorvimate {

namespace {

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;

std::string newUuidText() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Only uniqueness matters for a test item; fall back to the library's generator.
            std::random_device device;
            for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

KeychainError::KeychainError(std::int32_t status, const std::optional<std::string>& message)
    : ZorvimateError("Keychain error " + std::to_string(status) + ": " +
                     (message && !message->empty() ? *message : std::string("unknown"))),
      status_(status) {}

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
    const std::string account = "selftest-" + newUuidText();
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock.now());
    const std::string value = "zorvimate " + date::format("%Y-%m-%dT%H:%M:%SZ", now);
    std::optional<std::string> readBack;
    try {
        write(value, account);
        readBack = read(account);
        deleteItem(account);
    } catch (const std::exception& e) {
        return std::string("Keychain FAILED: ") + e.what();
    }
    if (!readBack || *readBack != value) return "Keychain FAILED: read back a different value.";
    try {
        if (read(account)) return "Keychain FAILED: item survived delete.";
    } catch (const std::exception& e) {
        return std::string("Keychain FAILED: ") + e.what();
    }
    return "Keychain OK: wrote, read back and deleted a data-protection item (ThisDeviceOnly).";
}

}  // namespace zorvimate
