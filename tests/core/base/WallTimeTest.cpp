/*
 * Checks a calendar value with no time zone of its own: its text forms and parsers, its
 * arithmetic, its order and hash, its JSON form, and its conversion to and from instants.
 * Arithmetic works on a proleptic calendar where a day has 86,400 seconds, so clock changes matter
 * only in inZone and dateIn. Fields may lie outside their usual range; text forms and comparison
 * take them as they are, while adding and converting carry them over. Results past the year range
 * clamp to the first or last second. The tests are mostly tables, with the reason or the input as
 * the trace.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <date/tz.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/FeedClock.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {
namespace {

// The year is a full 64-bit integer, so these two are its real limits and serve to test clamping
// and overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Leaves the clock at midnight by default, so a row shows only the fields that matter to it. It
// checks nothing, so months like 14 pass through.
WallTime at(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0,
            std::int64_t s = 0) {
    return WallTime{y, mo, d, h, mi, s};
}

// An instant counts seconds as a double, which is why fractions, NaN and 1e300 can turn up as
// inputs below.
Instant instant(double secondsSinceEpoch) { return Instant{std::chrono::duration<double>(secondsSinceEpoch)}; }

double epochSeconds(Instant i) { return i.time_since_epoch().count(); }

// Throws when the zone database lacks the name, so the test fails with that name instead of
// following a null pointer.
const date::time_zone& zoneNamed(std::string_view name) {
    const auto* zone = FeedClock::findZone(name);
    if (zone == nullptr) throw std::runtime_error("missing zone " + std::string(name));
    return *zone;
}

TEST(WallTimeTest, WritesEachTextForm) {
    struct Case {
        std::string_view why;
        WallTime value;
        std::string_view description, dateText, sortKey, shortText, dayLabel;
    };
    // The year is padded to four places and the others to two, but nothing is cut off, and a minus
    // sign uses up a place: -5 gives -005. Day 123, hour 100, minute -7 and second 5 therefore run
    // together as 123T100-705. Only the month name is forced into range, so month 14 reads Dec
    // while the digits stay 14.
    const Case cases[] = {
        {"plain", at(2024, 3, 7, 9, 30), "20240307T093000", "20240307", "202403070930", "Mar07 09:30", "Mar07"},
        {"short year padded", at(987, 1, 2, 3, 4, 5), "09870102T030405", "09870102", "098701020304", "Jan02 03:04",
         "Jan02"},
        {"year zero", at(0, 12, 31, 23, 59, 59), "00001231T235959", "00001231", "000012312359", "Dec31 23:59",
         "Dec31"},
        {"five-digit year in full", at(12345, 6, 1), "123450601T000000", "123450601", "1234506010000",
         "Jun01 00:00", "Jun01"},
        {"month 0 reads as January", at(2024, 0, 5, 7, 8), "20240005T070800", "20240005", "202400050708",
         "Jan05 07:08", "Jan05"},
        {"month 14 reads as December", at(2024, 14, 5), "20241405T000000", "20241405", "202414050000",
         "Dec05 00:00", "Dec05"},
        {"negative year keeps its sign", at(-5, 1, 1), "-0050101T000000", "-0050101", "-00501010000",
         "Jan01 00:00", "Jan01"},
        {"fields past two digits in full", at(2024, 3, 123, 100, -7, 5), "202403123T100-705", "202403123",
         "202403123100-7", "Mar123 100:-7", "Mar123"},
        {"extreme year", at(kMin, 1, 1), "-92233720368547758080101T000000", "-92233720368547758080101",
         "-922337203685477580801010000", "Jan01 00:00", "Jan01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.value.description(), c.description);
        EXPECT_EQ(c.value.dateText(), c.dateText);
        EXPECT_EQ(c.value.sortKey(), c.sortKey);
        EXPECT_EQ(c.value.shortText(), c.shortText);
        EXPECT_EQ(c.value.dayLabel(), c.dayLabel);
    }
}

TEST(WallTimeTest, ParseDateAcceptsOnlyRealDatesInEightAsciiDigits) {
    struct Case {
        std::string_view text;
        std::optional<WallTime> result;
    };
    // Length is counted in bytes. The row with the Arabic-Indic digit has five digits, a two-byte
    // character and one more digit, so it passes a length check of eight and has to fail on the
    // digits themselves.
    const Case cases[] = {
        {"20240229", at(2024, 2, 29)},         // leap day of a leap year
        {"20000229", at(2000, 2, 29)},         // divisible by 400
        {"00000101", at(0, 1, 1)},             // year zero
        {"99991231", at(9999, 12, 31)},
        {"20230229", std::nullopt},            // not a leap year
        {"19000229", std::nullopt},            // divisible by 100 only
        {"20241301", std::nullopt},            // month 13
        {"20240001", std::nullopt},            // month 0
        {"20240100", std::nullopt},            // day 0
        {"20240431", std::nullopt},            // 31 April
        {"2024031", std::nullopt},             // 7 characters
        {"202403011", std::nullopt},           // 9 characters
        {"", std::nullopt},
        {"2024-3-1", std::nullopt},            // separators
        {"+2024301", std::nullopt},            // sign
        {" 2024031", std::nullopt},            // space
        {"2024030a", std::nullopt},
        {"20240\xd9\xa3" "1", std::nullopt},   // eight bytes holding an Arabic-Indic digit
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94\xef\xbc\x90\xef\xbc\x93\xef\xbc\x90\xef\xbc\x91",
         std::nullopt},                        // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WallTime::parseDate(c.text), c.result);
    }
}

// The key has no seconds, so a parsed value has second 0. Hour, minute and date are checked for
// range, not just for being digits.
TEST(WallTimeTest, ParseSortKeyReadsTwelveDigits) {
    struct Case {
        std::string_view text;
        std::optional<WallTime> result;
    };
    const Case cases[] = {
        {"202403070930", at(2024, 3, 7, 9, 30)},
        {"202403072359", at(2024, 3, 7, 23, 59)},
        {"000001010000", at(0, 1, 1)},
        {"202403072400", std::nullopt},  // hour 24
        {"202403070960", std::nullopt},  // minute 60
        {"202402300930", std::nullopt},  // 30 February
        {"20240307093", std::nullopt},   // 11 characters
        {"2024030709300", std::nullopt},  // 13 characters
        {"20240307 930", std::nullopt},
        {"20240307T0930", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WallTime::parseSortKey(c.text), c.result);
    }
}

// Exactly 15 characters with a capital T in the middle. Second 60 is refused, since a value that
// carried it would mean the next minute.
TEST(WallTimeTest, ParseDateTimeReadsTheFloatingIcalendarForm) {
    struct Case {
        std::string_view text;
        std::optional<WallTime> result;
    };
    const Case cases[] = {
        {"20240307T093000", at(2024, 3, 7, 9, 30)},
        {"20240307T235959", at(2024, 3, 7, 23, 59, 59)},
        {"00000101T000000", at(0, 1, 1)},
        {"20240307t093000", std::nullopt},   // lower-case t
        {"20240307 093000", std::nullopt},
        {"20240307T240000", std::nullopt},   // hour 24
        {"20240307T096000", std::nullopt},   // minute 60
        {"20240307T093060", std::nullopt},   // leap second refused
        {"20240307T093000Z", std::nullopt},  // UTC form is 16 characters
        {"20240307T09300", std::nullopt},
        {"20230229T000000", std::nullopt},
        {"20240307T-93000", std::nullopt},
        {"2024030/T093000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WallTime::parseDateTime(c.text), c.result);
    }
}

// Only the first ten characters are read, split at the dashes, and the clock and the offset after
// them are ignored. The month must be 1 to 12 and the day 1 to 31, whatever the month, so 31
// February passes here although parseDate would refuse it.
TEST(WallTimeTest, FromApiDayKeepsTheWrittenDateOfAServiceDateTime) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<WallTime> result;
    };
    const Case cases[] = {
        {"2024-05-01T08:00:00.0000000", at(2024, 5, 1)},  // Graph, no zone
        {"2024-05-01T08:00:00-04:00", at(2024, 5, 1)},    // the date as written, not moved to UTC
        {"2024-05-01T23:30:00Z", at(2024, 5, 1)},
        {"2024-05-01", at(2024, 5, 1)},                   // Google all-day
        {"2024-02-31", at(2024, 2, 31)},                  // the day is not checked against the month
        {"2024-5-1", std::nullopt},                       // fewer than ten characters
        {"2024-5-1T08:00", std::nullopt},                 // "1T0" is not a number
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-01-32", std::nullopt},
        {"abcd-ef-gh", std::nullopt},
        {"2024/05/01", std::nullopt},
        {"+2024-05-01", std::nullopt},                    // the day is cut to "0"
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(WallTime::fromApiDay(c.text), c.result);
    }
}

// The year is padded to four digits, so 987 is written as 0987.
TEST(WallTimeTest, ApiDateTimeHasNoZoneAndNoFraction) {
    EXPECT_EQ(at(2024, 5, 1, 8, 5, 0).apiDateTime(), "2024-05-01T08:05:00");
    EXPECT_EQ(at(987, 12, 31, 23, 59, 59).apiDateTime(), "0987-12-31T23:59:59");
}

TEST(WallTimeTest, TextFormsReadBackToTheSameValue) {
    // The values stay within the years 0 to 9999, because the parsers expect a fixed width. The
    // date text loses the clock and the sort key loses the seconds, so those two are compared with
    // a value cut down the same way.
    for (const WallTime& value : {at(2024, 3, 7, 9, 30, 15), at(0, 1, 1), at(9999, 12, 31, 23, 59, 59)}) {
        SCOPED_TRACE(value.description());
        EXPECT_EQ(WallTime::parseDateTime(value.description()), value);
        EXPECT_EQ(WallTime::parseDate(value.dateText()), value.startOfDay());
        EXPECT_EQ(WallTime::parseSortKey(value.sortKey()), (WallTime{value.year, value.month, value.day,
                                                                      value.hour, value.minute, 0}));
    }
}

// The month is moved first and then the day is lowered to the last one of the new month, so 31
// January plus one month is 29 February in 2024 and 28 February in 2023. The clock time stays.
TEST(WallTimeTest, AddingMonthsKeepsTheDayWithinTheNewMonth) {
    struct Case {
        std::string_view why;
        WallTime from;
        std::int64_t months;
        WallTime expected;
    };
    // Going back needs division that rounds down. January 2024 less 13 months is December 2022.
    // March of year -1 less one month is month -11 counted from year 0, which is February of year
    // -1 and not a month of year 0. The far row lands in 10024, a leap year, so the day becomes
    // 29.
    const Case cases[] = {
        {"31 Jan to leap February", at(2024, 1, 31, 8, 15, 30), 1, at(2024, 2, 29, 8, 15, 30)},
        {"31 Jan to common February", at(2023, 1, 31), 1, at(2023, 2, 28)},
        {"back across a year", at(2024, 3, 15), -3, at(2023, 12, 15)},
        {"back more than a year", at(2024, 1, 10), -13, at(2022, 12, 10)},
        {"forward into December", at(2024, 11, 30), 1, at(2024, 12, 30)},
        {"forward out of December", at(2024, 12, 31), 1, at(2025, 1, 31)},
        {"31 Mar to 30 Apr", at(2024, 3, 31), 1, at(2024, 4, 30)},
        {"zero leaves it", at(2024, 2, 29), 0, at(2024, 2, 29)},
        {"into year zero", at(1, 2, 1), -13, at(0, 1, 1)},
        {"before year zero", at(0, 1, 15), -1, at(-1, 12, 15)},
        {"negative total", at(-1, 3, 31), -1, at(-1, 2, 28)},
        {"far forward", at(2024, 1, 31), 12 * 8000 + 1, at(10024, 2, 29)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.from.addingMonths(c.months), c.expected);
    }
}

// Because the day is limited only at the end, 29 February plus four years is 29 February again,
// while stepping one year at a time would get stuck on the 28th. Year 0 is divisible by 400 and so
// has a 29 February.
TEST(WallTimeTest, AddingYearsIsTwelveMonthsEach) {
    EXPECT_EQ(at(2024, 2, 29, 10).addingYears(1), at(2025, 2, 28, 10));
    EXPECT_EQ(at(2024, 2, 29).addingYears(4), at(2028, 2, 29));
    EXPECT_EQ(at(2024, 2, 29).addingYears(-2024), at(0, 2, 29));
    EXPECT_EQ(at(2024, 7, 4).addingYears(-1), at(2023, 7, 4));
}

TEST(WallTimeTest, AddingSecondsHoursAndDaysCarriesAcrossTheCalendar) {
    struct Case {
        std::string_view why;
        WallTime result;
        WallTime expected;
    };
    // The last row carries through all units: month 13 is January 2025, day 32 makes it 1
    // February, hour 24 makes it 2 February, minute 60 gives 01:00 and second 60 gives 01:01.
    // Adding zero seconds is thus enough to bring a value into range. 146,097 is 400 times 365
    // days plus 97 leap days.
    const Case cases[] = {
        {"second into next minute", at(2024, 3, 7, 9, 59, 59).addingSeconds(1), at(2024, 3, 7, 10)},
        {"second back over midnight", at(2024, 1, 1).addingSeconds(-1), at(2023, 12, 31, 23, 59, 59)},
        {"hours over leap day", at(2024, 2, 28, 23).addingHours(2), at(2024, 2, 29, 1)},
        {"hours over common month end", at(2023, 2, 28, 23).addingHours(2), at(2023, 3, 1, 1)},
        {"negative hours", at(2024, 3, 1, 1).addingHours(-2), at(2024, 2, 29, 23)},
        {"one day keeps the clock time", at(2024, 3, 9, 1, 30).addingDays(1), at(2024, 3, 10, 1, 30)},
        {"day over year end", at(2024, 12, 31, 12).addingDays(1), at(2025, 1, 1, 12)},
        {"a leap year of days", at(2024, 1, 1).addingDays(366), at(2025, 1, 1)},
        {"days back over a leap day", at(2024, 3, 1).addingDays(-1), at(2024, 2, 29)},
        {"day before year zero", at(0, 1, 1).addingDays(-1), at(-1, 12, 31)},
        {"year zero is a leap year", at(0, 2, 28).addingDays(1), at(0, 2, 29)},
        {"past 9999", at(9999, 12, 31, 23, 59, 59).addingSeconds(1), at(10000, 1, 1)},
        {"400-year cycle", at(1600, 1, 1).addingDays(146'097), at(2000, 1, 1)},
        {"fields out of range carry", at(2024, 13, 32, 24, 60, 60).addingSeconds(0), at(2025, 2, 2, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.result, c.expected);
    }
}

// A step that stays inside the day takes a shortcut past the calendar; it
// must give what the full calendar gives for every kind of value, including
// days a month does not have and fields written out of range.
TEST(WallTimeTest, AddingSecondsWithinTheDayAgreesWithTheFullCalendar) {
    // Several values are not real times, such as 29 February 2025, month 13, day 0 or second -5. A
    // shortcut that changed only the clock would keep such fields, while the calendar turns 29
    // February 2025 into 1 March even for a count of 0.
    const WallTime values[] = {
        {2025, 3, 10, 9, 30, 0},   {2025, 12, 31, 23, 59, 59}, {2024, 2, 29, 0, 0, 0}, {2025, 2, 28, 12, 0, 0},
        {2025, 2, 29, 12, 0, 0},   {2025, 4, 31, 8, 0, 0},     {2025, 1, 1, 24, 0, 0}, {2025, 13, 1, 10, 0, 0},
        {2025, 6, 0, 10, 0, 0},    {2025, 6, 15, 10, 60, 0},   {2025, 6, 15, 10, 0, -5}, {1, 1, 1, 0, 0, 0},
        {-400, 3, 1, 6, 0, 0},
    };
    // The counts lie on both sides of a day's length: from midnight, 86,399 still ends on the same
    // day and 86,400 does not.
    const std::int64_t counts[] = {0, 1, -1, 59, 3600, -3600, 7200, 86'399, -86'399, 86'400, -86'400, 50'000};
    for (const auto& value : values) {
        for (const auto count : counts) {
            // The reference goes through an instant and back, a way that does not call
            // addingSeconds.
            const WallTime expected = WallTime::fromUtc(value.utcDate() + std::chrono::duration<double>(count));
            EXPECT_EQ(value.addingSeconds(count), expected) << value << " + " << count;
        }
    }
}

TEST(WallTimeTest, ArithmeticIgnoresDaylightSavingWhateverTheFeedZone) {
    // New York moved its clocks forward on 2024-03-10 at 02:00. The floating
    // value never sees that: 01:30 plus a day is 01:30, a day is 86,400 s.
    const auto& newYork = zoneNamed("America/New_York");
    // The feed zone is set through a static call and stays set after the test, so it is cleared at
    // the end. The checks between are EXPECT, which do not leave the test early when they fail.
    FeedClock::set(newYork);
    const WallTime before = at(2024, 3, 9, 1, 30);
    const WallTime after = before.addingDays(1);
    EXPECT_EQ(after, at(2024, 3, 10, 1, 30));
    EXPECT_EQ(after.secondsSince(before), 86'400);
    EXPECT_EQ(before.addingHours(24), after);
    // The instants in the zone are only 23 hours apart.
    EXPECT_EQ(epochSeconds(*at(2024, 3, 10, 12).dateIn(newYork)) - epochSeconds(*at(2024, 3, 9, 12).dateIn(newYork)),
              23 * 3600);
    FeedClock::clear();
}

TEST(WallTimeTest, SecondsSinceCountsWholeSecondsBetweenFloatingValues) {
    struct Case {
        WallTime later, earlier;
        std::int64_t seconds;
    };
    // The order of the operands gives the sign. The two rows over the end of February differ by
    // the leap day: two days in 2024 and one in 2023. From year 0 to 1970 there are 719,528 days
    // of 86,400 seconds.
    const Case cases[] = {
        {at(2024, 3, 7, 10), at(2024, 3, 7, 9, 59, 59), 1},
        {at(2024, 3, 7, 9, 59, 59), at(2024, 3, 7, 10), -1},
        {at(2024, 3, 8, 9), at(2024, 3, 7, 9), 86'400},
        {at(2024, 3, 1), at(2024, 2, 28), 2 * 86'400},
        {at(2023, 3, 1), at(2023, 2, 28), 86'400},
        {at(1970, 1, 1), at(0, 1, 1), 62'167'219'200},
        {at(2024, 3, 7), at(2024, 3, 7), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later.description() + " since " + c.earlier.description());
        EXPECT_EQ(c.later.secondsSince(c.earlier), c.seconds);
    }
}

// Holds the direct count to the general difference, also for month 13 and hour 24. Seconds for the
// years kMax and kMin do not fit in 64 bits, so both ways have to clamp alike.
TEST(WallTimeTest, SecondsSinceEpochIsSecondsSinceTheEpochsValue) {
    const WallTime epoch{1970, 1, 1, 0, 0, 0};
    for (const WallTime value : {WallTime{1970, 1, 1, 0, 0, 0}, WallTime{2025, 3, 30, 2, 30, 0},
                                 WallTime{1969, 12, 31, 23, 59, 59}, WallTime{2025, 13, 1, 24, 0, 0},
                                 WallTime{-400, 2, 29, 0, 0, 0}, WallTime{kMax, 12, 31, 23, 59, 59},
                                 WallTime{kMin, 1, 1, 0, 0, 0}}) {
        EXPECT_EQ(value.secondsSinceEpoch(), value.secondsSince(epoch)) << value;
    }
}

TEST(WallTimeTest, WeekdayCountsFromSunday) {
    struct Case {
        WallTime value;
        int weekday;
    };
    // 1970-01-01 was a Thursday, number 4, so the weekday is the day count plus 4, modulo 7. The
    // remainder must not be negative: 0000-01-01 is day -719,528, which leaves -1 with the C++
    // operator and has to become 6.
    const Case cases[] = {
        {at(2023, 1, 1), 0},   // Sunday
        {at(2024, 3, 7, 23, 59, 59), 4},  // Thursday, late in the day
        {at(2024, 3, 9), 6},   // Saturday
        {at(1970, 1, 1), 4},
        {at(1969, 12, 31), 3},  // before the epoch
        {at(1, 1, 1), 1},      // Monday
        {at(0, 1, 1), 6},
        {at(-1, 12, 31), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.weekday(), c.weekday);
    }
}

TEST(WallTimeTest, DisplayTextNamesTheWeekdayAndDropsTheDaysLeadingZero) {
    struct Case {
        WallTime value;
        std::string_view text;
    };
    // The day has no leading zero but the hour keeps its own, as in 09:05. Second 59 is cut and
    // does not round the minute up.
    const Case cases[] = {
        {at(2024, 6, 3, 14, 5), "Mon 3 Jun 14:05"},
        {at(2025, 12, 16, 9, 5, 59), "Tue 16 Dec 09:05"},  // seconds never show
        {at(2000, 1, 1), "Sat 1 Jan 00:00"},
        {at(2024, 2, 29, 23, 59), "Thu 29 Feb 23:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.displayText(), c.text);
    }
}

// Comparison goes field by field without carrying. So 30 February sorts before 1 March although
// both give the same instant, and hour 24 sorts after 23:59 of the same date.
TEST(WallTimeTest, OrdersOnTheRawFieldsYearFirst) {
    struct Case {
        std::string_view why;
        WallTime a, b;
        bool less;
    };
    const Case cases[] = {
        {"last second before next day", at(2024, 3, 7, 23, 59, 59), at(2024, 3, 8), true},
        {"next day not before", at(2024, 3, 8), at(2024, 3, 7, 23, 59, 59), false},
        {"equal not less", at(2024, 3, 7, 9, 30), at(2024, 3, 7, 9, 30), false},
        {"year decides before month", at(2023, 12, 31), at(2024, 1, 1), true},
        {"second decides last", at(2024, 3, 7, 9, 30, 1), at(2024, 3, 7, 9, 30, 2), true},
        {"raw fields, not normalised", at(2024, 2, 30), at(2024, 3, 1), true},
        {"raw fields, hour 24 after 23", at(2024, 3, 7, 24), at(2024, 3, 7, 23, 59), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.a < c.b, c.less);
    }
}

TEST(WallTimeTest, SmallHelpersOfTheDay) {
    const WallTime value = at(2024, 3, 7, 9, 30, 15);
    EXPECT_EQ(value.startOfDay(), at(2024, 3, 7));
    // That is 34,215 seconds since the start of the day.
    EXPECT_EQ(value.secondsOfDay(), 9 * 3600 + 30 * 60 + 15);
    EXPECT_FALSE(value.isMidnight());
    EXPECT_TRUE(value.startOfDay().isMidnight());
    // One second past is no longer midnight; looking at hour and minute alone would miss it.
    EXPECT_FALSE(at(2024, 3, 7, 0, 0, 1).isMidnight());
}

TEST(WallTimeTest, DaysInMonth) {
    struct Case {
        std::int64_t year, month, days;
    };
    // The leap rule runs on below year 0, so -4 has 29 days in February and -1 has 28. A month
    // outside 1 to 12 gives 31 and is not carried into another year.
    const Case cases[] = {
        {2024, 1, 31}, {2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {0, 2, 29},
        {-4, 2, 29},   {-1, 2, 28},   {2024, 4, 30}, {2024, 6, 30}, {2024, 9, 30}, {2024, 11, 30},
        {2024, 12, 31}, {2024, 0, 31}, {2024, 13, 31}, {2024, -2, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        EXPECT_EQ(WallTime::daysInMonth(c.year, c.month), c.days);
    }
}

TEST(WallTimeTest, ReadsAndWritesInstantsOnTheUtcCalendar) {
    struct Case {
        WallTime value;
        double seconds;
    };
    // 7 March 2024 is day 19,789 after the epoch; times 86,400 plus 34,200 for 09:30 gives
    // 1,709,803,800. Times before 1970 are negative.
    const Case cases[] = {
        {at(1970, 1, 1), 0},
        {at(2024, 3, 7, 9, 30), 1'709'803'800},
        {at(1969, 12, 31, 23, 59, 59), -1},
        {at(0, 1, 1), -62'167'219'200},
        {at(9999, 12, 31, 23, 59, 59), 253'402'300'799},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(epochSeconds(c.value.utcDate()), c.seconds);
        EXPECT_EQ(WallTime::fromUtc(instant(c.seconds)), c.value);
    }
    // A fraction of a second is dropped, also before the epoch.
    EXPECT_EQ(WallTime::fromUtc(instant(1'709'803'800.75)), at(2024, 3, 7, 9, 30));
    // Rounding goes down and not toward zero, so half a second before the epoch belongs to second
    // -1.
    EXPECT_EQ(WallTime::fromUtc(instant(-0.5)), at(1969, 12, 31, 23, 59, 59));
    // Fields past their range carry into the next unit.
    EXPECT_EQ(at(2024, 13, 1).utcDate(), at(2025, 1, 1).utcDate());
    // 2024 has 29 days in February, so the 30th is one day past the end.
    EXPECT_EQ(at(2024, 2, 30).utcDate(), at(2024, 3, 1).utcDate());
    // An instant with no fields at all (NaN) reads as the first day of year 1.
    EXPECT_EQ(WallTime::fromUtc(instant(std::numeric_limits<double>::quiet_NaN())), at(1, 1, 1));
}

TEST(WallTimeTest, ReadsInstantsInANamedZone) {
    struct Case {
        std::string_view zone;
        double seconds;
        WallTime expected;
    };
    // The first instant is 09:30 UTC. Kathmandu is 5:45 ahead, giving 15:15, and St. John's is
    // 3:30 behind in winter, giving 06:00, so offsets are not whole hours. In July New York is
    // four hours behind, so 09:46:40 UTC reads 05:46:40.
    const Case cases[] = {
        {"Asia/Kathmandu", 1'709'803'800, at(2024, 3, 7, 15, 15)},
        {"America/St_Johns", 1'709'803'800, at(2024, 3, 7, 6)},
        {"America/New_York", 1'720'000'000, at(2024, 7, 3, 5, 46, 40)},  // summer time
        {"Etc/UTC", 1'709'803'800.9, at(2024, 3, 7, 9, 30)},
        {"Australia/Adelaide", 1'709'803'800, at(2024, 3, 7, 20)},  // +10:30 summer time
        {"America/Los_Angeles", 0, at(1969, 12, 31, 16)},           // before the epoch in local terms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(WallTime::inZone(instant(c.seconds), zoneNamed(c.zone)), c.expected);
    }
}

// Going from a wall time to an instant can have no answer or two, and callers still need one. The
// jump on 10 March was at 07:00 UTC, and the first 01:30 on 3 November was 05:30 UTC. Year 40000
// is past the 32767 that the date library's year type holds, so it gives none.
TEST(WallTimeTest, DateInPicksOneInstantForEveryWallTimeTheZoneCovers) {
    const auto& newYork = zoneNamed("America/New_York");
    struct Case {
        std::string_view why;
        WallTime value;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"winter", at(2024, 1, 15, 12), 1'705'338'000},
        {"summer", at(2024, 7, 15, 12), 1'721'059'200},
        // 02:30 on 2024-03-10 never happened; the moment the clocks jumped stands in.
        {"gap gives the jump", at(2024, 3, 10, 2, 30), 1'710'054'000},
        // 01:30 on 2024-11-03 happened twice; the earlier one (summer time) is taken.
        {"repeated hour gives the earlier", at(2024, 11, 3, 1, 30), 1'730'611'800},
        {"beyond the zone database", at(40000, 1, 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto result = c.value.dateIn(newYork);
        // Stops here when just one side has a value, so the expected seconds are not read from an
        // empty optional.
        ASSERT_EQ(result.has_value(), c.seconds.has_value());
        if (result) {
            EXPECT_EQ(epochSeconds(*result), *c.seconds);
        }
    }
}

// Clamping gives the very first or last second of the range, not the same date in the last year: 1
// January 2024 plus kMax years becomes 31 December 23:59:59. Wrapping would instead put a far
// future value into the distant past.
TEST(WallTimeTest, ResultsPastTheRangeOfTheFieldsClampInsteadOfWrapping) {
    const WallTime latest = at(kMax, 12, 31, 23, 59, 59);
    const WallTime earliest = at(kMin, 1, 1);
    EXPECT_EQ(latest.addingSeconds(1), latest);
    EXPECT_EQ(latest.addingDays(1), latest);
    EXPECT_EQ(earliest.addingHours(-1), earliest);
    EXPECT_EQ(at(kMax, 12, 1).addingMonths(1), latest);
    EXPECT_EQ(earliest.addingMonths(-1), earliest);
    EXPECT_EQ(at(2024, 1, 1).addingYears(kMax), latest);
    EXPECT_EQ(at(-1, 1, 1).addingYears(kMin), earliest);
    // The gap between the two ends is far more seconds than 64 bits hold, so the difference clamps
    // as well, upward or downward by its sign.
    EXPECT_EQ(latest.secondsSince(earliest), kMax);
    EXPECT_EQ(earliest.secondsSince(latest), kMin);
    // The largest counts stay exact where the result fits: there and back again.
    EXPECT_EQ(at(2024, 1, 1).addingDays(kMax).addingDays(kMin), at(2023, 12, 31));
    // kMin and kMax add up to -1, so the two steps together go back one hour. The value in between
    // lies inside the year range, but its seconds do not fit in 64 bits, so the sum needs wider
    // arithmetic.
    EXPECT_EQ(at(2024, 1, 1).addingHours(kMin).addingHours(kMax), at(2023, 12, 31, 23));
    // 2^63 is 8 more than a multiple of 12, so the first step lands in a May. Its 31 days keep the
    // day at 31, and the second step then reaches December 2023.
    EXPECT_EQ(at(2024, 1, 31).addingMonths(kMin).addingMonths(kMax), at(2023, 12, 31));
    // Just inside the range nothing is clamped.
    EXPECT_EQ(at(kMax, 12, 31).addingHours(23), at(kMax, 12, 31, 23));
    // Such a double is too large to convert to an integer, so it has to be clamped before the
    // conversion.
    EXPECT_EQ(WallTime::fromUtc(instant(1e300)), latest);
    EXPECT_EQ(WallTime::fromUtc(instant(-1e300)), earliest);
}

// A field below the year is stored in a byte; a file holding more than that
// is refused rather than read as some other time.
TEST(WallTimeTest, JsonRefusesFieldsBelowTheYearThatAByteCannotHold) {
    struct Case {
        std::string_view text;
        std::optional<WallTime> read;
    };
    // A signed byte holds -128 to 127. The first row uses both ends and is accepted, which shows
    // that the limit is the storage and not the calendar. 128 or -129 would wrap to another value
    // if it were just cut to a byte.
    const Case cases[] = {
        {R"({"year":2024,"month":127,"day":-128,"hour":0,"minute":0,"second":0})", at(2024, 127, -128)},
        {R"({"year":2024,"month":128,"day":1,"hour":0,"minute":0,"second":0})", std::nullopt},
        {R"({"year":2024,"month":1,"day":1,"hour":0,"minute":0,"second":-129})", std::nullopt},
        {R"({"year":2024,"month":1,"day":1,"hour":300,"minute":0,"second":0})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.read) {
            EXPECT_EQ(nlohmann::json::parse(c.text).get<WallTime>(), *c.read);
        } else {
            EXPECT_THROW((void)nlohmann::json::parse(c.text).get<WallTime>(), nlohmann::json::exception);
        }
    }
}

TEST(WallTimeTest, JsonRoundTripsAndRequiresEveryIntegerMember) {
    const WallTime value = at(2024, 3, 7, 9, 30, 15);
    const nlohmann::json written = value;
    EXPECT_EQ(written, nlohmann::json::parse(
                           R"({"year":2024,"month":3,"day":7,"hour":9,"minute":30,"second":15})"));
    EXPECT_EQ(written.get<WallTime>(), value);
    // The year goes through JSON as an integer, so even the smallest one survives without
    // rounding.
    EXPECT_EQ(nlohmann::json(at(kMin, 1, 1)).get<WallTime>(), at(kMin, 1, 1));

    auto withExtra = written;
    // Unknown members are ignored, so a file with more in it can still be read.
    withExtra["zone"] = "ignored";
    EXPECT_EQ(withExtra.get<WallTime>(), value);

    struct Case {
        std::string_view why;
        std::string_view text;
    };
    // Plain number conversion in nlohmann::json would turn 1.5 into 1 without a word, so the kind
    // of number is checked too and even 1.0 is refused. The too-large year is one past kMax and
    // would wrap to a negative one. A missing member fails instead of counting as 0.
    const Case failing[] = {
        {"no second", R"({"year":2024,"month":3,"day":7,"hour":9,"minute":30})"},
        {"no year", R"({"month":3,"day":7,"hour":9,"minute":30,"second":0})"},
        {"fraction", R"({"year":2024,"month":3,"day":7,"hour":9,"minute":30,"second":1.5})"},
        {"whole float", R"({"year":2024,"month":3,"day":7,"hour":9,"minute":30,"second":1.0})"},
        {"text", R"({"year":2024,"month":3,"day":7,"hour":9,"minute":30,"second":"15"})"},
        {"boolean", R"({"year":2024,"month":3,"day":7,"hour":9,"minute":30,"second":true})"},
        {"null", R"({"year":2024,"month":3,"day":7,"hour":9,"minute":30,"second":null})"},
        {"too large", R"({"year":9223372036854775808,"month":3,"day":7,"hour":9,"minute":30,"second":0})"},
        {"not an object", R"([2024,3,7,9,30,0])"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW((void)nlohmann::json::parse(c.text).get<WallTime>(), nlohmann::json::exception);
    }
}

TEST(WallTimeTest, EqualValuesHashAlike) {
    // Four values go in and two of them are equal, so three stay. The last one has month and day
    // swapped against the first.
    std::unordered_set<WallTime> seen{at(2024, 3, 7, 9, 30), at(2024, 3, 7, 9, 30), at(2024, 3, 7, 9, 31),
                                      at(2024, 7, 3, 9, 30)};
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::hash<WallTime>{}(at(2024, 3, 7)), std::hash<WallTime>{}(at(2024, 3, 7)));
    // Swapped fields are different values and should not collide by construction.
    EXPECT_NE(std::hash<WallTime>{}(at(2024, 3, 7)), std::hash<WallTime>{}(at(2024, 7, 3)));
}

}  // namespace
}  // namespace zorvimate
