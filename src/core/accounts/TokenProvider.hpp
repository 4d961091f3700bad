#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace zorvimate {

/// Where a REST client gets its bearer token. Implemented by the OAuth token
/// provider; tests pass their own.
class TokenProvider {
public:
    virtual ~TokenProvider() = default;
    /// The provider id of the OAuth configuration behind it: "outlook" or "google".
    [[nodiscard]] virtual std::string provider() const = 0;
    /// Whom the stored tokens belong to; empty when nothing is stored or it cannot be read.
    [[nodiscard]] virtual std::string account() const = 0;
    /// A token the service accepts now. May wait for a refresh on the network
    /// (ended early by the stop token); throws SignInRequiredError when the
    /// person must sign in again, and other errors (network, secret store) as they are.
    [[nodiscard]] virtual std::string accessToken(std::stop_token stop) = 0;
    /// A new token after the service answered 401 to `rejected`, a token it
    /// may have revoked before its time: refreshes once when it can. Absent
    /// when there is no way to a new token (no refresh token, or a provider
    /// that cannot refresh): the 401 then stands. Throws as `accessToken`
    /// does, SignInRequiredError when the refresh is refused.
    [[nodiscard]] virtual std::optional<std::string> tokenAfterRejection(const std::string& rejected,
                                                                         std::stop_token stop) {
        (void)rejected;
        (void)stop;
        return std::nullopt;
    }
};

}  // namespace zorvimate
