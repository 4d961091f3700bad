#include "core/base/AllDayRange.hpp"

namespace zorvimate {

std::pair<WallTime, WallTime> AllDayRange::range(const std::optional<WallTime>& start,
                                                 const std::optional<WallTime>& end, const WallTime& today) {
    const WallTime firstDay = (start ? *start : today).startOfDay();
    const WallTime endTime = end ? *end : firstDay.addingDays(1);
    // The day holding the last second of the event ends the span, so an end
    // at exactly midnight adds no day of its own.
    const WallTime candidate = endTime.addingSeconds(-1).startOfDay().addingDays(1);
    // An end at or before the start still leaves a one-day event.
    return {firstDay, firstDay < candidate ? candidate : firstDay.addingDays(1)};
}

}  // namespace zorvimate
