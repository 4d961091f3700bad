#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvimate {

/// The text with A-Z turned into a-z and every other byte (UTF-8 included) unchanged.
/// Feed keywords, hosts and product names compare this way, whatever the user's locale.
[[nodiscard]] std::string asciiLowered(std::string_view text);
/// The text with its first byte lowered as `asciiLowered` does: a sentence
/// of its own put mid-sentence ("The keyring is locked" after "Feed: ").
[[nodiscard]] std::string asciiLowerFirst(std::string text);

/// The text without leading and trailing spaces and tabs (line breaks stay).
[[nodiscard]] std::string_view trimmedBlanks(std::string_view text);

/// The text without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
[[nodiscard]] std::string_view trimmedWhitespace(std::string_view text);

/// An optional "+" or "-" followed by ASCII digits only, as a signed 64-bit
/// value; absent for anything else, and for a value outside 64 bits rather
/// than a wrapped one.
[[nodiscard]] std::optional<std::int64_t> readInteger(std::string_view text);

/// The pieces of the text between the separators, empty pieces dropped ("a..b." gives a, b).
[[nodiscard]] std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator);

}  // namespace zorvimate
