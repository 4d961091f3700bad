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

/// Division rounding toward negative infinity (b > 0, or b < 0 and not -1).
constexpr std::int64_t floorDiv64(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

/// Division rounding toward negative infinity (b > 0 or b < 0).
constexpr Wide floorDiv(Wide a, Wide b) {
    // 128-bit division is a library call; the values met in practice fit in
    // 64 bits, where it is one instruction or a multiplication.
    if (detail::fits64(a) && detail::fits64(b) && b != -1) {
        return floorDiv64(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
    }
    Wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr Wide floorMod(Wide a, Wide b) { return a - floorDiv(a, b) * b; }

namespace detail {

// The steps below in either width; `Int` is Wide, or std::int64_t where the
// caller has made sure every value stays far inside 64 bits.
template <typename Int>
constexpr Int divideDown(Int a, Int b) {
    if constexpr (sizeof(Int) == sizeof(std::int64_t)) {
        return floorDiv64(a, b);
    } else {
        return floorDiv(a, b);
    }
}

template <typename Int>
constexpr Int daysFromCivil(Int year, Int month, Int day) {
    year -= month <= 2 ? 1 : 0;
    const Int era = divideDown<Int>(year, 400);
    // Within one era every value is small.
    const auto yearOfEra = static_cast<std::int64_t>(year - era * 400);
    const auto shiftedMonth = static_cast<std::int64_t>(month > 2 ? month - 3 : month + 9);
    const Int dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const Int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

}  // namespace detail

/// Days from 1970-01-01 to the given date (month 1-12; the day may run past the month's end).
constexpr Wide daysFromCivil(Wide year, Wide month, Wide day) { return detail::daysFromCivil<Wide>(year, month, day); }
/// The same in 64 bits, for years within a billion of year zero.
constexpr std::int64_t daysFromCivil64(std::int64_t year, std::int64_t month, std::int64_t day) {
    return detail::daysFromCivil<std::int64_t>(year, month, day);
}

template <typename Int>
struct DateIn {
    Int year;
    Int month;
    Int day;
};
using Date = DateIn<Wide>;

namespace detail {

template <typename Int>
constexpr DateIn<Int> civilFromDays(Int days) {
    days += 719'468;
    const Int era = divideDown<Int>(days, 146'097);
    // Within one era every value is small.
    const auto dayOfEra = static_cast<std::int64_t>(days - era * 146'097);
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace detail

/// The date of a day number (days since 1970-01-01).
constexpr Date civilFromDays(Wide days) { return detail::civilFromDays<Wide>(days); }
/// The same in 64 bits, for day numbers within a few hundred billion of 1970.
constexpr DateIn<std::int64_t> civilFromDays64(std::int64_t days) { return detail::civilFromDays<std::int64_t>(days); }

}  // namespace zorvimate::civil
