#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// One provider's OAuth tokens as the token endpoint gave them.
struct TokenSet {
    /// The bearer token.
    std::string accessToken;
    /// Absent when the provider gave none.
    std::optional<std::string> refreshToken;
    /// When the access token stops working.
    Instant expiresAt;
    /// The granted scopes, separated by spaces.
    std::string scope;
    /// The signed-in account's name; empty when unknown.
    std::string account;

    friend bool operator==(const TokenSet&, const TokenSet&) = default;
};

/// The stored form: one compact JSON object with the members "accessToken",
/// "refreshToken" (left out when absent), "expiresAt" (seconds since
/// 2001-01-01T00:00:00Z, fraction kept), "scope" and "account". Reading needs
/// every member but "refreshToken" with its JSON type and throws
/// nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const TokenSet& tokens);
void from_json(const nlohmann::json& json, TokenSet& tokens);

}  // namespace zorvimate
