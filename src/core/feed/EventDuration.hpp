#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/WallTime.hpp"

namespace date {
class time_zone;
}

namespace zorvimate {

/// The length of an event given by DURATION instead of DTEND. Days and weeks
/// are calendar days, taken in wall time; hours, minutes and seconds are
/// elapsed time, so three hours across a clock change still last three hours.
struct EventDuration {
    /// Whole days (a week is seven).
    std::int64_t days = 0;
    /// Hours, minutes and seconds, in seconds.
    std::int64_t seconds = 0;

    friend bool operator==(const EventDuration&, const EventDuration&) = default;

    /// Reads an iCalendar duration: P1W, P2D, P1DT2H30M, PT45M, PT10S, with an
    /// optional "+" sign. Absent for anything else, and for a negative length,
    /// which no event can have.
    [[nodiscard]] static std::optional<EventDuration> parse(std::string_view text);

    /// The end of an event starting at `start`, a wall time of `zone`; without
    /// a zone (a floating time or a date) the elapsed part is wall time too.
    [[nodiscard]] WallTime endFrom(const WallTime& start, const date::time_zone* zone) const;
};

}  // namespace zorvimate
