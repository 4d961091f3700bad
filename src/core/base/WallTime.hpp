#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "core/base/CompactOptional.hpp"

namespace date {
class time_zone;
}

namespace zorvimate {

/// A point on the UTC time line: seconds since 1970-01-01T00:00:00Z with a
/// fractional part. Doubles keep years far from 1970 (0000, 9999) in range.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

/// One field of a wall time below the year, stored in a byte: every value
/// the calendar gives, and the small carries written by hand (month 13,
/// hour 24, second 60), fit in -128..127. Reads and assigns as an integer.
class WallField {
public:
    constexpr WallField(std::int64_t value = 0) noexcept  // NOLINT: implicit, so fields read like integers
        : value_(static_cast<std::int8_t>(value)) {}
    constexpr operator std::int64_t() const noexcept { return value_; }  // NOLINT

    /// Whether the value survives being stored.
    [[nodiscard]] static constexpr bool holds(std::int64_t value) noexcept { return value >= -128 && value <= 127; }

private:
    std::int8_t value_;
};

/// A floating local date and time (no zone), the form every event time takes.
/// Arithmetic runs on one proleptic Gregorian calendar fixed to UTC, so
/// daylight-saving changes never move a value: 01:30 plus one day is 01:30.
/// Sixteen bytes: a feed's instances hold two each.
struct WallTime {
    std::int64_t year = 1970;
    WallField month = 1;
    WallField day = 1;
    WallField hour = 0;
    WallField minute = 0;
    WallField second = 0;

    friend bool operator==(const WallTime&, const WallTime&) = default;
    /// Lexicographic on the raw fields, year first, without normalising.
    friend std::strong_ordering operator<=>(const WallTime&, const WallTime&) = default;

    // Conversions.
    /// The instant of the fields read on the fixed UTC calendar; fields outside
    /// their range carry into the next unit (month 13 is next January).
    [[nodiscard]] Instant utcDate() const;
    /// The fields of an instant on the fixed UTC calendar; a fraction of a second is dropped.
    [[nodiscard]] static WallTime fromUtc(Instant instant);
    /// The fields of an instant read in the given zone.
    [[nodiscard]] static WallTime inZone(Instant instant, const date::time_zone& zone);
    /// The instant the zone assigns to these fields, absent when it assigns none.
    [[nodiscard]] std::optional<Instant> dateIn(const date::time_zone& zone) const;

    // Arithmetic (exact on the UTC calendar; months and years work on the
    // fields). A result past the largest or smallest year a field can hold is
    // clamped to the latest or earliest value instead of wrapping.
    [[nodiscard]] WallTime addingSeconds(std::int64_t count) const;
    [[nodiscard]] WallTime addingHours(std::int64_t count) const;
    [[nodiscard]] WallTime addingDays(std::int64_t count) const;
    [[nodiscard]] WallTime addingMonths(std::int64_t count) const;
    [[nodiscard]] WallTime addingYears(std::int64_t count) const;

    /// Whole seconds from `other` to this value (positive when this is later),
    /// both read as UTC, rounded half away from zero.
    [[nodiscard]] std::int64_t secondsSince(const WallTime& other) const;
    /// Whole seconds from 1970-01-01T00:00:00 to this value, read as UTC:
    /// `secondsSince` the epoch, without working out the epoch's own seconds.
    [[nodiscard]] std::int64_t secondsSinceEpoch() const;
    /// 0 for Sunday to 6 for Saturday.
    [[nodiscard]] int weekday() const;
    [[nodiscard]] WallTime startOfDay() const;
    [[nodiscard]] bool isMidnight() const;
    [[nodiscard]] std::int64_t secondsOfDay() const;
    [[nodiscard]] static std::int64_t daysInMonth(std::int64_t year, std::int64_t month);

    // Text forms.
    /// 20240307T093000
    [[nodiscard]] std::string description() const;
    /// The description form added to the end of `out`, without a text of its own.
    void appendDescription(std::string& out) const;
    /// 20240307
    [[nodiscard]] std::string dateText() const;
    /// 202403070930
    [[nodiscard]] std::string sortKey() const;
    /// The six fields, year first, through a printf pattern that takes six
    /// long long values ("%04lld-%02lld-%02lld %02lld:%02lld:%02lld").
    [[nodiscard]] std::string formatted(const char* pattern) const;
    /// Mar07 09:30
    [[nodiscard]] std::string shortText() const;
    /// Mar07
    [[nodiscard]] std::string dayLabel() const;
    /// 2024-03-07T09:30:00: no zone, no fraction; the calendar services get the zone apart.
    [[nodiscard]] std::string apiDateTime() const;
    /// "Mon 3 Jun 14:05": how a moment reads in alerts, the health log, the
    /// heartbeat and the last-sync line (English names, day without a leading zero).
    [[nodiscard]] std::string displayText() const;
    /// "Sun" to "Sat" for `weekday()` 0 to 6.
    [[nodiscard]] static std::string_view weekdayAbbreviation(int weekday);
    /// "Jan" to "Dec" for months 1 to 12 (a month outside is clamped into that span).
    [[nodiscard]] static std::string_view monthAbbreviation(std::int64_t month);

    // Parsers: absent for malformed input.
    [[nodiscard]] static std::optional<WallTime> parseDate(std::string_view text);
    [[nodiscard]] static std::optional<WallTime> parseSortKey(std::string_view text);
    [[nodiscard]] static std::optional<WallTime> parseDateTime(std::string_view text);
    /// The date of a calendar service's date or date-time (2024-05-01,
    /// 2024-05-01T08:00:00-04:00) at 00:00:00, taken as written whatever the
    /// zone. Only the first ten characters count; the day is checked against
    /// 1-31, not against the month.
    [[nodiscard]] static std::optional<WallTime> fromApiDay(std::optional<std::string_view> text);
};

static_assert(sizeof(WallTime) == 16, "a wall time is meant to stay one 16-byte record");

/// An absent wall time is month -128. Nothing that makes a wall time gives
/// that month: the parsers read 1-12, the arithmetic and the conversions
/// bring the month back into 1-12, and the carries written by hand stay near
/// that span. It is also the one month a stored byte can hold that no carry
/// reaches from either side. A value that still carries it (a hand-edited
/// state file) is refused with ZorvimateError when stored, never read as absent.
template <>
struct AbsentMark<WallTime> {
    static constexpr std::int64_t month = -128;
    static constexpr const char* refusal = "A time with month -128 cannot be stored: that month marks a missing time.";
    static void place(void* slot) noexcept { ::new (slot) WallTime{0, month}; }
    [[nodiscard]] static bool carries(const WallTime& slot) noexcept { return slot.month == month; }
};

/// An optional wall time in 16 bytes instead of std::optional's 24: a feed
/// holds two per event.
using OptionalWallTime = CompactOptional<WallTime>;

static_assert(sizeof(OptionalWallTime) == sizeof(WallTime), "absence is meant to live inside the wall time");
static_assert(std::is_trivially_copyable_v<OptionalWallTime>, "copied as plain bytes, like std::optional<WallTime>");

/// JSON form: an object with the six integer members. Reading throws
/// nlohmann::json::exception when a member is missing or not an integer, or
/// when a member below the year lies outside what a field holds.
void to_json(nlohmann::json& json, const WallTime& value);
void from_json(const nlohmann::json& json, WallTime& value);

/// Writes the description form; lets test failures and diagnostics show a value.
std::ostream& operator<<(std::ostream& out, const WallTime& value);

}  // namespace zorvimate

template <>
struct std::hash<zorvimate::WallTime> {
    std::size_t operator()(const zorvimate::WallTime& value) const noexcept;
};
