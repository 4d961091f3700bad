/*
 * Checks the text helpers for bytes from outside: repairing invalid UTF-8, counting characters as
 * a reader sees them, and folding several lines into one. Repair comes in two forms, one that
 * reads the given bytes and one that takes over a string, and both must give the same text.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/Utf8Text.hpp"

namespace zorvimate {
namespace {

// A cut-off character that began validly gives one U+FFFD, while bytes that cannot belong together
// give one each. In the standard example F1 80 80, E1 80 and C2 are three such pieces between a
// and b.
TEST(Utf8TextTest, ReplacesEachMaximalInvalidSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ASCII", "plain text", "plain text"},
        {"valid two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", "a" + r + "z"},
        {"truncated three-byte character is one replacement", "a\xE2\x82z", "a" + r + "z"},
        {"truncated four-byte character at the end", "a\xF0\x9F\x98", "a" + r},
        {"overlong two-byte form, one per byte", "\xC0\xAF", r + r},
        {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"never a lead byte", "\xFF\xFE", r + r},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        // The example of the Unicode standard's replacement practice.
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairedUTF8Text(c.bytes), c.text);
    }
}

TEST(Utf8TextTest, RepairingGivenBytesKeepsValidTextInItsOwnBuffer) {
    const std::string r = "\xEF\xBF\xBD";
    // 37 is four steps of eight and five more bytes, so what follows the run starts in the middle
    // of a step.
    const std::string run(37, 'x');  // past the eight-byte steps, ending inside one
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"long ASCII", run + run, run + run},
        {"valid characters after a long run", run + "\xC3\xA9" + run + "\xF0\x9F\x98\x80", run + "\xC3\xA9" + run + "\xF0\x9F\x98\x80"},
        {"a bad byte after a long run", run + "\xFF" + run, run + r + run},
        {"a cut character at the very end", run + "\xE2\x82", run + r},
        {"a bad byte first", "\x80" + run, r + run},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairedUTF8Text(c.bytes), c.text);
        std::string given = c.bytes;
        const char* const buffer = given.data();
        const std::string repaired = repairUTF8(std::move(given));
        EXPECT_EQ(repaired, c.text);
        // Short strings usually live inside the string object itself, so moving one changes its
        // address. The buffer can be compared only for longer text that needed no repair.
        if (c.bytes == c.text && c.bytes.size() > 15) {
            EXPECT_EQ(repaired.data(), buffer);  // no copy
        }
    }
}

TEST(Utf8TextTest, CountsWhatAPersonSeesAsOneCharacter) {
    struct Case {
        const char* name;
        std::string_view text;
        std::size_t count;
    };
    // Bytes and code points both differ from the count wanted: the family is five code points in
    // 18 bytes and still counts as one.
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "OB 2410", 7},
        {"CR LF is one", "a\r\nb", 3},
        {"a CR before CR LF is its own", "\r\r\n", 2},
        {"a precomposed letter", "caf\xC3\xA9", 4},
        {"a letter and a combining mark", "cafe\xCC\x81", 4},
        {"an emoji family joined by ZWJ", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
        {"a flag of two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},
        {"an invalid byte counts as one", "a\xFF" "b", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
}

TEST(Utf8TextTest, LinesJoinedPutsAMultiLineReplyOnOneLine) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view joined;
    };
    // A run of breaks with the blanks next to it becomes one space, or nothing at either end. The
    // last bytes in the other-letters row, E2 80 A7, differ from the line separator E2 80 A8 only
    // in the third byte, so matching two bytes is not enough.
    const Case cases[] = {
        {"one line stays", "Sync failed: 503", "Sync failed: 503"},
        {"a line break and its blanks", "Could not read: \r\n  <html>\n\t<body>", "Could not read: <html> <body>"},
        {"Unicode line breaks", "a\u2028b\u2029c\u0085d", "a b c d"},
        {"vertical tab and form feed", "a\vb\fc \v\f d", "a b c d"},
        {"breaks at the ends go", "\nmiddle\r\n", "middle"},
        {"other letters stay", "caf\xC3\xA9 \xE2\x80\xA7", "caf\xC3\xA9 \xE2\x80\xA7"},
        {"blanks elsewhere stay", "a  b\tc", "a  b\tc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesJoined(c.text), c.joined);
    }
}

}  // namespace
}  // namespace zorvimate
