#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/accounts/OAuth.hpp"
#include "core/accounts/TokenProvider.hpp"
#include "core/net/HttpClient.hpp"
#include "core/notices/MailSend.hpp"

namespace zorvimate {

/// Sending one plain-text e-mail to oneself through the Gmail API: the
/// message Gmail wants, whether a sign-in may send, and how its replies read.
/// Nothing here throws: every failure is a `MailSend`.
class GoogleMail {
public:
    /// Google's scope for sending mail to oneself.
    static constexpr std::string_view sendScope = "https://www.googleapis.com/auth/gmail.send.self";
    /// The path of the send call under the Gmail API endpoint.
    static constexpr std::string_view sendPath = "/gmail/v1/users/me/messages/send";
    /// The Gmail API endpoint; tests aim the sender at a local fake.
    static constexpr std::string_view defaultEndpoint = "https://gmail.googleapis.com";
    /// The longest a logged reply may be, in characters.
    static constexpr std::size_t reasonLength = 120;

    /// The mail sign-in's settings: the Google sign-in asking only to send
    /// mail to oneself, with the account's name as a hint when one is known.
    [[nodiscard]] static OAuthConfig config(const std::string& clientId, const std::optional<std::string>& loginHint,
                                            const OAuthHosts& hosts = {});
    /// Sends one message to the recipient from the signed-in account (it may
    /// wait up to 30 s for the service). A sign-in whose granted scopes lack
    /// `sendScope` is `revoked` before any token or request.
    [[nodiscard]] static MailSend send(TokenProvider& token, std::optional<std::string_view> grantedScope,
                                       const std::string& recipient, const std::string& subject,
                                       const std::string& body, HttpClient& session,
                                       std::string_view endpoint = defaultEndpoint, std::stop_token stop = {});
    /// Whether the granted scopes (separated by spaces) hold `sendScope` as a
    /// whole word; false without a text.
    [[nodiscard]] static bool granted(std::optional<std::string_view> scope);
    /// The message as Gmail's "raw" member wants it: a plain-text RFC 2822
    /// message to and from the recipient, subject and body in base64, the
    /// whole in base64url without padding. The recipient must be header-safe
    /// (`ChangeEmail::isOneAddress`).
    [[nodiscard]] static std::string rawMessage(std::string_view recipient, std::string_view subject,
                                                std::string_view body);
    /// The JSON body of the send call: {"raw": rawMessage}.
    [[nodiscard]] static std::string requestBody(std::string_view recipient, std::string_view subject,
                                                 std::string_view body);
    /// Standard base64 with padding, one line.
    [[nodiscard]] static std::string base64(std::string_view text);
    /// The outcome of a reply outside 200-299; a refusal that names no lost
    /// permission is logged with its reason and counts as temporary.
    [[nodiscard]] static MailSend outcome(std::int64_t status, std::string_view body);
    /// A short reason from an error reply: the first error's "reason", else
    /// "status", else "message", else the first `reasonLength` characters of
    /// the reply, never cut inside a character.
    [[nodiscard]] static std::string refusalReason(std::string_view body);
};

}  // namespace zorvimate
