#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/notices/MailSend.hpp"

namespace zorvimate {

/// Sending one plain-text e-mail to oneself through Microsoft Graph's
/// send-mail call, with a copy kept in Sent Items. Nothing here throws:
/// every failure is a `MailSend`.
class GraphMail {
public:
    /// The Graph permissions the mail sign-in asks for.
    [[nodiscard]] static const std::vector<std::string>& scopes();
    /// The path of the send call under the Graph v1.0 endpoint.
    static constexpr std::string_view sendPath = "/v1.0/me/sendMail";

    /// The JSON body of the send call: a plain-text message to the recipient,
    /// saved to Sent Items.
    [[nodiscard]] static std::string requestBody(std::string_view recipient, std::string_view subject,
                                                 std::string_view body);
    /// The outcome of a reply outside 200-299; the reply body is not read.
    [[nodiscard]] static MailSend outcome(std::int64_t status);
};

}  // namespace zorvimate
