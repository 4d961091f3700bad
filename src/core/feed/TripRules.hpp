#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// The crew portal's reading rules: which uids are trips, trip codes, hotel
/// lines, the all-day rule, the list reshaping and the rules the crew change
/// report pairs trips by. Pure functions apart from the display switches.
class TripRules {
public:
    /// A uid of the trip form ("E123456-W5ABC-20260722...") that is no reserve or absence entry.
    [[nodiscard]] static bool isTripUid(std::string_view uid);
    [[nodiscard]] static bool isTrip(const CalEvent& event);
    /// The trip code of the uid, else the first space-separated word of the summary, else "".
    [[nodiscard]] static std::string code(const CalEvent& event);
    /// Every "Hotel:", "Pickup:", "Address:" and "Transportation:" line part, trimmed, joined by " | ".
    [[nodiscard]] static std::string hotel(const CalEvent& event);
    /// The eight-digit date in the uid ("-20260722-" or at the end); absent when none or invalid.
    [[nodiscard]] static std::optional<WallTime> uidDate(std::string_view uid);
    /// Timed events that look like whole days are made all-day.
    [[nodiscard]] static AllDayDecision allDayDecision(const std::optional<WallTime>& start,
                                                      const std::optional<WallTime>& end, bool hasEnd,
                                                      bool startHasParameters);
    /// Written all-day: all-day in the feed, or a schedule code while codes-all-day is on.
    [[nodiscard]] static bool isAllDay(const CalEvent& event);
    /// "Full", "Compact|trips-only|both" and the like: changes with every crew display switch.
    [[nodiscard]] static std::string signature();
    /// The trips-only filter, then the trip splitter with the shape in force.
    [[nodiscard]] static std::vector<CalEvent> prepare(std::vector<CalEvent> events);

    /// W5ABC -> W5ABCA, or W5ABCA -> W5ABCB: the portal's way of issuing a new version of a trip.
    [[nodiscard]] static bool isNewVersion(std::string_view newCode, std::string_view oldCode);
    /// The uid with its last "MM/DD/YYYY HH:MM:SS" stamp replaced by "#" when it has two or more.
    [[nodiscard]] static std::string maskRelease(std::string_view uid);
    /// One trip whose release stamp the portal recomputed after the trip had ended.
    [[nodiscard]] static bool isReleaseRecompute(std::string_view oldUid, std::string_view newUid,
                                                 const std::optional<WallTime>& end, const WallTime& now);
};

}  // namespace zorvimate
