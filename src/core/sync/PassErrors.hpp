#pragma once

#include <exception>
#include <optional>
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
    /// The program's stop cut it off: a cancelled request or pause. Says
    /// nothing about the service.
    [[nodiscard]] static bool isStop(const std::exception_ptr& error);
};

}  // namespace zorvimate
