#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/WallTime.hpp"

namespace date {
class time_zone;
}

namespace zorvimate::Recurrence {

/// One BYDAY entry: ordinal 0 means every such weekday, n > 0 the n-th and
/// n < 0 the n-th from the end (of the month). Weekdays are 0 = Sunday to 6.
struct DayEntry {
    int ordinal = 0;
    int day = 0;
    friend bool operator==(const DayEntry&, const DayEntry&) = default;
};

/// The supported subset of an RRULE. Any rule part outside it refuses the
/// whole rule, so a Rule never stands for half of what the feed wrote.
struct Rule {
    /// "DAILY", "WEEKLY", "MONTHLY" or "YEARLY"; "NONE" for the dates-only rule.
    std::string freq;
    /// Periods between repetitions, at least 1.
    std::int64_t interval = 1;
    /// Total occurrences, the first included.
    std::optional<std::int64_t> count;
    /// Latest start an occurrence may have, inclusive.
    std::optional<WallTime> until;
    /// In the order written; a value written twice is kept once.
    std::vector<DayEntry> byDay;
    /// -31..-1 and 1..31, in the order written, each value once.
    std::vector<int> byMonthDay;
    /// 1..12, in the order written, each value once.
    std::vector<int> byMonth;
    /// WKST weekday number; Monday unless the rule says otherwise.
    int weekStart = 1;

    friend bool operator==(const Rule&, const Rule&) = default;
};

/// The weekday number of a two-letter code ("SU" = 0 ... "SA" = 6), absent
/// for anything else. Expects the code upper-cased.
[[nodiscard]] std::optional<int> weekdayCode(std::string_view code);

/// True for the eight rule part names the expansion understands.
[[nodiscard]] bool isRulePart(std::string_view name);

/// Reads an RRULE value; absent when any part lies outside the supported
/// subset or is malformed. A UTC UNTIL is turned into a wall time of the feed
/// clock's zone.
[[nodiscard]] std::optional<Rule> parseRule(std::string_view text);
/// The same, with a UTC UNTIL turned into a wall time of `untilZone`.
[[nodiscard]] std::optional<Rule> parseRule(std::string_view text, const date::time_zone& untilZone);

/// Reads an UNTIL value: a date (that day 23:59:59), a UTC date-time (turned
/// into the feed clock's zone) or a floating date-time. Absent otherwise.
[[nodiscard]] std::optional<WallTime> parseUntil(std::string_view text);
/// The same, with a UTC value turned into a wall time of `zone`.
[[nodiscard]] std::optional<WallTime> parseUntil(std::string_view text, const date::time_zone& zone);

}  // namespace zorvimate::Recurrence
