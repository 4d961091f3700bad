#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvimate {

/// Bytes read as UTF-8 text. Every invalid sequence becomes one U+FFFD per
/// maximal invalid subpart (the replacement practice Unicode recommends), so
/// a cut-off character costs one replacement, not one per byte.
[[nodiscard]] std::string repairedUTF8Text(std::string_view bytes);

/// User-perceived characters (extended grapheme clusters) in UTF-8 text, so
/// an accented letter written with a combining mark counts once. Invalid
/// bytes count as replacement characters.
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

}  // namespace zorvimate
