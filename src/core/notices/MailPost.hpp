#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/accounts/TokenProvider.hpp"
#include "core/net/HttpClient.hpp"
#include "core/notices/MailSend.hpp"

namespace zorvimate {

/// How one mail send call went before the service's refusal is read: settled
/// (sent, no token, no answer) or refused with an HTTP status outside 200-299.
struct MailPost {
    std::optional<MailSend> settled;
    /// The refusing reply when not settled.
    HttpResponse refusal;

    /// POSTs the JSON body to the URL with a bearer token from `token`: 30 s
    /// time-out, no redirects. A 401 gets one new token from the provider
    /// (`tokenAfterRejection`) and one more try. A lost sign-in is `revoked`,
    /// any other token failure, no answer or a reply that is not HTTP
    /// `transient` (`stopped` once `stop` has fired), 2xx `sent`.
    /// Neither the token nor the body reaches a log line.
    [[nodiscard]] static MailPost send(TokenProvider& token, std::string url, std::string json, HttpClient& session,
                                       std::stop_token stop);
    /// Seconds a send may wait for the service.
    static constexpr double timeout = 30;
};

}  // namespace zorvimate
