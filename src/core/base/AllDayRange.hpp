#pragma once

#include <optional>
#include <utility>

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// The day span the calendar writers give an all-day event.
struct AllDayRange {
    /// (first day, end day), both at 00:00:00, the end day exclusive; always at least one day.
    [[nodiscard]] static std::pair<WallTime, WallTime> range(const std::optional<WallTime>& start,
                                                             const std::optional<WallTime>& end,
                                                             const WallTime& today);
};

}  // namespace zorvimate
