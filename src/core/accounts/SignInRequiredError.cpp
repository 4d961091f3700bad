/*
 * Builds the base error from the message before moving that text into its own member.
 */
#include "core/accounts/SignInRequiredError.hpp"

#include <utility>

namespace zorvimate {

SignInRequiredError::SignInRequiredError(std::string provider, std::string message)
    : ZorvimateError(message), provider_(std::move(provider)), message_(std::move(message)) {}

}  // namespace zorvimate
