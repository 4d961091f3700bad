#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/OAuth.hpp"
#include "core/accounts/TokenProvider.hpp"
#include "core/net/HttpClient.hpp"
#include "core/notices/MailSend.hpp"

namespace zorvimate {

/// Sending one plain-text e-mail to oneself through Microsoft Graph's
/// send-mail call, with a copy kept in Sent Items. Nothing here throws:
/// every failure is a `MailSend`.
class GraphMail {
public:
    /// The Graph permissions the mail sign-in asks for.
    [[nodiscard]] static const std::vector<std::string>& scopes();
    /// The Graph v1.0 endpoint; tests aim the sender at a local fake.
    static constexpr std::string_view defaultEndpoint = "https://graph.microsoft.com/v1.0/";

    /// The mail sign-in's settings: the Microsoft sign-in asking for the mail
    /// permissions, with the account's name as a hint when one is known.
    [[nodiscard]] static OAuthConfig config(const std::string& clientId, const std::string& bundleId,
                                            const std::optional<std::string>& loginHint,
                                            const OAuthHosts& hosts = {});
    /// Sends one message to the recipient from the signed-in account (it may
    /// wait up to 30 s for the service). `endpoint` ends in "/v1.0/".
    [[nodiscard]] static MailSend send(TokenProvider& token, const std::string& recipient,
                                       const std::string& subject, const std::string& body, HttpClient& session,
                                       std::string_view endpoint = defaultEndpoint, std::stop_token stop = {});

    /// The JSON body of the send call: a plain-text message to the recipient,
    /// saved to Sent Items.
    [[nodiscard]] static std::string requestBody(std::string_view recipient, std::string_view subject,
                                                 std::string_view body);
    /// The outcome of a reply outside 200-299; the reply body is not read.
    [[nodiscard]] static MailSend outcome(std::int64_t status);
};

}  // namespace zorvimate
