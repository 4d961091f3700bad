#pragma once

#include <exception>
#include <optional>
#include <stop_token>
#include <string>

#include "core/accounts/SignInRequiredError.hpp"

namespace zorvimate {

/// How the sync passes read what a writer threw.
class PassErrors {
public:
    /// The error's own sentence (`what()`), as log lines quote it.
    [[nodiscard]] static std::string text(const std::exception_ptr& error);
    /// A copy of the error when it is a lost sign-in.
    [[nodiscard]] static std::optional<SignInRequiredError> signIn(const std::exception_ptr& error);
    /// The service answered 404 or 410: what was asked for is not there.
    [[nodiscard]] static bool isNotFound(const std::exception_ptr& error);
    /// The program's stop cut it off: a cancelled request, pause or keyring
    /// call. Says nothing about the service.
    [[nodiscard]] static bool isStop(const std::exception_ptr& error);
    /// Whether the program's stop, and not the service, ended the call: a
    /// cancelled request or pause, or, once `stop` has fired, any failure
    /// the service did not answer itself (a token refresh or keyring read
    /// cut short). A refusal the service answered within the stop's grace,
    /// and a lost sign-in, stay the service's own.
    [[nodiscard]] static bool cutByStop(const std::exception_ptr& error, const std::stop_token& stop);
};

}  // namespace zorvimate
