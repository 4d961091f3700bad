#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Base64 of RFC 4648, computed by libcrypto: the standard alphabet with "="
/// padding for mail bodies and Basic logins, the URL-safe one without padding
/// for sign-in values. All on one line, never wrapped.
namespace zorvimate::Base64 {

/// Standard alphabet ("+", "/"), padded with "=" to a multiple of 4.
[[nodiscard]] std::string encode(std::string_view bytes);
/// URL-safe alphabet ("-", "_"), no padding.
[[nodiscard]] std::string encodeUrl(std::string_view bytes);
/// The bytes of a standard, padded text; absent when the length is not a
/// multiple of 4 or anything but the alphabet and up to two final "=" appears
/// (white space and line breaks included).
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace zorvimate::Base64
