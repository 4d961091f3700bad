#pragma once

#include "core/base/WallTime.hpp"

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

}  // namespace zorvimate
