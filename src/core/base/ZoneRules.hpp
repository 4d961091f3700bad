#pragma once

#include <cstdint>

namespace date {
class time_zone;
}

namespace zorvimate {

/// Offsets of a zone of the system's time-zone database at any instant.
/// The zone files list transitions only up to 2037 and end with a rule for
/// the years after; the date library stops at the list, so without this a
/// summer time in 2040 would read as winter time.
struct ZoneRules {
    /// The zone's offset from UTC in seconds, east positive, at the instant
    /// (seconds since the epoch).
    [[nodiscard]] static std::int64_t offsetAt(const date::time_zone& zone, std::int64_t utcSeconds);
    /// The instant (seconds since the epoch) of a local wall time, given as
    /// seconds since 1970-01-01T00:00:00 local. In a gap (clocks jump forward)
    /// it is the moment of the jump; in a repeated hour, the earlier instant.
    [[nodiscard]] static std::int64_t utcOf(const date::time_zone& zone, std::int64_t localSeconds);
};

}  // namespace zorvimate
