#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvimate {

/// Base64 (RFC 4648) of bytes, in the standard and the URL-safe alphabet.
class Base64 {
public:
    /// The standard alphabet with "=" padding.
    [[nodiscard]] static std::string encode(std::string_view bytes);
    /// The URL-safe alphabet ("-" and "_"), without padding.
    [[nodiscard]] static std::string urlEncode(std::string_view bytes);
    /// Standard-alphabet text with its padding, length a multiple of 4; absent
    /// for any other character, a wrong length or misplaced padding.
    [[nodiscard]] static std::optional<std::string> decode(std::string_view text);
};

}  // namespace zorvimate
