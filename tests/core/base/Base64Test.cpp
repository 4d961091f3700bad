/*
 * Checks Base64 encoding, its URL form and a decoder that returns nullopt for input that is not
 * exactly well formed.
 */
#include "core/base/Base64.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

TEST(Base64Test, EncodesTheRfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(Base64::encode(bytes), text);
        EXPECT_EQ(Base64::decode(text), bytes);
    }
}

TEST(Base64Test, UrlFormUsesDashAndUnderscoreWithoutPadding) {
    // The three bytes split into the six-bit values 62, 63, 62 and 63, the two places where the
    // alphabets differ.
    EXPECT_EQ(Base64::urlEncode("\xfb\xff\xbf"), "-_-_");
    EXPECT_EQ(Base64::urlEncode("\xfb\xf0"), "-_A");
}

TEST(Base64Test, DecodingIsStrict) {
    // Missing or misplaced padding, a line break, a URL-form dash and text after the padding are
    // each refused.
    for (const char* text : {"Zg=", "Zg", "Z===", "Zg=a", "Zm9v\n", "Zm-v", "=Zm9", "Zg==Zg=="}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64::decode(text), std::nullopt);
    }
}

}  // namespace
}  // namespace zorvimate
