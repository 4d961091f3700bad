/*
 * Builds the texts and identifiers of desktop notifications; bodies are left raw here, and
 * escaping for markup is a separate step.
 */
#include "platform/NotificationText.hpp"

#include "core/base/TextJoin.hpp"

namespace zorvimate {

DesktopNotification changeNotification(const std::vector<std::string>& lines, std::string_view productName,
                                       std::string_view feedNoun) {
    return {std::string(productName) + ": your " + std::string(feedNoun) + " changed", joined(lines, "\n"), "changes"};
}

DesktopNotification alertNotification(const Notice& notice) {
    return {notice.title, notice.body + "\nLast successful sync: " + notice.lastSync,
            "alert-" + std::to_string(titleHash(notice.title))};
}

std::int64_t titleHash(std::string_view title) {
    std::uint64_t hash = 14695981039346656037ULL;
    // Unsigned, so bytes from 0x80 up are not sign-extended into the upper hash bits; the
    // multiplication wraps modulo 2^64.
    for (const unsigned char byte : title) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

std::string escapeNotificationMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Each input character is looked at once, so inserted entities are not escaped again: "a<b"
    // gives "a&lt;b", while "&lt;" gives "&amp;lt;".
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace zorvimate
