#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/Clock.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {

/// The feed zone: the zone the feed itself declared (the override), else the
/// machine's current zone. Process-wide; safe from any thread.
class FeedClock {
public:
    /// Makes the zone the override. The zone must come from the time-zone
    /// database (findZone), whose zones live as long as the process.
    static void set(const date::time_zone& zone);
    /// Removes the override.
    static void clear();
    [[nodiscard]] static bool hasOverride();
    /// The override's identifier, or "" when none is set.
    [[nodiscard]] static std::string overrideId();
    /// The override when set, else the machine's current zone at this moment.
    [[nodiscard]] static const date::time_zone& zone();
    [[nodiscard]] static std::string zoneId();
    /// Now and today (00:00:00) as wall times in the feed zone, by the system
    /// clock or by the given one.
    [[nodiscard]] static WallTime now();
    [[nodiscard]] static WallTime now(const Clock& clock);
    [[nodiscard]] static WallTime today();
    [[nodiscard]] static WallTime today(const Clock& clock);
    [[nodiscard]] static WallTime wallTime(Instant instant);
    /// The feed zone's offset from UTC in seconds (east positive) at the value;
    /// the offset in force now when the zone gives the value no instant.
    /// In a gap or a repeated hour the offset is the one at the instant dateIn picks.
    [[nodiscard]] static std::int64_t offset(const WallTime& value);
    /// 2024-03-07T09:30:00-05:00
    [[nodiscard]] static std::string isoText(const WallTime& value);

    /// A zone of the system's time-zone database by identifier; nullptr when unknown.
    [[nodiscard]] static const date::time_zone* findZone(std::string_view identifier);
    /// The machine's current zone: TZ when set and valid (":Europe/Paris" too),
    /// else /etc/localtime, else UTC.
    [[nodiscard]] static const date::time_zone& machineZone();
    /// Replaces how the machine's zone is found (tests pick one); a source that
    /// answers nullptr means UTC; an empty function restores the default.
    static void setMachineZoneSource(std::function<const date::time_zone*()> source);
};

}  // namespace zorvimate
