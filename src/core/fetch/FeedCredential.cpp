#include "core/fetch/FeedCredential.hpp"

#include <nlohmann/json.hpp>

#include "core/base/KeychainStore.hpp"

namespace zorvimate {

void to_json(nlohmann::json& json, const FeedCredential& value) {
    json = nlohmann::json{{"username", value.username}, {"password", value.password}, {"url", value.url}};
}

void from_json(const nlohmann::json& json, FeedCredential& value) {
    // at() throws for a missing key and get<std::string>() for any other kind
    // of value, so a damaged item never reads as a credential with holes.
    FeedCredential read;
    read.username = json.at("username").get<std::string>();
    read.password = json.at("password").get<std::string>();
    read.url = json.at("url").get<std::string>();
    if (FeedCredential::hasControlCharacter(read.username) || FeedCredential::hasControlCharacter(read.password) ||
        FeedCredential::hasControlCharacter(read.url)) {
        // The caller's line asks to enter the login again.
        throw KeychainDecodeError("it holds a line break or another control character, so nothing was sent");
    }
    value = std::move(read);
}

std::string FeedCredential::jsonText() const {
    return nlohmann::json(*this).dump();
}

FeedCredential FeedCredential::fromJsonText(std::string_view text) {
    return nlohmann::json::parse(text).get<FeedCredential>();
}

bool FeedCredential::hasControlCharacter(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

}  // namespace zorvimate
