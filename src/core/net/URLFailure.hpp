#pragma once

#include <utility>

#include "core/base/Errors.hpp"
#include "core/net/URLError.hpp"

namespace zorvimate {

/// A request that got no usable reply, raised as it is: the calendar writers
/// pass the client's URL error up unchanged, so the retry rule can tell a
/// time-out (worth another try) from a cancelled request (not).
class URLFailure : public ZorvimateError {
public:
    explicit URLFailure(URLError error) : ZorvimateError(error.chainText()), error_(std::move(error)) {}
    [[nodiscard]] const URLError& error() const noexcept { return error_; }
    [[nodiscard]] bool isCancelled() const noexcept { return error_.code == URLError::cancelled; }

private:
    URLError error_;
};

}  // namespace zorvimate
