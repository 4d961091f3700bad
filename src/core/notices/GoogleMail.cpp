#include "core/notices/GoogleMail.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Utf8Text.hpp"

namespace zorvimate {

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return asciiLowered(text).find(asciiLowered(word)) != std::string::npos;
}

// The first `count` characters of UTF-8 text; a cut never lands inside a sequence.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

bool GoogleMail::granted(std::optional<std::string_view> scope) {
    if (!scope) return false;
    std::string_view rest = *scope;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const auto word = rest.substr(0, space);
        if (word == sendScope) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

std::string GoogleMail::base64(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve((text.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            group <<= 8;
            if (j < left) group |= static_cast<unsigned char>(text[i + j]);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            encoded += j <= left ? alphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    return encoded;
}

std::string GoogleMail::rawMessage(std::string_view recipient, std::string_view subject, std::string_view body) {
    const std::string to(recipient);
    const std::string message = "To: " + to + "\r\nFrom: " + to + "\r\nSubject: =?UTF-8?B?" + base64(subject) +
                                "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" +
                                base64(body);
    std::string raw = base64(message);
    std::erase(raw, '=');
    std::replace(raw.begin(), raw.end(), '+', '-');
    std::replace(raw.begin(), raw.end(), '/', '_');
    return raw;
}

std::string GoogleMail::requestBody(std::string_view recipient, std::string_view subject, std::string_view body) {
    return nlohmann::json{{"raw", rawMessage(recipient, subject, body)}}.dump();
}

MailSend GoogleMail::outcome(std::int64_t status, std::string_view body) {
    if (status == 401) return MailSend::revoked;
    if (containsIgnoringCase(body, "Mail service not enabled")) return MailSend::noMailbox;
    if (status != 403) return MailSend::transient;
    if (containsIgnoringCase(body, "insufficientPermissions") ||
        containsIgnoringCase(body, "ACCESS_TOKEN_SCOPE_INSUFFICIENT")) {
        return MailSend::revoked;
    }
    CoreLog::log("Email: Google refused the send for now - " + refusalReason(body));
    return MailSend::transient;
}

std::string GoogleMail::refusalReason(std::string_view body) {
    const std::string text = repairedUTF8Text(body);
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object()) {
        const auto error = json.find("error");
        if (error != json.end() && error->is_object()) {
            const auto errors = error->find("errors");
            if (errors != error->end() && errors->is_array() && !errors->empty() && errors->front().is_object()) {
                if (auto reason = textMember(errors->front(), "reason")) return *reason;
            }
            if (auto status = textMember(*error, "status")) return *status;
            if (auto message = textMember(*error, "message")) return *message;
        }
    }
    return firstCharacters(text, reasonLength);
}

}  // namespace zorvimate
