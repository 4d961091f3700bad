#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/Base64.hpp"
#include "core/base/SHA256.hpp"

namespace zorvimate {
namespace {

TEST(Base64Test, EncodesAndDecodesTheRfcVectors) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // RFC 4648, section 10.
    const Case cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Base64::encode(c.bytes), c.text);
        EXPECT_EQ(Base64::decode(c.text), std::string(c.bytes));
        std::string unpadded(c.text);
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(Base64::encodeUrl(c.bytes), unpadded);
    }
}

TEST(Base64Test, UrlFormUsesTheUrlSafeAlphabet) {
    // 0xFB 0xFF 0xBF is "+/+/" in the standard alphabet.
    const std::string_view bytes("\xFB\xFF\xBF\xFB\xFF", 5);
    EXPECT_EQ(Base64::encode(bytes), "+/+/+/8=");
    EXPECT_EQ(Base64::encodeUrl(bytes), "-_-_-_8");
    // A sign-in challenge: 32 digest bytes become 43 characters, no padding.
    const auto digest = SHA256::hash("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    const auto challenge =
        Base64::encodeUrl(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    EXPECT_EQ(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64Test, EncodesAllByteValuesAndReadsThemBack) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    for (std::size_t length : {1u, 2u, 3u, 254u, 255u, 256u}) {
        SCOPED_TRACE(length);
        const auto piece = bytes.substr(0, length);
        const auto text = Base64::encode(piece);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(Base64::decode(text), piece);
    }
}

TEST(Base64Test, DecodingRejectsWhatIsNotPaddedBase64) {
    const std::string_view bad[] = {
        "Zg",        // not a multiple of four
        "Zg=",       // likewise
        "Zm9v\n",    // a line break
        "Zm 9",      // a space
        "Zm9v-_==",  // URL-safe letters in the standard form
        "Z===",      // three padding characters
        "Zg==Zg==",  // padding in the middle
    };
    for (const auto text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64::decode(text), std::nullopt);
    }
}

}  // namespace
}  // namespace zorvimate
