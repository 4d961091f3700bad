/*
 * Builds a Gmail message, posts it and turns the reply into a `MailSend`. `send` checks the
 * granted scope and the recipient first, then gives the JSON body to `MailPost`, which either
 * settles the result itself or returns a refusal for `outcome` to read by status and text.
 * `config` belongs to the sign-in before that and asks for the same scope `granted` later looks
 * for.
 */
#include "core/notices/GoogleMail.hpp"

#include <nlohmann/json.hpp>

#include "core/base/AsciiText.hpp"
#include "core/base/Base64.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/JsonText.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/notices/MailPost.hpp"

namespace zorvimate {

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return asciiLowered(text).find(asciiLowered(word)) != std::string::npos;
}

// A reason as the log line carries it: a service's own words are cut as short
// as a page that is not JSON.
std::string shortReason(std::string_view text) {
    return std::string(firstCharacters(text, GoogleMail::reasonLength));
}

}  // namespace

// Compares whole words, so a longer scope that merely starts with `sendScope` does not match. For
// "email openid" the first space is at 5, six characters are dropped, and "openid" is the last
// word: no match, so false. A double space only yields an empty word.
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

std::string GoogleMail::base64(std::string_view text) { return Base64::encode(text); }

// The recipient goes into two headers as it stands, which is why it must be checked beforehand.
// The subject is an encoded word, so line breaks or non-ASCII text in it cannot disturb the
// headers: "Hi" becomes "=?UTF-8?B?SGk=?=". The empty line before the body ends the headers.
std::string GoogleMail::rawMessage(std::string_view recipient, std::string_view subject, std::string_view body) {
    const std::string to(recipient);
    const std::string message = "To: " + to + "\r\nFrom: " + to + "\r\nSubject: =?UTF-8?B?" + base64(subject) +
                                "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" +
                                base64(body);
    return Base64::urlEncode(message);
}

std::string GoogleMail::requestBody(std::string_view recipient, std::string_view subject, std::string_view body) {
    // `dump` throws on invalid UTF-8, but the base64url text is plain ASCII, whatever bytes the
    // subject and body held.
    return nlohmann::json{{"raw", rawMessage(recipient, subject, body)}}.dump();
}

MailSend GoogleMail::outcome(std::int64_t status, std::string_view body) {
    if (status == 401) return MailSend::revoked;
    // Tested before the status is narrowed to 403, so this text means `noMailbox` with other
    // statuses too, except 401.
    if (containsIgnoringCase(body, "Mail service not enabled")) return MailSend::noMailbox;
    if (status != 403) return MailSend::transient;
    // A 403 can also be a passing refusal, such as a rate limit, so only these two markers count
    // as a lost permission.
    if (containsIgnoringCase(body, "insufficientPermissions") ||
        containsIgnoringCase(body, "ACCESS_TOKEN_SCOPE_INSUFFICIENT")) {
        return MailSend::revoked;
    }
    CoreLog::log("Email: Google refused the send for now - " + refusalReason(body));
    return MailSend::transient;
}

std::string GoogleMail::refusalReason(std::string_view body) {
    const std::string text = repairedUTF8Text(body);
    // With exceptions off, text that is not JSON gives a discarded value; `is_object` is then
    // false and the text itself becomes the reason.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object()) {
        const auto error = json.find("error");
        if (error != json.end() && error->is_object()) {
            const auto errors = error->find("errors");
            // The emptiness test must precede `front()`, which is undefined on an empty array.
            // With an empty "errors" the search goes on to "status" and "message".
            if (errors != error->end() && errors->is_array() && !errors->empty() && errors->front().is_object()) {
                if (auto reason = textMember(errors->front(), "reason")) return shortReason(*reason);
            }
            if (auto status = textMember(*error, "status")) return shortReason(*status);
            if (auto message = textMember(*error, "message")) return shortReason(*message);
        }
    }
    return shortReason(text);
}

OAuthConfig GoogleMail::config(const std::string& clientId, const std::optional<std::string>& loginHint,
                               const OAuthHosts& hosts) {
    OAuthConfig config = OAuth::google(clientId, hosts);
    // The scopes are replaced as a whole, while the login hint below is added to the parameters
    // already there.
    config.scopes = {std::string(sendScope), "email"};
    if (loginHint) config.extraAuthorizeParams["login_hint"] = *loginHint;
    return config;
}

MailSend GoogleMail::send(TokenProvider& token, std::optional<std::string_view> grantedScope,
                          const std::string& recipient, const std::string& subject, const std::string& body,
                          HttpClient& session, std::string_view endpoint, std::stop_token stop) {
    if (!granted(grantedScope)) return MailSend::revoked;
    // The recipient becomes the To and From headers of the message.
    if (!ChangeEmail::isOneAddress(recipient)) return MailSend::noMailbox;
    const MailPost post = MailPost::send(token, std::string(endpoint) + std::string(sendPath),
                                         requestBody(recipient, subject, body), session, stop);
    if (post.settled) return *post.settled;
    return outcome(post.refusal.statusCode, repairedUTF8Text(post.refusal.body));
}

}  // namespace zorvimate
