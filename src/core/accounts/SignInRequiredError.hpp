#pragma once

#include <string>

#include "core/base/Errors.hpp"

namespace zorvimate {

/// The person must sign in to this provider again: the service answered 401,
/// no tokens are stored, the refresh was refused, or a permission was not
/// granted. A calendar pass that catches it ends as needing sign-in.
class SignInRequiredError : public ZorvimateError {
public:
    /// `what()` is exactly the message.
    SignInRequiredError(std::string provider, std::string message);
    /// The provider id: "outlook" or "google".
    [[nodiscard]] const std::string& provider() const noexcept { return provider_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

private:
    std::string provider_;
    std::string message_;
};

}  // namespace zorvimate
