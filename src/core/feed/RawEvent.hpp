#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/EventDuration.hpp"

namespace date {
class time_zone;
}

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
    OptionalWallTime recurrenceId;
    /// The zone DTSTART was written in: UTC for a "...Z" value, the zone a
    /// known TZID names; null for dates, floating times and unknown zones. A
    /// series written in a zone other than the feed zone repeats in that
    /// zone's wall time: stepping the feed zone's wall time instead would put
    /// every instance after a daylight-saving change of either zone an hour off.
    const date::time_zone* startZone = nullptr;
    /// DTSTART as written, a wall time of `startZone`; set with it.
    OptionalWallTime writtenStart;
    /// The event's length when DURATION gave it (only without DTEND).
    std::optional<EventDuration> duration;
};

}  // namespace zorvimate
