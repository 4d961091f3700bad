#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/RawEvent.hpp"
#include "core/feed/RecurrenceOccurrences.hpp"
#include "core/feed/RecurrenceRule.hpp"

namespace date {
class time_zone;
}

/// Recurrence expansion: turns the blocks of one feed into plain events, each
/// repeating event into one event per instance that starts in the window.
namespace zorvimate::Recurrence {

/// Months the window reaches past today.
inline constexpr std::int64_t monthsAhead = 12;
/// How far the window reaches before today, in seconds (7 days).
inline constexpr std::int64_t lookBackSeconds = 604'800;
/// Unreadable rules logged one by one before the summary line.
inline constexpr int loggedRuleLimit = 3;

/// The rule of an event that repeats through RDATE alone: its start only.
[[nodiscard]] const Rule& datesOnlyRule();

/// The window of one expansion: [start, end), start seven days before today's
/// midnight, end twelve months after it (day clamped to the month's length).
[[nodiscard]] std::pair<WallTime, WallTime> window(const WallTime& today);

/// Expands the blocks of one feed, in feed order. `today` is the current
/// moment in the feed zone (only its date is used); `zone` is the feed zone
/// the parser settled, into which instances of series that repeat in a zone
/// of their own (UTC, or another TZID) are moved. Logs at most four lines;
/// never fails.
[[nodiscard]] std::vector<CalEvent> expand(const std::vector<RawEvent>& events, const WallTime& today,
                                           const date::time_zone& zone);
/// The same, taking the events that stand as they are out of `events`
/// instead of copying them; what is left there is for destroying only.
[[nodiscard]] std::vector<CalEvent> expand(std::vector<RawEvent>&& events, const WallTime& today,
                                           const date::time_zone& zone);
/// What an expansion with a limit produced.
struct Expansion {
    /// Empty when the limit was passed.
    std::vector<CalEvent> events;
    /// The feed holds more events in the window than the limit.
    bool pastLimit = false;
};
/// `expand` that stops as soon as the feed holds more than `limit` events in
/// the window, so memory stays bounded whatever a feed asks for.
[[nodiscard]] Expansion expandWithin(const std::vector<RawEvent>& events, const WallTime& today,
                                     const date::time_zone& zone, std::size_t limit);
/// The same, taking the events that stand as they are out of `events`.
[[nodiscard]] Expansion expandWithin(std::vector<RawEvent>&& events, const WallTime& today,
                                     const date::time_zone& zone, std::size_t limit);
/// The same with the feed clock's zone as it stands.
[[nodiscard]] std::vector<CalEvent> expand(const std::vector<RawEvent>& events, const WallTime& today);

/// One series: its instances in the window, then its overrides whose instance
/// the rule does not produce. `overrides` are the blocks naming the master's
/// uid with a RECURRENCE-ID, feed order (empty when there are none).
[[nodiscard]] std::vector<CalEvent> expandSeries(const RawEvent& master, const Rule& rule,
                                                 const WallTime& windowStart, const WallTime& windowEnd,
                                                 const std::vector<const RawEvent*>& overrides,
                                                 const date::time_zone& zone);

/// "<series uid>#<start>": the date form (YYYYMMDD) for all-day instances, the
/// date-time form otherwise, so an instance keeps its identity on every pass.
[[nodiscard]] std::string instanceUid(std::string_view seriesUid, const WallTime& start, bool allDay);

/// Whether an EXDATE removes a start: same date for all-day series, same date,
/// hour and minute otherwise (seconds never count).
[[nodiscard]] bool matchesExDate(const WallTime& start, bool allDay, const WallTime& exDate);

}  // namespace zorvimate::Recurrence
