/*
 * Encodes through OpenSSL and decodes by hand, four characters to three bytes at a time. The
 * URL-safe form is the standard encoding with its padding cut and two characters swapped, and
 * decode does not accept it back.
 */
#include "core/base/Base64.hpp"

#include <cstdint>

#include <openssl/evp.h>

namespace zorvimate {
namespace {

// The value of a standard-alphabet character, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64::encode(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters, and EVP_EncodeBlock also writes a closing
    // NUL. Four bytes need 4 * 2 + 1 = 9, and the resize below drops the NUL to leave 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string Base64::urlEncode(std::string_view bytes) {
    std::string text = encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::string> Base64::decode(std::string_view text) {
    // Written out rather than through EVP_DecodeBlock, which skips white space
    // and counts padding as zero bytes; the ID-token reader wants the strict form.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        // Padding is recognised only at the end of the last group. In "QQ=A" the lone "=" is not
        // counted, so sextet refuses it.
        const int padding = last ? (text[at + 3] == '=') + (text[at + 2] == '=' && text[at + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (int i = 0; i < 4; ++i) {
            // Padded places count as zero bits to keep the group 24 bits wide.
            const int value = i >= 4 - padding ? 0 : sextet(text[at + i]);
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // "QQ==" gives the values 16, 16, 0, 0, so the top byte is 65, "A"; with a padding of 2
        // the other two bytes are not written.
        bytes.push_back(static_cast<char>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
    }
    return bytes;
}

}  // namespace zorvimate
