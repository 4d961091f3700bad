#include "core/fetch/FeedCredential.hpp"

#include <nlohmann/json.hpp>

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
    value = std::move(read);
}

std::string FeedCredential::jsonText() const {
    return nlohmann::json(*this).dump();
}

FeedCredential FeedCredential::fromJsonText(std::string_view text) {
    return nlohmann::json::parse(text).get<FeedCredential>();
}

}  // namespace zorvimate
