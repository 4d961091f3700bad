#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zorvimate {

/// The feed's user name, password and link (the link already checked and
/// normalised). Kept in the secret store as compact JSON with exactly the keys
/// "username", "password" and "url".
struct FeedCredential {
    std::string username;
    std::string password;
    std::string url;

    friend bool operator==(const FeedCredential&, const FeedCredential&) = default;

    /// Whether a request for the feed carries a login at all.
    [[nodiscard]] bool hasLogin() const { return !username.empty() || !password.empty(); }

    /// Compact JSON text with the three keys and nothing else.
    [[nodiscard]] std::string jsonText() const;
    /// Reads the JSON text; throws nlohmann::json::exception when it is not an
    /// object with all three keys as strings. Other keys are ignored.
    /// Throws KeychainDecodeError when a value holds a control character.
    [[nodiscard]] static FeedCredential fromJsonText(std::string_view text);

    /// Whether the text holds a line break, NUL or other control character
    /// (C0 or DEL): in a header or curl's configuration it would change what
    /// is sent, and no real login or link contains one.
    [[nodiscard]] static bool hasControlCharacter(std::string_view text);
};

/// JSON form for nlohmann::json; reading throws when a key is missing or not a
/// string, and refuses (KeychainDecodeError) a value with a control character:
/// another program may have stored it, and it must never reach a request.
void to_json(nlohmann::json& json, const FeedCredential& value);
void from_json(const nlohmann::json& json, FeedCredential& value);

}  // namespace zorvimate
