#include "core/feed/FeedText.hpp"

#include <cstdint>

namespace zorvimate {

namespace {

bool isUnicodeSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character at the front, 0 when there is none.
std::size_t spaceAtFront(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<std::uint8_t>(text[0]);
    if (b0 < 0x80) return isUnicodeSpace(b0) ? 1 : 0;
    if ((b0 & 0xE0) == 0xC0 && text.size() >= 2) {
        const char32_t c = ((b0 & 0x1F) << 6) | (static_cast<std::uint8_t>(text[1]) & 0x3F);
        return isUnicodeSpace(c) ? 2 : 0;
    }
    if ((b0 & 0xF0) == 0xE0 && text.size() >= 3) {
        const char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<std::uint8_t>(text[1]) & 0x3F) << 6) |
                           (static_cast<std::uint8_t>(text[2]) & 0x3F);
        return isUnicodeSpace(c) ? 3 : 0;
    }
    return 0;
}

// Length of the white-space character at the back, 0 when there is none.
std::size_t spaceAtBack(std::string_view text) {
    if (text.empty()) return 0;
    const auto last = static_cast<std::uint8_t>(text.back());
    if (last < 0x80) return isUnicodeSpace(last) ? 1 : 0;
    // Step back to the lead byte of the last character (at most 3 bytes back).
    for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
        const auto lead = static_cast<std::uint8_t>(text[text.size() - length]);
        if ((lead & 0xC0) != 0x80) {
            const auto tail = text.substr(text.size() - length);
            return spaceAtFront(tail) == length ? length : 0;
        }
    }
    return 0;
}

}  // namespace

std::string_view FeedText::trimmed(std::string_view text) {
    while (const auto n = spaceAtFront(text)) text.remove_prefix(n);
    while (const auto n = spaceAtBack(text)) text.remove_suffix(n);
    return text;
}

}  // namespace zorvimate
