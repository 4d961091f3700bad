#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"

namespace zorvimate {

/// One VEVENT block as the parser read it, before recurrence expansion. All
/// times are wall times in the feed zone. The expansion reads these values and
/// never changes them.
struct RawEvent {
    /// The block's event as built from its properties.
    CalEvent event;
    /// The RRULE value as read (possibly empty); absent when the block has none.
    std::optional<std::string> rrule;
    /// EXDATE values, feed order.
    std::vector<WallTime> exDates;
    /// RDATE values, feed order.
    std::vector<WallTime> rDates;
    /// RECURRENCE-ID: present only in a block that overrides one instance.
    std::optional<WallTime> recurrenceId;
    /// DTSTART exactly as written when it was a UTC value ("...Z"), before it
    /// was turned into the feed zone. A series whose start is in UTC repeats in
    /// UTC: stepping the feed-zone wall time instead would put every instance
    /// after a daylight-saving change an hour off. Absent for floating, TZID and
    /// date starts, which repeat in wall time.
    std::optional<WallTime> utcStart;
};

}  // namespace zorvimate
