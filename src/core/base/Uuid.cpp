/*
 * Draws bytes from the kernel and writes sixteen of them as UUID text.
 */
#include "core/base/Uuid.hpp"

#include <array>
#include <cerrno>
#include <cstdint>

#include <sys/random.h>

#include "core/base/Errors.hpp"

namespace zorvimate {

std::string secureRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    // One call may give fewer bytes than asked for, or be interrupted by a signal, so each round
    // continues after what is already filled.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError("Could not get random bytes: " + systemErrorText(errno) + ".", errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string newUuidText() {
    std::array<std::uint8_t, 16> bytes{};
    const std::string drawn = secureRandomBytes(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(drawn[i]);
    // Fixes the version bits to 0100 here and the variant bits to 10 in byte 8: 0xFF becomes 0x4F
    // and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes group the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace zorvimate
