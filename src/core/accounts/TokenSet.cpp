/*
 * Converts a token set to and from JSON, with the expiry stored as a number through
 * KeychainStore's pair of conversions. Reading is strict about required members: a missing or
 * mistyped one throws an nlohmann::json exception, while unknown members are ignored.
 */
#include "core/accounts/TokenSet.hpp"

#include <nlohmann/json.hpp>

#include "core/base/KeychainStore.hpp"

namespace zorvimate {
namespace {

std::string requiredText(const nlohmann::json& json, const char* name) {
    const nlohmann::json& member = json.at(name);
    if (!member.is_string()) {
        throw nlohmann::json::type_error::create(302, std::string("the member \"") + name + "\" is not text", &json);
    }
    return member.get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& json, const TokenSet& tokens) {
    json = nlohmann::json{{"accessToken", tokens.accessToken},
                          {"expiresAt", KeychainStore::referenceSeconds(tokens.expiresAt)},
                          {"scope", tokens.scope},
                          {"account", tokens.account}};
    // An absent refresh token is left out, not written as null; reading takes either form as
    // absent.
    if (tokens.refreshToken) json["refreshToken"] = *tokens.refreshToken;
}

void from_json(const nlohmann::json& json, TokenSet& tokens) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a token set is not an object", &json);
    // Filled separately and moved over at the end, so a throw partway leaves the caller's set
    // unchanged.
    TokenSet read;
    read.accessToken = requiredText(json, "accessToken");
    const nlohmann::json& expires = json.at("expiresAt");
    if (!expires.is_number()) {
        throw nlohmann::json::type_error::create(302, "the member \"expiresAt\" is not a number", &json);
    }
    read.expiresAt = KeychainStore::fromReferenceSeconds(expires.get<double>());
    read.scope = requiredText(json, "scope");
    read.account = requiredText(json, "account");
    if (const auto refresh = json.find("refreshToken"); refresh != json.end() && !refresh->is_null()) {
        read.refreshToken = requiredText(json, "refreshToken");
    }
    tokens = std::move(read);
}

}  // namespace zorvimate
