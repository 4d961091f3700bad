/*
 * Sends one plain-text message through Microsoft Graph. `send` checks the recipient, has
 * `MailPost` post the JSON from `requestBody`, and falls back on `outcome` when the post ended in
 * a refusal it did not settle. `config` prepares the sign-in that grants the permission to send.
 */
#include "core/notices/GraphMail.hpp"

#include <nlohmann/json.hpp>

#include "core/notices/ChangeEmail.hpp"
#include "core/notices/MailPost.hpp"

namespace zorvimate {

const std::vector<std::string>& GraphMail::scopes() {
    static const std::vector<std::string> scopes{"Mail.Send", "User.Read"};
    return scopes;
}

std::string GraphMail::requestBody(std::string_view recipient, std::string_view subject, std::string_view body) {
    // "Text", never "HTML": the lines come from the feed, which is outside input.
    const nlohmann::json message{
        {"subject", subject},
        {"body", {{"contentType", "Text"}, {"content", body}}},
        {"toRecipients", nlohmann::json::array({{{"emailAddress", {{"address", recipient}}}}})},
    };
    // Subject and body stand here as raw text, and the default handler would throw on invalid
    // UTF-8. `replace` puts U+FFFD in place of the bad bytes, so the message still goes out.
    return nlohmann::json{{"message", message}, {"saveToSentItems", true}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The status alone decides; the reply's text is not needed.
MailSend GraphMail::outcome(std::int64_t status) {
    switch (status) {
        case 401:
        case 403: return MailSend::revoked;
        case 404: return MailSend::noMailbox;
        // 402 too: unlike 401 and 403 it is no lost permission.
        default: return MailSend::transient;
    }
}

OAuthConfig GraphMail::config(const std::string& clientId, const std::string& bundleId,
                              const std::optional<std::string>& loginHint, const OAuthHosts& hosts) {
    OAuthConfig config = OAuth::microsoft(clientId, bundleId, hosts);
    // `offline_access` asks for a refresh token, so later sends need no new sign-in.
    config.scopes = {"Mail.Send", "User.Read", "offline_access", "openid", "profile"};
    // With a known account the page goes to its consent; without one the user picks the account
    // first.
    if (loginHint) {
        config.extraAuthorizeParams = {{"login_hint", *loginHint}, {"prompt", "consent"}};
    } else {
        config.extraAuthorizeParams = {{"prompt", "select_account"}};
    }
    return config;
}

MailSend GraphMail::send(TokenProvider& token, const std::string& recipient, const std::string& subject,
                         const std::string& body, HttpClient& session, std::string_view endpoint,
                         std::stop_token stop) {
    // The service writes the recipient into the message's To line.
    if (!ChangeEmail::isOneAddress(recipient)) return MailSend::noMailbox;
    // The path has no leading slash, so `endpoint` must end with one.
    const MailPost post = MailPost::send(token, std::string(endpoint) + "me/sendMail",
                                         requestBody(recipient, subject, body), session, stop);
    return post.settled ? *post.settled : outcome(post.refusal.statusCode);
}

}  // namespace zorvimate
