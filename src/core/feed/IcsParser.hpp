#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/RawEvent.hpp"
#include "core/feed/FeedCheck.hpp"

namespace date {
class time_zone;
}

namespace zorvimate {

/// Reads an iCalendar feed into events. Only what the program needs is read
/// from each VEVENT (UID, DTSTART, DTEND, DURATION, SUMMARY, DESCRIPTION,
/// RRULE, EXDATE, RDATE, RECURRENCE-ID); VTIMEZONE definitions, LOCATION and
/// everything else are ignored. The feed zone is the zone of the feed's last
/// valid TZID; times in it and times without zone stay the wall time the feed
/// wrote; UTC times and times of other known zones are moved into the feed
/// zone, and a series written in another zone repeats in that zone's wall
/// time (dates stay dates). The parser only reports
/// the feed zone: moving the feed clock to it is the caller's decision.
/// Never fails: what cannot be read is counted in the FeedCheck and skipped.
class IcsParser {
public:
    struct Result {
        std::vector<CalEvent> events;
        FeedCheck check;
        /// Events before the model's list transform, so a feed without events
        /// can be told from one whose events the transform removed.
        std::size_t countBeforeModel = 0;
        /// The zone of the feed's last valid TZID; null when the feed names
        /// none, and the zone in force then stays the feed zone.
        const date::time_zone* feedZone = nullptr;
        /// The feed holds more events in the window than the parse's limit;
        /// `events` is then empty.
        bool pastEventLimit = false;
    };

    /// More events in the window than any person's calendar holds: the feed
    /// pass refuses a feed past this rather than sync it.
    static constexpr std::size_t eventCeiling = 50'000;
    /// No limit on the events of a parse (the benchmarks, the archive).
    static constexpr std::size_t noEventLimit = SIZE_MAX;

    struct Blocks {
        std::vector<RawEvent> events;
        FeedCheck check;
        /// The feed zone the UTC values were turned into: the zone of the
        /// feed's last valid TZID, else the feed clock's zone when reading began.
        const date::time_zone* zone = nullptr;
        /// The zone of the feed's last valid TZID; null when it names none.
        const date::time_zone* feedZone = nullptr;
    };

    /// One property as written: the parameter text (after the name's first
    /// ";", possibly empty) and the value.
    struct Property {
        std::string_view parameters;
        std::string_view value;
    };

    /// Reads the feed. `today` (a wall time in the feed zone) anchors the
    /// window of recurrence expansion. With `applyModel` the current event
    /// model's `prepare` reshapes the list. A feed that names no zone is read
    /// in the feed clock's zone; the clock itself is never moved. Past
    /// `eventLimit` events in the window the expansion stops producing
    /// instances and the result is `pastEventLimit`.
    [[nodiscard]] static Result parse(std::string_view text, const WallTime& today, bool applyModel,
                                      std::size_t eventLimit = noEventLimit);

    /// The block reader: every VEVENT as read, and the completeness counts.
    /// Settles the feed zone from the feed's TZIDs before it turns any UTC
    /// value, so the result never depends on an earlier parse or on where in
    /// the feed the TZIDs stand.
    [[nodiscard]] static Blocks readBlocks(std::string_view text);

    /// A date value as a wall time of `feedZone`: YYYYMMDD (a date, `second`
    /// true), YYYYMMDDTHHMMSSZ (UTC, turned into `feedZone`) or
    /// YYYYMMDDTHHMMSS (moved into `feedZone` from the known zone a TZID
    /// parameter names, else kept as written). Absent when missing or unreadable.
    [[nodiscard]] static std::pair<std::optional<WallTime>, bool> readDate(std::optional<std::string_view> parameters,
                                                                           std::optional<std::string_view> value,
                                                                           const date::time_zone& feedZone);
    /// The zone name of a TZID parameter, quotes removed; absent without one.
    [[nodiscard]] static std::optional<std::string> tzid(std::string_view parameters);
    /// Comma-separated date values of several lines, in order; pieces that
    /// cannot be read are skipped, a period keeps its start.
    [[nodiscard]] static std::vector<WallTime> readDateList(const std::vector<Property>& lines,
                                                           const date::time_zone& feedZone);
    /// Text value escapes: \n \N \, \; \\ ; any other backslash stays.
    [[nodiscard]] static std::string unescape(std::optional<std::string_view> text);
    /// Windows zone names that stand in TZIDs, and the zones they mean.
    [[nodiscard]] static const std::unordered_map<std::string, std::string>& windowsZones();
};

}  // namespace zorvimate
