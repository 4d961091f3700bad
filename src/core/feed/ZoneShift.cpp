#include "core/feed/ZoneShift.hpp"

#include <cmath>

#include "core/base/ZoneRules.hpp"

namespace zorvimate {

Instant ZoneShift::instantOf(const WallTime& wall, const date::time_zone& zone) {
    const auto local = wall.utcDate();
    const auto found = wall.dateIn(zone);
    if (!found) return local;
    // dateIn puts a skipped time at the moment of the jump; reading it back
    // tells a skipped time from one that exists.
    if (WallTime::inZone(*found, zone) == wall) return *found;
    const auto jump = static_cast<std::int64_t>(found->time_since_epoch().count());
    const std::int64_t before = ZoneRules::offsetAt(zone, jump - 1);
    return local - std::chrono::duration<double>(static_cast<double>(before));
}

WallTime ZoneShift::move(const WallTime& wall, const date::time_zone& from, const date::time_zone& to) {
    if (&from == &to) return wall;
    return WallTime::inZone(instantOf(wall, from), to);
}

namespace {

// A wall time this far inside a stretch of its zone has one instant only:
// no neighbouring stretch's offset reaches it, for no zone moves its clocks
// by a day or more at once.
constexpr std::int64_t kMargin = 2 * 86'400;

}  // namespace

WallTime ZoneShifter::move(const WallTime& wall) {
    if (&from_ == &to_) return wall;
    const std::int64_t local = wall.secondsSinceEpoch();
    std::int64_t utc = 0;
    const ZoneRules::Span* fromSpan = fromSpans_.find([local](const ZoneRules::Span& span) {
        return local - span.offset >= span.begin + kMargin && local - span.offset < span.end - kMargin;
    });
    if (fromSpan) {
        utc = local - fromSpan->offset;
    } else {
        const Instant instant = ZoneShift::instantOf(wall, from_);
        const double seconds = instant.time_since_epoch().count();
        // Only whole seconds well inside the zone database's years are
        // remembered; anything else takes the general path every time.
        if (!(seconds > -1e15 && seconds < 1e15)) return WallTime::inZone(instant, to_);
        utc = static_cast<std::int64_t>(std::floor(seconds));
        if (const auto span = ZoneRules::spanAt(from_, utc)) fromSpans_.remember(*span);
    }
    const ZoneRules::Span* toSpan =
        toSpans_.find([utc](const ZoneRules::Span& span) { return utc >= span.begin && utc < span.end; });
    if (!toSpan) {
        const auto span = ZoneRules::spanAt(to_, utc);
        if (!span) return WallTime::inZone(Instant{std::chrono::duration<double>(static_cast<double>(utc))}, to_);
        toSpan = &toSpans_.remember(*span);
    }
    // The same moment read from the wall time itself: most moves stay on the
    // same day, which spares working out the date again.
    return wall.addingSeconds(utc + toSpan->offset - local);
}

}  // namespace zorvimate
