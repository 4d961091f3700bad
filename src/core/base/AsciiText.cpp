/*
 * Text helpers that work byte by byte on ASCII and never consult the locale, so results are the
 * same on each machine. The lowering functions return new strings, while the trimming and
 * splitting functions return views into the caller's text, which must outlive them.
 */
#include "core/base/AsciiText.hpp"

#include <algorithm>

#include <charconv>
#include <limits>

namespace zorvimate {

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string asciiLowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

namespace {

// Text made up only of the given characters yields an empty view. For " a b " first is 1 and last
// is 3, so the length is 3 and the inner space stays.
std::string_view trimmedOf(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view trimmedBlanks(std::string_view text) { return trimmedOf(text, " \t"); }

std::string_view trimmedWhitespace(std::string_view text) { return trimmedOf(text, " \t\n\r\v\f"); }

std::optional<std::int64_t> readInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A sign with no digits after it is not a number.
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // The magnitude is read unsigned because that of the smallest value, 9223372036854775808, is
    // one more than a signed 64-bit integer can hold.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        // The smallest value is returned directly, since its magnitude cannot be cast to signed
        // and then negated.
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    // "a..b." yields pieces at 0 and 3; from then reaches 5, the text's size, finds an empty piece
    // and becomes 6, which ends the loop.
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find(separator, from), text.size());
        if (end > from) pieces.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return pieces;
}

}  // namespace zorvimate
