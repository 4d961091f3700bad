#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/RecurrenceRule.hpp"

namespace zorvimate::Recurrence {

/// Generation goes on while at most this many consecutive periods added no
/// start; a rule that no longer matches stops at the next one.
inline constexpr int emptyPeriodLimit = 400;

/// The starts of a series up to `limit`, ascending, `start` first whether or
/// not it matches the rule. Cut off by COUNT (which counts `start`), by UNTIL
/// (inclusive), by the end of the period slack past the limit and by the
/// empty-period limit.
[[nodiscard]] std::vector<WallTime> occurrences(const Rule& rule, const WallTime& start, const WallTime& limit);

/// The starts of `occurrences` that are not earlier than `from`, handed to
/// `visit` one at a time, ascending. Exactly the same starts, but the years
/// wholly before `from` cost at most about one 400-year cycle of the rule's
/// periods, however far back the series begins.
void forEachOccurrence(const Rule& rule, const WallTime& start, const WallTime& limit, const WallTime& from,
                       const std::function<void(const WallTime&)>& visit);

/// One period's candidate starts for each frequency, in no particular order.
/// `period` is the period index (0, 1, 2, ...).
[[nodiscard]] std::vector<WallTime> dailyCandidates(const Rule& rule, const WallTime& start, std::int64_t period);
[[nodiscard]] std::vector<WallTime> weeklyCandidates(const Rule& rule, const WallTime& start, std::int64_t period);
[[nodiscard]] std::vector<WallTime> monthlyCandidates(const Rule& rule, const WallTime& start, std::int64_t period);
[[nodiscard]] std::vector<WallTime> yearlyCandidates(const Rule& rule, const WallTime& start, std::int64_t period);

/// The days of a month (1 to `days`) falling on `weekday`, ascending, at the
/// time of day of `monthStart`: all of them for ordinal 0, the n-th for n > 0,
/// the n-th from the end for n < 0 (none when the month has fewer).
[[nodiscard]] std::vector<WallTime> nthWeekdays(const WallTime& monthStart, std::int64_t days, int ordinal,
                                                int weekday);
/// Whether a BYMONTHDAY value names the day (-1 is the month's last day).
[[nodiscard]] bool matchesMonthDay(const Rule& rule, std::int64_t year, std::int64_t month, std::int64_t day);
/// The rule's UNTIL when it is earlier than the limit, else the limit.
[[nodiscard]] WallTime effectiveEnd(const Rule& rule, const WallTime& limit);

}  // namespace zorvimate::Recurrence
