/*
 * Checks small text helpers that work byte by byte and know only ASCII: reading integers, lowering
 * letters, splitting and trimming. The recurring rule is that bytes of UTF-8 characters pass
 * through unchanged or, where a number is expected, make the read fail.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/AsciiText.hpp"

namespace zorvimate {
namespace {

TEST(AsciiTextTest, ReadsSignedDecimalIntegersWithinSixtyFourBits) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    // The whole text must be the number: a sign without digits, a space or a trailing letter gives
    // nullopt, not a partial value. The two limits are read in full, and one above the maximum is
    // refused.
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},    // one sign only
        {" 5", std::nullopt},     // no spaces
        {"5x", std::nullopt},
        {"\xEF\xBC\x95", std::nullopt},  // a full-width five is no ASCII digit
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},  // refused, never wrapped
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readInteger(c.text), c.value);
    }
}

TEST(AsciiTextTest, LowersOnlyAsciiLetters) {
    EXPECT_EQ(asciiLowered("Zorvimate.LOG"), "zorvimate.log");
    // The two bytes of the accented letter stay as they are while the T between them is lowered.
    EXPECT_EQ(asciiLowered("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É stays as it is
    // Only the first letter changes, so the capital in "Keyring" survives.
    EXPECT_EQ(asciiLowerFirst("The Keyring is locked"), "the Keyring is locked");
    EXPECT_EQ(asciiLowerFirst(""), "");
    EXPECT_EQ(asciiLowerFirst("\xC3\x89T"), "\xC3\x89T");
}

TEST(AsciiTextTest, NonEmptyPiecesDropEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    // Splitting gives "a", "", "b" and "", of which the two empty pieces are dropped.
    EXPECT_EQ(nonEmptyPieces("a..b.", '.'), (Pieces{"a", "b"}));
    EXPECT_EQ(nonEmptyPieces("abc", '.'), (Pieces{"abc"}));
    EXPECT_EQ(nonEmptyPieces("..", '.'), Pieces{});
    EXPECT_EQ(nonEmptyPieces("", '.'), Pieces{});
}

}  // namespace
}  // namespace zorvimate

namespace zorvimate {
namespace {

TEST(AsciiTextTest, TrimsBlanksOrAllAsciiWhiteSpace) {
    EXPECT_EQ(trimmedBlanks(" \t a b \t "), "a b");
    EXPECT_EQ(trimmedBlanks("\r\nvalue\n"), "\r\nvalue\n");  // line breaks are no padding here
    EXPECT_EQ(trimmedBlanks(" \t "), "");
    // Unlike trimmedBlanks, this one also takes line breaks, vertical tabs and form feeds from
    // both ends.
    EXPECT_EQ(trimmedWhitespace("\r\n\t\v\f value \n"), "value");
    EXPECT_EQ(trimmedWhitespace("\xC2\xA0value"), "\xC2\xA0value");  // a no-break space is not ASCII white space
    EXPECT_EQ(trimmedWhitespace(""), "");
}

}  // namespace
}  // namespace zorvimate
