#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvimate {

/// Bytes read as UTF-8 text. Every invalid sequence becomes one U+FFFD per
/// maximal invalid subpart (the replacement practice Unicode recommends), so
/// a cut-off character costs one replacement, not one per byte.
[[nodiscard]] std::string repairedUTF8Text(std::string_view bytes);

/// Without white space and line breaks at both ends, Unicode's included
/// (no-break space, line separator, ideographic space, ...): what a paste
/// from a web page or a mail tends to carry along.
[[nodiscard]] std::string_view unicodeTrimmed(std::string_view text);
/// User-perceived characters (extended grapheme clusters) in UTF-8 text, so
/// an accented letter written with a combining mark counts once. Invalid
/// bytes count as replacement characters.
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

}  // namespace zorvimate
