#pragma once

#include <cstdint>
#include <optional>

namespace date {
class time_zone;
}

namespace zorvimate {

/// Offsets of a zone of the system's time-zone database at any instant.
/// The zone files list transitions only up to 2037 and end with a rule for
/// the years after; the date library stops at the list, so without this a
/// summer time in 2040 would read as winter time.
struct ZoneRules {
    /// A stretch of time, [begin, end) in seconds since the epoch, over which
    /// a zone keeps one offset.
    struct Span {
        std::int64_t begin = 0;
        std::int64_t end = 0;
        std::int64_t offset = 0;
    };

    /// The zone's offset from UTC in seconds, east positive, at the instant
    /// (seconds since the epoch).
    [[nodiscard]] static std::int64_t offsetAt(const date::time_zone& zone, std::int64_t utcSeconds);
    /// The instant (seconds since the epoch) of a local wall time, given as
    /// seconds since 1970-01-01T00:00:00 local. In a gap (clocks jump forward)
    /// it is the moment of the jump; in a repeated hour, the earlier instant.
    [[nodiscard]] static std::int64_t utcOf(const date::time_zone& zone, std::int64_t localSeconds);
    /// The stretch holding the instant, over which `offsetAt` gives the same
    /// offset; absent past the listed transitions, where the closing rule
    /// decides each instant.
    [[nodiscard]] static std::optional<Span> spanAt(const date::time_zone& zone, std::int64_t utcSeconds);
};

}  // namespace zorvimate
