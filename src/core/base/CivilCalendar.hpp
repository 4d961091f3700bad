#pragma once

#include <cstdint>
#include <limits>

namespace zorvimate::civil {

/// Every step on the proleptic Gregorian calendar runs in 128 bits: a
/// WallTime's seconds can need about 90 bits, and a hostile repeat interval
/// multiplied out must never wrap into a plausible date.
using Wide = __int128;

namespace detail {
constexpr bool fits64(Wide value) {
    return value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max();
}
}  // namespace detail

/// Division rounding toward negative infinity (b > 0 or b < 0).
constexpr Wide floorDiv(Wide a, Wide b) {
    // 128-bit division is a library call; the values met in practice fit in
    // 64 bits, where it is one instruction or a multiplication.
    if (detail::fits64(a) && detail::fits64(b) && b != -1) {
        const auto a64 = static_cast<std::int64_t>(a);
        const auto b64 = static_cast<std::int64_t>(b);
        std::int64_t q = a64 / b64;
        if ((a64 % b64 != 0) && ((a64 < 0) != (b64 < 0))) --q;
        return q;
    }
    Wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr Wide floorMod(Wide a, Wide b) { return a - floorDiv(a, b) * b; }

/// Days from 1970-01-01 to the given date (month 1-12; the day may run past the month's end).
constexpr Wide daysFromCivil(Wide year, Wide month, Wide day) {
    year -= month <= 2 ? 1 : 0;
    const Wide era = floorDiv(year, 400);
    // Within one era every value is small.
    const auto yearOfEra = static_cast<std::int64_t>(year - era * 400);
    const auto shiftedMonth = static_cast<std::int64_t>(month > 2 ? month - 3 : month + 9);
    const Wide dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const Wide dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

struct Date {
    Wide year;
    Wide month;
    Wide day;
};

/// The date of a day number (days since 1970-01-01).
constexpr Date civilFromDays(Wide days) {
    days += 719'468;
    const Wide era = floorDiv(days, 146'097);
    // Within one era every value is small.
    const auto dayOfEra = static_cast<std::int64_t>(days - era * 146'097);
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace zorvimate::civil
