#include "core/base/WallTime.hpp"

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/base/AsciiText.hpp"
#include "core/base/CivilCalendar.hpp"
#include "core/base/ZoneRules.hpp"

namespace zorvimate {

namespace {

// Every field is a signed 64-bit integer, so a value's seconds on the UTC line
// can need about 90 bits. Working in 128 bits keeps every step exact; only the
// final step back into 64-bit fields can run out of room, and there the result
// is clamped to the earliest or latest value a WallTime can hold.
using Wide = civil::Wide;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

using civil::civilFromDays;
using civil::daysFromCivil;
using civil::floorDiv;
using civil::floorMod;

// Seconds since the epoch of the fields read on the UTC calendar. Fields
// outside their normal range carry into the next unit (month 13 is January of
// the next year, hour 24 is the next day's midnight).
constexpr Wide epochSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                            std::int64_t minute, std::int64_t second) {
    const Wide monthIndex = Wide{year} * 12 + (Wide{month} - 1);
    const Wide normalYear = floorDiv(monthIndex, 12);
    const Wide normalMonth = monthIndex - normalYear * 12 + 1;
    const Wide days = daysFromCivil(normalYear, normalMonth, 1) + (Wide{day} - 1);
    return days * kSecondsPerDay + Wide{hour} * 3600 + Wide{minute} * 60 + Wide{second};
}

// Years this near zero keep every step in 64 bits (their seconds stay below
// 2^55), which is several times faster than 128.
constexpr std::int64_t kNearYears = 1'000'000'000;
constexpr std::int64_t kNearSeconds = kNearYears * 365 * kSecondsPerDay;

constexpr Wide epochSeconds(const WallTime& t) {
    if (t.year > -kNearYears && t.year < kNearYears) {
        // Fields below the year hold -128..127, so nothing here overflows.
        const std::int64_t monthIndex = t.year * 12 + (t.month - 1);
        const std::int64_t normalYear = civil::floorDiv64(monthIndex, 12);
        const std::int64_t normalMonth = monthIndex - normalYear * 12 + 1;
        const std::int64_t days = civil::daysFromCivil64(normalYear, normalMonth, 1) + (t.day - 1);
        return days * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
    }
    return epochSeconds(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

constexpr WallTime kEarliest{kInt64Min, 1, 1, 0, 0, 0};
constexpr WallTime kLatest{kInt64Max, 12, 31, 23, 59, 59};
constexpr Wide kEarliestSeconds = epochSeconds(kEarliest);
constexpr Wide kLatestSeconds = epochSeconds(kLatest);

// The reading an instant gets when the calendar supplies no fields for it (NaN).
constexpr WallTime kNoFields{1, 1, 1, 0, 0, 0};

WallTime fromEpochSeconds(Wide seconds) {
    if (seconds > -kNearSeconds && seconds < kNearSeconds) {
        const auto near = static_cast<std::int64_t>(seconds);
        const std::int64_t days = civil::floorDiv64(near, kSecondsPerDay);
        const std::int64_t ofDay = near - days * kSecondsPerDay;
        const auto date = civil::civilFromDays64(days);
        return WallTime{date.year, date.month, date.day, ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
    }
    if (seconds <= kEarliestSeconds) return kEarliest;
    if (seconds >= kLatestSeconds) return kLatest;
    const Wide days = floorDiv(seconds, kSecondsPerDay);
    const auto ofDay = static_cast<std::int64_t>(seconds - days * kSecondsPerDay);
    const civil::Date date = civilFromDays(days);
    return WallTime{static_cast<std::int64_t>(date.year), static_cast<std::int64_t>(date.month),
                    static_cast<std::int64_t>(date.day),
                    ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
}

// Whole seconds of an instant (the fraction dropped toward the past), clamped
// to what fits; absent for NaN.
std::optional<Wide> wholeSeconds(Instant instant) {
    const double raw = instant.time_since_epoch().count();
    if (std::isnan(raw)) return std::nullopt;
    const double floored = std::floor(raw);
    if (floored <= static_cast<double>(kEarliestSeconds)) return kEarliestSeconds;
    if (floored >= static_cast<double>(kLatestSeconds)) return kLatestSeconds;
    return static_cast<Wide>(floored);
}

Instant instantOf(Wide seconds) { return Instant{std::chrono::duration<double>(static_cast<double>(seconds))}; }

std::int64_t clampToInt64(Wide value) {
    if (value > kInt64Max) return kInt64Max;
    if (value < kInt64Min) return kInt64Min;
    return static_cast<std::int64_t>(value);
}

// The zone database covers years -32767 to 32767; wall times beyond have no
// instant in a zone, and instants beyond are read with the offset at the
// nearest end of that span.
constexpr Wide kZoneEarliestSeconds = epochSeconds(-32767, 1, 2, 0, 0, 0);
constexpr Wide kZoneLatestSeconds = epochSeconds(32767, 12, 30, 0, 0, 0);

std::int64_t zoneOffset(const date::time_zone& zone, Wide seconds) {
    return ZoneRules::offsetAt(zone, static_cast<std::int64_t>(std::clamp(seconds, kZoneEarliestSeconds,
                                                                          kZoneLatestSeconds)));
}

constexpr std::array<const char*, 12> kMonthAbbreviations{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Decimal, zero-padded on the left to the width; a negative value keeps its
// sign in front of the padding, as printf's "%0*d" writes it.
void appendPadded(std::string& out, std::int64_t value, int width) {
    char digits[24];
    int count = 0;
    // Unsigned so that the most negative value has a magnitude too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out.push_back('-');
        --width;
    }
    for (int pad = width - count; pad > 0; --pad) out.push_back('0');
    while (count > 0) out.push_back(digits[--count]);
}

// The value moved to the month numbered `total` (year × 12 + month - 1), its
// day cut to that month's length; clamped like every other result.
WallTime withMonthTotal(const WallTime& value, Wide total) {
    const Wide newYear = floorDiv(total, 12);
    if (newYear > kInt64Max) return kLatest;
    if (newYear < kInt64Min) return kEarliest;
    WallTime result = value;
    result.year = static_cast<std::int64_t>(newYear);
    result.month = static_cast<std::int64_t>(total - newYear * 12 + 1);
    result.day = std::min<std::int64_t>(value.day, WallTime::daysInMonth(result.year, result.month));
    return result;
}

constexpr std::array<const char*, 7> kWeekdayAbbreviations{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A fixed slice read as a number: only ASCII digits, at least one.
std::optional<std::int64_t> digitsAt(std::string_view text, std::size_t from, std::size_t count) {
    if (count == 0 || from + count > text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<WallTime> readDate(std::string_view text) {
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 4, 2);
    const auto day = digitsAt(text, 6, 2);
    if (!year || !month || !day) return std::nullopt;
    if (*month < 1 || *month > 12) return std::nullopt;
    if (*day < 1 || *day > WallTime::daysInMonth(*year, *month)) return std::nullopt;
    return WallTime{*year, *month, *day, 0, 0, 0};
}

}  // namespace

Instant WallTime::utcDate() const { return instantOf(epochSeconds(*this)); }

WallTime WallTime::fromUtc(Instant instant) {
    const auto seconds = wholeSeconds(instant);
    return seconds ? fromEpochSeconds(*seconds) : kNoFields;
}

WallTime WallTime::inZone(Instant instant, const date::time_zone& zone) {
    const auto seconds = wholeSeconds(instant);
    if (!seconds) return kNoFields;
    return fromEpochSeconds(*seconds + zoneOffset(zone, *seconds));
}

std::optional<Instant> WallTime::dateIn(const date::time_zone& zone) const {
    const Wide local = epochSeconds(*this);
    if (local < kZoneEarliestSeconds || local > kZoneLatestSeconds) return std::nullopt;
    // In a gap (clocks jump forward) this is the moment of the jump; in a
    // repeated hour it is the earlier of the two instants.
    return instantOf(ZoneRules::utcOf(zone, static_cast<std::int64_t>(local)));
}

WallTime WallTime::addingSeconds(std::int64_t count) const {
    // Most steps stay inside the day (a length added to a start, a zone's
    // offset applied): a value whose fields all lie in their ranges then only
    // moves its time of day, and the calendar is never consulted.
    const bool inRange = month >= 1 && month <= 12 && day >= 1 && hour >= 0 && hour < 24 && minute >= 0 &&
                         minute < 60 && second >= 0 && second < 60 && (day <= 28 || day <= daysInMonth(year, month));
    if (inRange && count > -kSecondsPerDay && count < kSecondsPerDay) {
        const std::int64_t ofDay = hour * 3600 + minute * 60 + second + count;
        if (ofDay >= 0 && ofDay < kSecondsPerDay) return WallTime{year, month, day, ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
    }
    return fromEpochSeconds(epochSeconds(*this) + count);
}

WallTime WallTime::addingHours(std::int64_t count) const {
    return fromEpochSeconds(epochSeconds(*this) + Wide{count} * 3600);
}

WallTime WallTime::addingDays(std::int64_t count) const {
    return fromEpochSeconds(epochSeconds(*this) + Wide{count} * kSecondsPerDay);
}

WallTime WallTime::addingMonths(std::int64_t count) const {
    return withMonthTotal(*this, Wide{year} * 12 + (Wide{month} - 1) + count);
}

WallTime WallTime::addingYears(std::int64_t count) const {
    // count × 12 months, taken in wide integers so the product cannot overflow.
    return withMonthTotal(*this, Wide{year} * 12 + (Wide{month} - 1) + Wide{count} * 12);
}

std::int64_t WallTime::secondsSince(const WallTime& other) const {
    return clampToInt64(epochSeconds(*this) - epochSeconds(other));
}

std::int64_t WallTime::secondsSinceEpoch() const { return clampToInt64(epochSeconds(*this)); }

int WallTime::weekday() const {
    // 1970-01-01 was a Thursday (4).
    return static_cast<int>(floorMod(floorDiv(epochSeconds(*this), kSecondsPerDay) + 4, 7));
}

WallTime WallTime::startOfDay() const { return WallTime{year, month, day, 0, 0, 0}; }

bool WallTime::isMidnight() const { return hour == 0 && minute == 0 && second == 0; }

std::int64_t WallTime::secondsOfDay() const { return clampToInt64(Wide{hour} * 3600 + Wide{minute} * 60 + second); }

std::int64_t WallTime::daysInMonth(std::int64_t year, std::int64_t month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
        default:
            return 31;
    }
}

std::string WallTime::formatted(const char* pattern) const {
    char text[160];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, pattern, static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(hour), static_cast<long long>(minute),
                  static_cast<long long>(second));
#pragma GCC diagnostic pop
    return text;
}

std::string WallTime::description() const {
    std::string out;
    out.reserve(15);
    appendDescription(out);
    return out;
}

namespace {

// Whether a field is written as exactly two digits in the common form.
bool twoDigits(std::int64_t value) { return value >= 0 && value <= 99; }

// Two digits of a value known to lie in 0..99.
void putTwo(char* at, std::int64_t value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
}

// The date form written at once, for the years and fields nearly every value
// has: four-digit years, two-digit fields. Answers whether it could.
bool appendCommonDate(std::string& out, const WallTime& t) {
    if (t.year < 0 || t.year > 9999 || !twoDigits(t.month) || !twoDigits(t.day)) return false;
    char text[8];
    putTwo(text, t.year / 100);
    putTwo(text + 2, t.year % 100);
    putTwo(text + 4, t.month);
    putTwo(text + 6, t.day);
    out.append(text, sizeof text);
    return true;
}

}  // namespace

void WallTime::appendDescription(std::string& out) const {
    if (twoDigits(hour) && twoDigits(minute) && twoDigits(second) && appendCommonDate(out, *this)) {
        char text[7];
        text[0] = 'T';
        putTwo(text + 1, hour);
        putTwo(text + 3, minute);
        putTwo(text + 5, second);
        out.append(text, sizeof text);
        return;
    }
    appendPadded(out, year, 4);
    appendPadded(out, month, 2);
    appendPadded(out, day, 2);
    out.push_back('T');
    appendPadded(out, hour, 2);
    appendPadded(out, minute, 2);
    appendPadded(out, second, 2);
}

std::string WallTime::dateText() const {
    std::string out;
    if (appendCommonDate(out, *this)) return out;
    appendPadded(out, year, 4);
    appendPadded(out, month, 2);
    appendPadded(out, day, 2);
    return out;
}

std::string WallTime::sortKey() const {
    std::string out;
    out.reserve(12);
    // Every remembered event asks for this, so the common form is written at once.
    if (twoDigits(hour) && twoDigits(minute) && appendCommonDate(out, *this)) {
        char text[4];
        putTwo(text, hour);
        putTwo(text + 2, minute);
        out.append(text, sizeof text);
        return out;
    }
    appendPadded(out, year, 4);
    appendPadded(out, month, 2);
    appendPadded(out, day, 2);
    appendPadded(out, hour, 2);
    appendPadded(out, minute, 2);
    return out;
}

std::string WallTime::shortText() const {
    if (twoDigits(day) && twoDigits(hour) && twoDigits(minute)) {
        // "Nov02 09:00": three letters and eight more, inside a short string's own room.
        char text[11];
        std::memcpy(text, monthAbbreviation(month).data(), 3);
        putTwo(text + 3, day);
        text[5] = ' ';
        putTwo(text + 6, hour);
        text[8] = ':';
        putTwo(text + 9, minute);
        return std::string(text, sizeof text);
    }
    std::string out = dayLabel();
    out.push_back(' ');
    appendPadded(out, hour, 2);
    out.push_back(':');
    appendPadded(out, minute, 2);
    return out;
}

std::string WallTime::dayLabel() const {
    std::string out(monthAbbreviation(month));
    appendPadded(out, day, 2);
    return out;
}

std::string WallTime::apiDateTime() const {
    std::string out;
    out.reserve(19);
    appendPadded(out, year, 4);
    out.push_back('-');
    appendPadded(out, month, 2);
    out.push_back('-');
    appendPadded(out, day, 2);
    out.push_back('T');
    appendPadded(out, hour, 2);
    out.push_back(':');
    appendPadded(out, minute, 2);
    out.push_back(':');
    appendPadded(out, second, 2);
    return out;
}

std::string WallTime::displayText() const {
    std::string out(weekdayAbbreviation(weekday()));
    out.push_back(' ');
    appendPadded(out, day, 1);
    out.push_back(' ');
    out += monthAbbreviation(month);
    out.push_back(' ');
    appendPadded(out, hour, 2);
    out.push_back(':');
    appendPadded(out, minute, 2);
    return out;
}

std::string_view WallTime::weekdayAbbreviation(int weekday) {
    return kWeekdayAbbreviations[static_cast<std::size_t>(std::clamp(weekday, 0, 6))];
}

std::string_view WallTime::monthAbbreviation(std::int64_t month) {
    return kMonthAbbreviations[static_cast<std::size_t>(std::clamp<std::int64_t>(month - 1, 0, 11))];
}

std::optional<WallTime> WallTime::parseDate(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    return readDate(text);
}

std::optional<WallTime> WallTime::parseSortKey(std::string_view text) {
    if (text.size() != 12) return std::nullopt;
    auto result = readDate(text);
    const auto hour = digitsAt(text, 8, 2);
    const auto minute = digitsAt(text, 10, 2);
    if (!result || !hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    result->hour = *hour;
    result->minute = *minute;
    return result;
}

std::optional<WallTime> WallTime::parseDateTime(std::string_view text) {
    if (text.size() != 15 || text[8] != 'T') return std::nullopt;
    auto result = readDate(text);
    const auto hour = digitsAt(text, 9, 2);
    const auto minute = digitsAt(text, 11, 2);
    const auto second = digitsAt(text, 13, 2);
    if (!result || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    result->hour = *hour;
    result->minute = *minute;
    result->second = *second;
    return result;
}

std::optional<WallTime> WallTime::fromApiDay(std::optional<std::string_view> text) {
    if (!text || text->size() < 10) return std::nullopt;
    const auto pieces = nonEmptyPieces(text->substr(0, 10), '-');
    if (pieces.size() != 3) return std::nullopt;
    std::int64_t parts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = readInteger(pieces[i]);
        if (!value) return std::nullopt;
        parts[i] = *value;
    }
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
    return WallTime{parts[0], parts[1], parts[2], 0, 0, 0};
}

void to_json(nlohmann::json& json, const WallTime& value) {
    const auto integer = [](std::int64_t field) { return field; };
    json = nlohmann::json{{"year", value.year},
                          {"month", integer(value.month)},
                          {"day", integer(value.day)},
                          {"hour", integer(value.hour)},
                          {"minute", integer(value.minute)},
                          {"second", integer(value.second)}};
}

namespace {

std::int64_t integerMember(const nlohmann::json& json, const char* name) {
    const nlohmann::json& member = json.at(name);
    // get<std::int64_t>() alone would also take 1.5 or true; the form allows integers only.
    if (!member.is_number_integer() ||
        (member.is_number_unsigned() && member.get<std::uint64_t>() > static_cast<std::uint64_t>(kInt64Max))) {
        throw nlohmann::json::type_error::create(
            302, std::string("the member \"") + name + "\" of a time is not a 64-bit integer", &json);
    }
    return member.get<std::int64_t>();
}

WallField fieldMember(const nlohmann::json& json, const char* name) {
    const std::int64_t value = integerMember(json, name);
    if (!WallField::holds(value)) {
        throw nlohmann::json::type_error::create(
            302, std::string("the member \"") + name + "\" of a time is out of range", &json);
    }
    return value;
}

}  // namespace

void from_json(const nlohmann::json& json, WallTime& value) {
    WallTime read;
    read.year = integerMember(json, "year");
    read.month = fieldMember(json, "month");
    read.day = fieldMember(json, "day");
    read.hour = fieldMember(json, "hour");
    read.minute = fieldMember(json, "minute");
    read.second = fieldMember(json, "second");
    value = read;
}

std::ostream& operator<<(std::ostream& out, const WallTime& value) { return out << value.description(); }

}  // namespace zorvimate

std::size_t std::hash<zorvimate::WallTime>::operator()(const zorvimate::WallTime& value) const noexcept {
    // The fields below the year are bytes: packed beside the year's low bits
    // and mixed once, instead of hashing six integers one by one; sets of a
    // series' starts look up every start.
    const auto byte = [](std::int64_t field) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>(field)); };
    std::uint64_t key = static_cast<std::uint64_t>(value.year) << 40 ^ byte(value.month) << 32 ^ byte(value.day) << 24 ^
                        byte(value.hour) << 16 ^ byte(value.minute) << 8 ^ byte(value.second);
    key ^= static_cast<std::uint64_t>(value.year) >> 24;
    key *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(key ^ key >> 32);
}
