#include "core/calendars/EventTiming.hpp"

#include "core/base/AllDayRange.hpp"

namespace zorvimate {

EventTiming EventTiming::of(const EventModel& model, const WriterOptions& options, const CalEvent& event,
                            const WallTime& now) {
    EventTiming result;
    if (model.isAllDay(event)) {
        const auto [first, after] = AllDayRange::range(event.start, event.end, now.startOfDay());
        result.allDay = true;
        result.start = first;
        result.end = after;
        return result;
    }
    result.start = event.start.value_or(now);
    // On the wall clock, so a daylight-saving change inside the hour does not stretch it.
    result.end = event.end.value_or(result.start.addingSeconds(3600));
    result.reminderOn = options.reminderMinutes.has_value() && model.isTrip(event) && event.start.has_value() &&
                        !event.noReminder && now < result.start;
    return result;
}

}  // namespace zorvimate
