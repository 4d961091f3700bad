#include "core/base/Utf8Text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "core/base/Errors.hpp"

namespace zorvimate {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The sequence a lead byte opens: its length and the range its second byte
// must fall in (later bytes are always 80..BF). Length 0 marks a byte that
// can never start a character.
struct Lead {
    std::size_t length;
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

Lead leadOf(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
    if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
    return {0, 0, 0};
}

// One character break iterator per thread, made on first use: making one
// loads ICU's rules, which costs far more than counting a short text.
icu::BreakIterator& characterBreaks() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw ZorvimateError("ICU has no character break rules.");
        return made;
    }();
    return *iterator;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    // Plain ASCII is one character per byte, save CR LF, which is one.
    std::size_t pairs = 0;
    bool ascii = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte >= 0x80) {
            ascii = false;
            break;
        }
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++pairs;
    }
    if (ascii) return text.size() - pairs;

    UErrorCode status = U_ZERO_ERROR;
    UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw ZorvimateError("ICU could not read a text to count its characters.");
    auto& breaks = characterBreaks();
    breaks.setText(utf8, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        for (auto at = breaks.next(); at != icu::BreakIterator::DONE; at = breaks.next()) ++count;
    }
    // The iterator keeps its own clone of the text, so ours can go now.
    utext_close(utf8);
    if (U_FAILURE(status)) throw ZorvimateError("ICU could not count a text's characters.");
    return count;
}

namespace {

// The character at `i`: how many bytes it takes, and whether they are a
// whole valid sequence. A byte that starts none, or a sequence cut short,
// takes its longest valid beginning (at least one byte), to be replaced as
// one (the maximal subpart).
struct Sequence {
    std::size_t length;
    bool whole;
};

Sequence sequenceAt(std::string_view bytes, std::size_t i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte < 0x80) return {1, true};
    const Lead lead = leadOf(byte);
    if (lead.length == 0) return {1, false};
    std::size_t valid = 1;
    while (valid < lead.length && i + valid < bytes.size()) {
        const auto next = static_cast<std::uint8_t>(bytes[i + valid]);
        const std::uint8_t low = valid == 1 ? lead.secondLow : 0x80;
        const std::uint8_t high = valid == 1 ? lead.secondHigh : 0xBF;
        if (next < low || next > high) break;
        ++valid;
    }
    return {valid, valid == lead.length};
}

// Where the first invalid sequence starts; the size when there is none.
std::size_t validLength(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of plain ASCII, the bulk of any feed, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        const Sequence sequence = sequenceAt(bytes, i);
        if (!sequence.whole) return i;
        i += sequence.length;
    }
    return bytes.size();
}

}  // namespace

std::string repairedUTF8Text(std::string_view bytes) {
    const std::size_t valid = validLength(bytes);
    std::string text;
    text.reserve(bytes.size());
    text.append(bytes.substr(0, valid));
    for (std::size_t i = valid; i < bytes.size();) {
        const Sequence sequence = sequenceAt(bytes, i);
        if (sequence.whole) {
            text.append(bytes.substr(i, sequence.length));
        } else {
            text.append(replacementCharacter);
        }
        i += sequence.length;
    }
    return text;
}

std::string repairUTF8(std::string&& bytes) {
    if (isValidUTF8(bytes)) return std::move(bytes);
    return repairedUTF8Text(bytes);
}

bool isValidUTF8(std::string_view bytes) { return validLength(bytes) == bytes.size(); }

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

std::string_view unicodeTrimmed(std::string_view text) {
    while (const auto n = spaceAtFront(text)) text.remove_prefix(n);
    while (const auto n = spaceAtBack(text)) text.remove_suffix(n);
    return text;
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

std::string_view firstBytesWhole(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Back off to the start of the sequence the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

const UnicodeLineBreak* unicodeLineBreakAt(std::string_view text) {
    static constexpr UnicodeLineBreak breaks[] = {
        {"\u0085", "u0085"},
        {"\u2028", "u2028"},
        {"\u2029", "u2029"},
    };
    // Each starts with a lead byte of a two- or three-byte sequence.
    if (text.empty() || static_cast<unsigned char>(text.front()) < 0xC2) return nullptr;
    for (const auto& entry : breaks) {
        if (text.starts_with(entry.bytes)) return &entry;
    }
    return nullptr;
}

std::string linesJoined(std::string_view text) {
    const auto breakLength = [&](std::size_t at) -> std::size_t {
        const char c = text[at];
        if (c == '\r' || c == '\n' || c == '\v' || c == '\f') return 1;
        const auto* unicodeBreak = unicodeLineBreakAt(text.substr(at));
        return unicodeBreak ? unicodeBreak->bytes.size() : 0;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = breakLength(at);
        if (length == 0) {
            out += text[at++];
            continue;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        at += length;
        for (;;) {
            if (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
                ++at;
            } else if (const std::size_t more = at < text.size() ? breakLength(at) : 0; more != 0) {
                at += more;
            } else {
                break;
            }
        }
        if (!out.empty() && at < text.size()) out += ' ';
    }
    return out;
}

std::string replyExcerpt(std::string_view body) {
    // Each character takes at most four bytes: repairing more than that of a
    // huge reply would be wasted work.
    const std::string text = repairedUTF8Text(firstBytesWhole(body, 4 * replyExcerptLength + 4));
    const std::string_view kept = firstCharacters(text, replyExcerptLength);
    if (kept.size() == text.size() && body.size() <= 4 * replyExcerptLength + 4) return text;
    return std::string(kept) + "\u2026";
}

}  // namespace zorvimate
