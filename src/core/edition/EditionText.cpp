#include "core/edition/EditionText.hpp"

#include <cctype>

namespace zorvimate {

namespace {

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::string EditionText::text(std::string_view text, const Product& product) {
    std::string out(text);
    if (out.find('{') == std::string::npos) return out;
    const FeedProvider& feed = product.feed;
    const std::string& noun = feed.eventNoun;
    const char first = noun.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(noun[0])));
    const std::string article = std::string_view("aeiou").find(first) != std::string_view::npos && first != '\0'
                                    ? "an"
                                    : "a";
    // Order matters: "{a trip}" before "{trip}", so the article is not orphaned.
    replaceAll(out, "{a trip}", article + " " + noun);
    replaceAll(out, "{trips}", feed.eventNounPlural);
    replaceAll(out, "{trip}", noun);
    replaceAll(out, "{Trips}", capitalised(feed.eventNounPlural));
    replaceAll(out, "{Trip}", capitalised(noun));
    replaceAll(out, "{report}", feed.serviceName == "QVR+" ? "report time" : "it starts");
    replaceAll(out, "{Product}", product.name);
    replaceAll(out, "{Mac}", "Mac");
    replaceAll(out, "{macOS}", "macOS");
    replaceAll(out, "{System Settings}", "System Settings");
    return out;
}

}  // namespace zorvimate
