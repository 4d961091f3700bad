#pragma once

#include "core/base/WallTime.hpp"
#include "core/calendars/WriterOptions.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// How every writer times a feed event it writes: the span and whether the one
/// reminder goes on.
struct EventTiming {
    bool allDay = false;
    /// All-day: the first day and the day after the last, at 00:00:00.
    WallTime start;
    WallTime end;
    /// Whether the one reminder goes on (never for an all-day event).
    bool reminderOn = false;

    /// All-day events span whole days from today's date on when they lack a
    /// start; timed ones start now without a start and last an hour without
    /// an end. The reminder needs the option, a main item with its own start
    /// still ahead of now, and no opt-out on the event. `now` is the feed
    /// zone's wall time.
    [[nodiscard]] static EventTiming of(const EventModel& model, const WriterOptions& options, const CalEvent& event,
                                        const WallTime& now);
};

}  // namespace zorvimate
