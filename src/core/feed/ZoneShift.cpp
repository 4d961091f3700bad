#include "core/feed/ZoneShift.hpp"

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

}  // namespace zorvimate
