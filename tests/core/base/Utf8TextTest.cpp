#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/Utf8Text.hpp"

namespace zorvimate {
namespace {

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

}  // namespace
}  // namespace zorvimate
