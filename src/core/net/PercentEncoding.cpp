/*
 * Encodes text for a URL byte by byte: with only the unreserved characters kept, "a b" becomes
 * "a%20b".
 */
#include "core/net/PercentEncoding.hpp"

namespace zorvimate {

std::string percentEncoded(std::string_view text, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            // Plain char may be signed, and a negative value would index outside hex; as unsigned,
            // 0xC3 gives "C" and "3".
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace zorvimate
