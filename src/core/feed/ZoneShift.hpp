#pragma once

#include <optional>

#include "core/base/WallTime.hpp"
#include "core/base/ZoneRules.hpp"

namespace date {
class time_zone;
}

namespace zorvimate {

/// Moves wall times between zones, as a feed that names several zones needs.
struct ZoneShift {
    /// The instant a zone gives a wall time. A time the clocks skip (in the
    /// hour they jump forward) is read with the offset in force before the
    /// jump, so 02:30 on the night of a one-hour jump is 03:30 afterwards; a
    /// time the clocks repeat is the earlier of its two instants.
    [[nodiscard]] static Instant instantOf(const WallTime& wall, const date::time_zone& zone);
    /// The same moment as a wall time of `to`.
    [[nodiscard]] static WallTime move(const WallTime& wall, const date::time_zone& from, const date::time_zone& to);
};

/// `ZoneShift::move` for many wall times between the same two zones, with
/// the same results: it remembers the stretches of constant offset it last
/// met in each zone, so the instances of a series, which mostly share them,
/// cost a subtraction each instead of three zone lookups.
class ZoneShifter {
public:
    ZoneShifter(const date::time_zone& from, const date::time_zone& to) : from_(from), to_(to) {}

    [[nodiscard]] WallTime move(const WallTime& wall);

private:
    const date::time_zone& from_;
    const date::time_zone& to_;
    std::optional<ZoneRules::Span> fromSpan_;
    std::optional<ZoneRules::Span> toSpan_;
};

}  // namespace zorvimate
