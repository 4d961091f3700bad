#include "core/feed/RecurrenceOccurrences.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

using Recurrence::Rule;

Rule parsed(std::string_view text) {
    auto rule = Recurrence::parseRule(text);
    if (!rule) ADD_FAILURE() << "rule refused: " << text;
    return rule.value_or(Rule{});
}

WallTime at(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h = 9, std::int64_t mi = 0) {
    return {y, m, d, h, mi, 0};
}

std::vector<WallTime> firstOf(std::vector<WallTime> all, std::size_t n) {
    if (all.size() > n) all.resize(n);
    return all;
}

TEST(RecurrenceOccurrencesTest, FollowsEachFrequencyAndItsParts) {
    struct Case {
        std::string_view name;
        std::string_view rule;
        WallTime start;
        std::vector<WallTime> expected;  // the first starts
    };
    const Case cases[] = {
        {"the 31st skips shorter months", "FREQ=MONTHLY", at(2025, 1, 31),
         {at(2025, 1, 31), at(2025, 3, 31), at(2025, 5, 31), at(2025, 7, 31), at(2025, 8, 31)}},
        {"30 January skips February", "FREQ=MONTHLY", at(2025, 1, 30), {at(2025, 1, 30), at(2025, 3, 30)}},
        {"last day of every month", "FREQ=MONTHLY;BYMONTHDAY=-1", at(2024, 1, 31),
         {at(2024, 1, 31), at(2024, 2, 29), at(2024, 3, 31), at(2024, 4, 30)}},
        {"29 February only in leap years", "FREQ=YEARLY", at(2024, 2, 29), {at(2024, 2, 29), at(2028, 2, 29)}},
        {"last Sunday of March", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", at(2025, 3, 1),
         {at(2025, 3, 1), at(2025, 3, 30), at(2026, 3, 29)}},
        {"fifth Friday only where a month has one", "FREQ=MONTHLY;BYDAY=5FR", at(2025, 1, 31),
         {at(2025, 1, 31), at(2025, 5, 30), at(2025, 8, 29), at(2025, 10, 31), at(2026, 1, 30)}},
        // Not RFC: BYMONTHDAY wins over BYDAY within a month.
        {"BYMONTHDAY wins over BYDAY", "FREQ=MONTHLY;BYMONTHDAY=15;BYDAY=MO", at(2025, 1, 15),
         {at(2025, 1, 15), at(2025, 2, 15), at(2025, 3, 15)}},
        // Not RFC: YEARLY without BYMONTH acts in the start's month, ordinals count in that month.
        {"yearly ordinal counts in the start's month", "FREQ=YEARLY;BYDAY=1MO", at(2025, 3, 3),
         {at(2025, 3, 3), at(2026, 3, 2), at(2027, 3, 1)}},
        {"yearly month days in the start's month", "FREQ=YEARLY;BYMONTHDAY=1,15", at(2025, 6, 1),
         {at(2025, 6, 1), at(2025, 6, 15), at(2026, 6, 1), at(2026, 6, 15)}},
        {"the start counts even off the rule", "FREQ=WEEKLY;BYDAY=MO;COUNT=3", at(2025, 3, 5),
         {at(2025, 3, 5), at(2025, 3, 10), at(2025, 3, 17)}},
        {"weekly weeks start on Monday by default", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SA,SU", at(2025, 3, 1),
         {at(2025, 3, 1), at(2025, 3, 2), at(2025, 3, 15), at(2025, 3, 16), at(2025, 3, 29), at(2025, 3, 30)}},
        {"WKST moves the week", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SA,SU;WKST=SU", at(2025, 3, 1),
         {at(2025, 3, 1), at(2025, 3, 9), at(2025, 3, 15), at(2025, 3, 23), at(2025, 3, 29)}},
        {"weekly BYMONTH filters", "FREQ=WEEKLY;BYMONTH=4", at(2025, 3, 24), {at(2025, 3, 24), at(2025, 4, 7)}},
        {"daily parts only filter", "FREQ=DAILY;BYDAY=SA,SU;BYMONTH=3", at(2025, 2, 27),
         {at(2025, 2, 27), at(2025, 3, 1), at(2025, 3, 2), at(2025, 3, 8)}},
        {"every third day at the same wall time across a clock change", "FREQ=DAILY;INTERVAL=3",
         at(2025, 3, 29), {at(2025, 3, 29), at(2025, 4, 1), at(2025, 4, 4)}},
        {"monthly BYMONTH skips months", "FREQ=MONTHLY;BYMONTH=1,7", at(2025, 1, 10),
         {at(2025, 1, 10), at(2025, 7, 10), at(2026, 1, 10)}},
        {"yearly months in the order of the year", "FREQ=YEARLY;BYMONTH=11,2", at(2025, 1, 5),
         {at(2025, 1, 5), at(2025, 2, 5), at(2025, 11, 5), at(2026, 2, 5)}},
        {"month day past the month's end is skipped, never clamped", "FREQ=MONTHLY;BYMONTHDAY=30", at(2025, 1, 30),
         {at(2025, 1, 30), at(2025, 3, 30)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto all = Recurrence::occurrences(parsed(c.rule), c.start, at(2030, 1, 1));
        EXPECT_EQ(firstOf(all, c.expected.size()), c.expected);
    }
}

TEST(RecurrenceOccurrencesTest, StopsAtCountUntilAndTheLimit) {
    struct Case {
        std::string_view name;
        std::string_view rule;
        WallTime limit;
        std::size_t size;
        std::optional<WallTime> last;
    };
    const WallTime start = at(2025, 3, 1);
    const Case cases[] = {
        {"COUNT counts the start", "FREQ=DAILY;COUNT=5", at(2030, 1, 1), 5, at(2025, 3, 5)},
        {"COUNT=1 is the start alone", "FREQ=DAILY;COUNT=1", at(2030, 1, 1), 1, start},
        {"UNTIL is inclusive", "FREQ=DAILY;UNTIL=20250305T090000", at(2030, 1, 1), 5, at(2025, 3, 5)},
        {"a date UNTIL admits that whole day", "FREQ=DAILY;UNTIL=20250305", at(2030, 1, 1), 5, at(2025, 3, 5)},
        {"the limit is inclusive too", "FREQ=DAILY", at(2025, 3, 10), 10, at(2025, 3, 10)},
        {"a limit before the start leaves the start", "FREQ=DAILY", at(2025, 1, 1), 1, start},
        {"UNTIL before the limit wins", "FREQ=WEEKLY;UNTIL=20250320", at(2030, 1, 1), 3, at(2025, 3, 15)},
        // Not RFC: a rule that no longer matches stops after 400 empty periods.
        {"never again: 30 February", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", at(2030, 1, 1), 1, start},
        {"no Monday 31 January within 401 days", "FREQ=DAILY;BYMONTH=1;BYMONTHDAY=31;BYDAY=MO",
         at(2040, 1, 1), 1, start},
        {"an INTERVAL past any calendar ends the series", "FREQ=DAILY;INTERVAL=9223372036854775807",
         at(2030, 1, 1), 1, start},
        {"a yearly INTERVAL past any calendar", "FREQ=YEARLY;INTERVAL=9223372036854775807", at(2030, 1, 1), 1,
         start},
        {"a monthly INTERVAL past any calendar", "FREQ=MONTHLY;INTERVAL=922337203685477580", at(2030, 1, 1), 1,
         start},
        {"a weekly INTERVAL past any calendar", "FREQ=WEEKLY;INTERVAL=9223372036854775807;BYDAY=MO,SU",
         at(2030, 1, 1), 2, at(2025, 3, 2)},
        {"COUNT at the 64-bit limit", "FREQ=YEARLY;COUNT=9223372036854775807", at(2030, 1, 1), 5, at(2029, 3, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto all = Recurrence::occurrences(parsed(c.rule), start, c.limit);
        EXPECT_EQ(all.size(), c.size);
        if (!all.empty()) {
            EXPECT_EQ(all.back(), c.last);
        }
    }
}

// The 401st empty period ends the series even when the rule would match again
// later: a leap-day rule is 1,460 days from its next match.
TEST(RecurrenceOccurrencesTest, EmptyPeriodStopIsKeptForRulesThatMatchAgainLater) {
    const auto all = Recurrence::occurrences(parsed("FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29"), at(2024, 2, 29),
                                             at(2030, 1, 1));
    EXPECT_EQ(all, (std::vector<WallTime>{at(2024, 2, 29)}));
    // 400 empty days in a row are still within the limit.
    const auto yearly = Recurrence::occurrences(parsed("FREQ=DAILY;BYMONTH=3;BYMONTHDAY=1"), at(2025, 3, 1),
                                                at(2027, 1, 1));
    EXPECT_EQ(yearly, (std::vector<WallTime>{at(2025, 3, 1), at(2026, 3, 1)}));
}

TEST(RecurrenceOccurrencesTest, ListsEachPeriodsCandidates) {
    const WallTime start = at(2025, 3, 5);  // a Wednesday
    EXPECT_EQ(Recurrence::dailyCandidates(parsed("FREQ=DAILY;INTERVAL=2"), start, 3),
              (std::vector<WallTime>{at(2025, 3, 11)}));
    EXPECT_EQ(Recurrence::weeklyCandidates(parsed("FREQ=WEEKLY;BYDAY=FR,MO,FR"), start, 1),
              (std::vector<WallTime>{at(2025, 3, 14), at(2025, 3, 10)}));
    EXPECT_EQ(Recurrence::monthlyCandidates(parsed("FREQ=MONTHLY;BYMONTHDAY=-1,31,1"), start, 1),
              (std::vector<WallTime>{at(2025, 4, 30), at(2025, 4, 1)}));
    EXPECT_EQ(Recurrence::yearlyCandidates(parsed("FREQ=YEARLY;BYMONTH=2;BYDAY=-1FR"), start, 1),
              (std::vector<WallTime>{at(2026, 2, 27)}));
    EXPECT_TRUE(Recurrence::monthlyCandidates(parsed("FREQ=MONTHLY;BYMONTH=1"), start, 1).empty());
}

TEST(RecurrenceOccurrencesTest, FindsNthWeekdays) {
    struct Case {
        int ordinal;
        std::vector<std::int64_t> days;
    };
    // March 2025 has five Mondays: 3, 10, 17, 24, 31.
    const Case cases[] = {
        {0, {3, 10, 17, 24, 31}}, {1, {3}}, {5, {31}}, {6, {}}, {-1, {31}}, {-5, {3}}, {-6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ordinal);
        std::vector<std::int64_t> days;
        for (const auto& t : Recurrence::nthWeekdays(at(2025, 3, 1), 31, c.ordinal, 1)) days.push_back(t.day);
        EXPECT_EQ(days, c.days);
    }
}

TEST(RecurrenceOccurrencesTest, MatchesMonthDaysFromEitherEnd) {
    const Rule lastDay = parsed("FREQ=DAILY;BYMONTHDAY=-1");
    EXPECT_TRUE(Recurrence::matchesMonthDay(lastDay, 2024, 2, 29));
    EXPECT_FALSE(Recurrence::matchesMonthDay(lastDay, 2024, 2, 28));
    EXPECT_TRUE(Recurrence::matchesMonthDay(lastDay, 2023, 2, 28));
    EXPECT_TRUE(Recurrence::matchesMonthDay(parsed("FREQ=DAILY;BYMONTHDAY=31"), 2025, 1, 31));
}

// A series begun in year 0000 without COUNT reaches the window without
// keeping, or walking through, every start of the centuries before it.
TEST(RecurrenceOccurrencesTest, AnAncientStartYieldsOnlyWhatFollowsFrom) {
    struct Case {
        std::string_view rule;
        std::vector<WallTime> expected;
    };
    const Case cases[] = {
        {"FREQ=DAILY", {at(2025, 3, 1), at(2025, 3, 2), at(2025, 3, 3)}},
        {"FREQ=WEEKLY;BYDAY=SA", {at(2025, 3, 1)}},
        {"FREQ=MONTHLY;BYMONTHDAY=1", {at(2025, 3, 1)}},
        {"FREQ=YEARLY", {}},
        {"FREQ=DAILY;BYDAY=MO", {at(2025, 3, 3)}},  // may stall, but matches every week
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        std::vector<WallTime> seen;
        Recurrence::forEachOccurrence(parsed(c.rule), at(0, 1, 1), at(2025, 3, 3, 23), at(2025, 3, 1),
                                      [&](const WallTime& t) { seen.push_back(t); });
        EXPECT_EQ(seen, c.expected);
    }
}

// A rule whose gaps vary stops at its first gap of more than 400 periods,
// however long ago that was: Friday the 13th is 14 months away after July 2001.
TEST(RecurrenceOccurrencesTest, AStalledRuleStaysStoppedInAnyLaterWindow) {
    const Rule friday13 = parsed("FREQ=DAILY;BYMONTHDAY=13;BYDAY=FR");
    EXPECT_EQ(Recurrence::occurrences(friday13, at(2000, 1, 1), at(2030, 1, 1)),
              (std::vector<WallTime>{at(2000, 1, 1), at(2000, 10, 13), at(2001, 4, 13), at(2001, 7, 13)}));
    std::vector<WallTime> seen;
    Recurrence::forEachOccurrence(friday13, at(2000, 1, 1), at(2026, 3, 15, 0), at(2025, 3, 8, 0),
                                  [&](const WallTime& t) { seen.push_back(t); });
    EXPECT_EQ(seen, std::vector<WallTime>{});
}

// Starting from the window must report exactly what the full walk from the
// first start reports there, for rules that fill every period, rules whose
// gaps vary over the 400-year cycle (leap days, Friday the 13th, fifth
// weekdays), rules that stall and rules that never do; each as written and
// with a COUNT that ends it inside the window.
TEST(RecurrenceOccurrencesTest, StartingFromTheWindowReportsWhatTheFullWalkReports) {
    const std::string_view rules[] = {
        "FREQ=DAILY",
        "FREQ=DAILY;INTERVAL=3",
        "FREQ=DAILY;BYDAY=MO,FR",
        "FREQ=DAILY;INTERVAL=3;BYDAY=SA,SU",
        "FREQ=DAILY;INTERVAL=7;BYDAY=TU",  // one weekday only, matched always or never
        "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29",
        "FREQ=DAILY;BYMONTHDAY=13;BYDAY=FR",
        "FREQ=DAILY;BYMONTHDAY=13,14,15,16,17,18,19;BYDAY=FR",  // one a month, 28 to 35 days apart
        "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=28,29",
        "FREQ=DAILY;INTERVAL=5;BYMONTH=1,7;BYMONTHDAY=1,2,3,4,5",
        "FREQ=WEEKLY;BYDAY=TU,SA",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=SU",
        "FREQ=WEEKLY;BYMONTH=3,9",
        "FREQ=WEEKLY;INTERVAL=3;BYMONTH=2",
        "FREQ=MONTHLY",
        "FREQ=MONTHLY;BYMONTHDAY=1,28",
        "FREQ=MONTHLY;BYMONTHDAY=-1,-28",
        "FREQ=MONTHLY;BYMONTHDAY=-1,28",  // meet in February
        "FREQ=MONTHLY;BYDAY=2TU,4TH",
        "FREQ=MONTHLY;BYDAY=-1FR,-4MO",
        "FREQ=MONTHLY;BYDAY=1MO,-1MO",
        "FREQ=MONTHLY;BYDAY=MO",
        "FREQ=MONTHLY;BYDAY=5FR",
        "FREQ=MONTHLY;INTERVAL=5",
        "FREQ=MONTHLY;BYMONTH=6,12",
        "FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=29",
        "FREQ=YEARLY;BYMONTH=1,7;BYDAY=1MO",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
        "FREQ=YEARLY;BYMONTH=1,3,5,7,9,11",
        "FREQ=YEARLY;BYMONTH=2;BYDAY=5SU",  // a fifth Sunday in February: 28 years apart, or 40
        "FREQ=YEARLY",
        "FREQ=YEARLY;INTERVAL=4",
    };
    const WallTime from = at(2025, 3, 8, 0);
    const WallTime cut = at(2025, 9, 1, 0);
    const WallTime limit = at(2026, 3, 15, 0);
    // Every rule from the recent past, where the walk from the start is short,
    // and rules of each frequency from 1201, over two 400-year cycles back,
    // where a whole cycle is jumped (a daily rule walks 300,000 days for the
    // answer, so only a few of those).
    std::vector<std::pair<WallTime, std::string_view>> series;
    for (const WallTime start : {at(1900, 1, 31), at(1903, 2, 1), at(1999, 12, 28, 23, 30), at(2025, 3, 1)}) {
        for (const auto& text : rules) series.emplace_back(start, text);
    }
    for (const auto& text : rules) {
        if (!text.starts_with("FREQ=DAILY")) series.emplace_back(at(1201, 3, 1), text);
    }
    for (const auto* text :
         {"FREQ=DAILY;BYMONTHDAY=13,14,15,16,17,18,19;BYDAY=FR", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=28,29"}) {
        series.emplace_back(at(1201, 3, 1), text);
    }
    // A rule that filters by weekday alone repeats every week: started on each
    // day of a fortnight, its walk passes that short cycle at every phase.
    for (std::int64_t day = 1; day <= 14; ++day) {
        for (const auto* text : {"FREQ=DAILY;BYDAY=MO,WE", "FREQ=DAILY;INTERVAL=3;BYDAY=SA,SU"}) {
            series.emplace_back(at(2019, 1, day), text);
        }
    }
    for (const auto& [start, text] : series) {
        const Rule endless = parsed(text);
        Rule counted = endless;
        const auto all = Recurrence::occurrences(endless, start, limit);
        counted.count = std::count_if(all.begin(), all.end(), [&](const WallTime& t) { return t < cut; });
        for (const Rule& rule : {endless, counted}) {
            SCOPED_TRACE(std::string(text) + (rule.count ? ";COUNT=" + std::to_string(*rule.count) : "") +
                         " from " + start.description());
            // COUNT cuts the same walk short.
            const auto full = rule.count ? firstOf(all, static_cast<std::size_t>(*rule.count)) : all;
            std::vector<WallTime> expected;
            std::copy_if(full.begin(), full.end(), std::back_inserter(expected),
                         [&](const WallTime& t) { return !(t < from); });
            std::vector<WallTime> seen;
            Recurrence::forEachOccurrence(rule, start, limit, from,
                                          [&](const WallTime& t) { seen.push_back(t); });
            EXPECT_EQ(seen, expected);
        }
    }
}

// Hostile rules must end, and quickly: an ancient start with COUNT is walked
// but nothing before `from` is kept; every BYDAY in every month is bounded.
TEST(RecurrenceOccurrencesTest, HostileRulesEnd) {
    std::string manyDays = "FREQ=MONTHLY;BYDAY=";
    for (int i = 0; i < 20000; ++i) manyDays += "MO,1TU,-2WE,";
    std::size_t count = 0;
    Recurrence::forEachOccurrence(parsed(manyDays), at(2025, 1, 1), at(2026, 1, 1), at(2025, 1, 1),
                                  [&](const WallTime&) { ++count; });
    EXPECT_EQ(count, 1u + 52u + 12u + 12u);  // the start, every Monday, 1st Tuesdays, 2nd-last Wednesdays

    count = 0;
    Recurrence::forEachOccurrence(parsed("FREQ=DAILY;COUNT=9223372036854775807"), at(0, 1, 1),
                                  at(2025, 3, 3, 23), at(2025, 3, 1), [&](const WallTime&) { ++count; });
    EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace zorvimate
