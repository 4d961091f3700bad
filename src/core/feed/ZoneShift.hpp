#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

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
/// the same results: it remembers the last few stretches of constant offset
/// it met in each zone, so the instances of a series, and the next series
/// between the same zones, cost a subtraction each instead of three zone
/// lookups.
class ZoneShifter {
public:
    ZoneShifter(const date::time_zone& from, const date::time_zone& to) : from_(from), to_(to) {}

    [[nodiscard]] WallTime move(const WallTime& wall);

private:
    // A year's window crosses two or three stretches of a zone; a few more
    // cover the series that begin before it.
    struct Recent {
        std::array<ZoneRules::Span, 4> spans{};
        std::size_t count = 0;
        std::size_t next = 0;

        // The remembered stretch that `holds` accepts, or null.
        template <typename Holds>
        [[nodiscard]] const ZoneRules::Span* find(Holds holds) const {
            for (std::size_t i = 0; i < count; ++i) {
                if (holds(spans[i])) return &spans[i];
            }
            return nullptr;
        }
        const ZoneRules::Span& remember(const ZoneRules::Span& span) {
            auto& slot = spans[next];
            slot = span;
            next = (next + 1) % spans.size();
            count = std::min(count + 1, spans.size());
            return slot;
        }
    };

    const date::time_zone& from_;
    const date::time_zone& to_;
    Recent fromSpans_;
    Recent toSpans_;
};

}  // namespace zorvimate
