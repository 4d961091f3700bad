#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvimate {

/// Bytes read as UTF-8 text. Every invalid sequence becomes one U+FFFD per
/// maximal invalid subpart (the replacement practice Unicode recommends), so
/// a cut-off character costs one replacement, not one per byte.
[[nodiscard]] std::string repairedUTF8Text(std::string_view bytes);
/// The same for bytes the caller gives up: valid UTF-8, as nearly every feed
/// is, comes back as the very string given, so a large feed is never held twice.
[[nodiscard]] std::string repairUTF8(std::string&& bytes);
/// Whether the bytes are valid UTF-8 throughout, as the two above read it.
[[nodiscard]] bool isValidUTF8(std::string_view bytes);

/// Without white space and line breaks at both ends, Unicode's included
/// (no-break space, line separator, ideographic space, ...): what a paste
/// from a web page or a mail tends to carry along.
[[nodiscard]] std::string_view unicodeTrimmed(std::string_view text);
/// User-perceived characters (extended grapheme clusters) in UTF-8 text, so
/// an accented letter written with a combining mark counts once. Invalid
/// bytes count as replacement characters.
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

/// The first `count` characters (code points) of UTF-8 text; a cut never
/// lands inside a sequence.
[[nodiscard]] std::string_view firstCharacters(std::string_view text, std::size_t count);
/// The longest start of UTF-8 text that fits in `maxBytes` without cutting a
/// sequence in two.
[[nodiscard]] std::string_view firstBytesWhole(std::string_view text, std::size_t maxBytes);

/// A line break outside ASCII: next line (U+0085), line separator (U+2028)
/// or paragraph separator (U+2029). Many viewers start a new line at each.
struct UnicodeLineBreak {
    std::string_view bytes;  ///< its UTF-8 bytes
    std::string_view code;   ///< its code point as written in an escape, "u2028"
};
/// The Unicode line break `text` starts with, or null.
[[nodiscard]] const UnicodeLineBreak* unicodeLineBreakAt(std::string_view text);

/// The text on one line: every run of line breaks (CR, LF, VT, FF, and
/// U+0085, U+2028, U+2029), with the spaces and tabs around it, becomes one
/// space. For a server's multi-line reply shown where one line fits.
[[nodiscard]] std::string linesJoined(std::string_view text);

/// At most this many characters of what a server sent go into an error text.
inline constexpr std::size_t replyExcerptLength = 300;
/// What a server sent, as the short text an error, a log line or an alert
/// carries: read as UTF-8, cut to `replyExcerptLength` characters, with "…"
/// when something was cut. A 30 MB error page stays a short line.
[[nodiscard]] std::string replyExcerpt(std::string_view body);

}  // namespace zorvimate
