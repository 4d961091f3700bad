/*
 * Fills the brace placeholders of a text with an edition's nouns and the platform's words. Text
 * without an opening brace is returned unchanged; otherwise the replacements run one after another
 * on the same string. Edition words go in as given or through a separately capitalised
 * placeholder, while platform words take their capital from the characters before them.
 */
#include "core/edition/EditionText.hpp"

#include <cctype>

#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

// Searching resumes after the inserted value, so a value that contains its own placeholder cannot
// loop forever. The placeholder must not be empty.
void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

std::string capitalised(std::string text) {
    // The cast matters because toupper is undefined for negative char values.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

/// Fills a platform placeholder with its word, capitalised where the
/// placeholder begins a sentence ("{macOS} has its own controls").
void replacePlatformWord(std::string& text, std::string_view placeholder, std::string_view word) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        // In "Done. {Mac}" the two characters before the brace are a full stop and a space, so the
        // word is capitalised. After a line break or two spaces it is not.
        const bool startsSentence = at == 0 || (at >= 2 && text[at - 1] == ' ' &&
                                                std::string_view(".!?").find(text[at - 2]) != std::string_view::npos);
        const std::string value = startsSentence ? capitalised(std::string(word)) : std::string(word);
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

}  // namespace

std::string EditionText::text(std::string_view text, const Product& product) {
    std::string out(text);
    if (out.find('{') == std::string::npos) return out;
    const FeedProvider& feed = product.feed;
    const std::string& noun = feed.eventNoun;
    // The article goes by the first letter: "event" gives "an event", "trip" gives "a trip", and
    // an empty noun falls back to "a".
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
    // This compares with the exact service name set in FeedProvider::crew(); changing only one of
    // them would silently switch the wording.
    replaceAll(out, "{report}", feed.serviceName == "QVR+" ? "report time" : "it starts");
    replaceAll(out, "{Product}", product.name);
    replacePlatformWord(out, "{Mac}", PlatformWords::computer);
    replacePlatformWord(out, "{macOS}", PlatformWords::desktop);
    replacePlatformWord(out, "{System Settings}", PlatformWords::systemSettings);
    replacePlatformWord(out, "{Do Not Disturb}", PlatformWords::doNotDisturb);
    return out;
}

}  // namespace zorvimate
