#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/Errors.hpp"

namespace zorvimate {

/// A calendar service answered a writer's call with a status outside 200-299
/// (apart from the answers the writer reads as "gone" and 401).
/// `what()` is "<label> failed: <status> - <body>", the body in full.
class CalendarWriteError : public ZorvimateError {
public:
    CalendarWriteError(std::string label, std::int64_t status, std::optional<double> retryAfter, std::string body);

    /// The call that failed, as the writer names it ("Create calendar").
    [[nodiscard]] const std::string& label() const noexcept { return label_; }
    [[nodiscard]] std::int64_t status() const noexcept { return status_; }
    /// The reply's Retry-After in seconds; absent without one or when it was not a number.
    [[nodiscard]] std::optional<double> retryAfter() const noexcept { return retryAfter_; }
    /// The reply's body as text, invalid UTF-8 replaced.
    [[nodiscard]] const std::string& body() const noexcept { return body_; }

private:
    std::string label_;
    std::int64_t status_;
    std::optional<double> retryAfter_;
    std::string body_;
};

}  // namespace zorvimate
