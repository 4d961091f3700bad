/*
 * Checks SHA-256 against known digests, then checks that feeding a message in pieces gives the
 * same result as hashing it in one call. The known digests vouch for the one-call form, which in
 * turn serves as the reference for the incremental update and finish calls. The hex conversion is
 * tested last on raw bytes of its own.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/SHA256.hpp"

namespace zorvimate {
namespace {

TEST(SHA256Test, MatchesThePublishedDigests) {
    struct Case {
        std::string_view name;
        std::string message;
        std::string_view hex;
    };
    // The lengths cluster around one 64-byte block. A message of 55 bytes plus the one marker byte
    // and the eight-byte length fills it exactly; one more byte no longer fits.
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding boundaries: the length must spill into a second block from 56 bytes on.
        {"55 bytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 bytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 bytes", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 bytes", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"65 bytes", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        // Text is hashed as its UTF-8 bytes: é is two bytes.
        {"non-ASCII", "\xC3\xA9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes to the hex text must agree: the direct one, and hashing to raw bytes first
        // and converting those.
        EXPECT_EQ(SHA256::hex(c.message), c.hex);
        EXPECT_EQ(SHA256::hexOf(SHA256::hash(c.message)), c.hex);
    }
}

TEST(SHA256Test, IncrementalUpdatesGiveTheSameDigestAsOneCall) {
    const std::string message(1000, 'x');
    // Piece sizes that cross block edges in different ways.
    for (std::size_t piece : {1u, 7u, 55u, 63u, 64u, 65u, 999u}) {
        SCOPED_TRACE(piece);
        SHA256 sha;
        // substr cuts the last piece to what is left: with pieces of 7, 142 of them cover 994
        // bytes and the last holds 6. With 999, the second update brings a single byte.
        for (std::size_t at = 0; at < message.size(); at += piece)
            sha.update(std::string_view(message).substr(at, piece));
        EXPECT_EQ(sha.finish(), SHA256::hash(message));
    }
}

TEST(SHA256Test, HexOfBytesIsTwoLowerCaseDigitsPerByte) {
    // The explicit length is needed because the first byte is zero and would end the literal at
    // once. The bytes test a kept leading zero, 0x0f as "0f", and values above 0x7f, which must
    // not be sign-extended into extra digits.
    EXPECT_EQ(SHA256::hexOf(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(SHA256::hexOf(std::string_view()), "");
}

}  // namespace
}  // namespace zorvimate
