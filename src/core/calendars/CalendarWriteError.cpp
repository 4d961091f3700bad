/*
 * Builds the error's message and keeps its parts for callers to read.
 */
#include "core/calendars/CalendarWriteError.hpp"

#include <utility>

namespace zorvimate {

// The base is built first, copying label and body before they are moved.
CalendarWriteError::CalendarWriteError(std::string label, std::int64_t status, std::optional<double> retryAfter,
                                       std::string body)
    : ZorvimateError(label + " failed: " + std::to_string(status) + " - " + body),
      label_(std::move(label)),
      status_(status),
      retryAfter_(retryAfter),
      body_(std::move(body)) {}

}  // namespace zorvimate
