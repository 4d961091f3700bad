/*
 * Turns rule text into a Rule and UNTIL text into a wall time, and checks both against values
 * built by hand. Accepted text must equal the whole expected Rule, so a part filled in by mistake
 * fails as surely as a missing one. Refused text must give no rule at all, not a partly filled
 * one. The UNTIL tests run under a fixture that sets the feed zone, since a value ending in Z is
 * converted to that zone unless the call names another.
 */
#include "core/feed/RecurrenceRule.hpp"

#include <gtest/gtest.h>

#include "core/base/FeedClock.hpp"

namespace zorvimate {
namespace {

using Recurrence::DayEntry;
using Recurrence::Rule;

// Sets the frequency alone, so the expected rules below also pin the defaults of the parts their
// text leaves out.
Rule rule(std::string freq) {
    Rule r;
    r.freq = std::move(freq);
    return r;
}

TEST(RecurrenceRuleTest, ReadsTheSupportedParts) {
    struct Case {
        std::string_view text;
        Rule expected;
    };
    Rule weekly = rule("WEEKLY");
    // Each pair is an ordinal and a weekday counted from Sunday as 0. Ordinal 0 means none was
    // given, so MO is {0, 1}, while -1FR is {-1, 5}.
    weekly.byDay = {{0, 1}, {0, 3}, {0, 5}};
    Rule lastFriday = rule("MONTHLY");
    lastFriday.byDay = {{-1, 5}};
    Rule everySecondDay = rule("DAILY");
    everySecondDay.interval = 2;
    Rule threeDays = rule("DAILY");
    threeDays.count = 3;
    Rule laterCountWins = rule("DAILY");
    laterCountWins.count = 5;
    Rule sundayWeeks = rule("WEEKLY");
    sundayWeeks.weekStart = 0;
    Rule zeroOrdinals = rule("WEEKLY");
    // An ordinal written as zero reads the same as no ordinal, which is why 0MO passes in a weekly
    // rule although 1MO is refused there.
    zeroOrdinals.byDay = {{0, 1}, {0, 2}};
    Rule deepOrdinals = rule("MONTHLY");
    deepOrdinals.byDay = {{-53, 1}, {5, 1}};
    Rule monthDays = rule("MONTHLY");
    monthDays.byMonthDay = {-31, 15};
    Rule yearly = rule("YEARLY");
    yearly.byMonth = {3, 11};
    Rule emptyByDay = rule("WEEKLY");
    Rule repeats = rule("MONTHLY");
    // Repeats are judged by value, not spelling: +1MO equals 1MO and 01 equals 1, but MO and 1MO
    // have ordinals 0 and 1 and both stay. The order of first appearance is kept, so months 2,1,2
    // become 2,1.
    repeats.byDay = {{0, 1}, {1, 1}};
    repeats.byMonthDay = {1, -1};
    repeats.byMonth = {2, 1};
    const Case cases[] = {
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", weekly},
        {"freq=monthly; byday = -1fr", lastFriday},  // names and values trimmed, any case
        {"FREQ=DAILY;INTERVAL=+2", everySecondDay},
        {"FREQ=DAILY;;COUNT=3;", threeDays},  // empty pieces are dropped
        {"FREQ=DAILY;COUNT=2;COUNT=5", laterCountWins},
        {"FREQ=WEEKLY;WKST=su", sundayWeeks},
        {"FREQ=WEEKLY;BYDAY=0MO,+0TU", zeroOrdinals},
        {"FREQ=MONTHLY;BYDAY=-53MO,+05MO", deepOrdinals},
        {"FREQ=MONTHLY;BYMONTHDAY=-31,15", monthDays},
        {"FREQ=YEARLY;BYMONTH=3,11", yearly},
        {"FREQ=WEEKLY;BYDAY=", emptyByDay},
        // A value written twice is kept once.
        {"FREQ=MONTHLY;BYDAY=MO,1MO,MO,+1MO;BYMONTHDAY=1,-1,01;BYMONTH=2,1,2", repeats},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Recurrence::parseRule(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(RecurrenceRuleTest, RefusesAnythingOutsideTheSubset) {
    // Several refusals sit one step past a value accepted above: 54MO against -53MO, -32 against
    // -31, and the three-character 054MO against +05MO.
    const std::string_view cases[] = {
        "FREQ=DAILY;INTERVAL=0",
        "FREQ=DAILY;INTERVAL=-1",
        "FREQ=DAILY;COUNT=0",
        "FREQ=DAILY;COUNT=abc",
        "FREQ=DAILY;COUNT=",
        "FREQ=DAILY;COUNT=99999999999999999999",  // past 64 bits: refused, never wrapped
        "FREQ=WEEKLY;BYDAY=1MO",                  // ordinals only for monthly and yearly
        "FREQ=DAILY;BYDAY=-1FR",
        "FREQ=MONTHLY;BYDAY=54MO",
        "FREQ=MONTHLY;BYDAY=+MO",
        "FREQ=MONTHLY;BYDAY=100MO",
        "FREQ=MONTHLY;BYDAY=054MO",
        "FREQ=MONTHLY;BYDAY=1 MO",
        "FREQ=MONTHLY;BYDAY=M",
        "FREQ=MONTHLY;BYDAY=XX",
        "FREQ=MONTHLY;BYMONTHDAY=0",
        "FREQ=MONTHLY;BYMONTHDAY=32",
        "FREQ=MONTHLY;BYMONTHDAY=-32",
        "FREQ=YEARLY;BYMONTH=13",
        "FREQ=YEARLY;BYMONTH=0",
        "FREQ=DAILY;BYSETPOS=1",
        "FREQ=DAILY;BYHOUR=9",
        "FREQ=HOURLY",
        "FREQ=SECONDLY",
        "INTERVAL=2",
        "",
        "FREQ=DAILY;COUNT",
        "FREQ=DAILY;=3",
        "FREQ=WEEKLY;WKST=XX",
        "FREQ=DAILY;UNTIL=20250301T1200Z",
        "FREQ=DAILY;UNTIL=2025-03-01",
        "FREQ=DAILY;UNTIL=20250301T120000z",
        "FREQ=DAILY;UNTIL=20250230",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Recurrence::parseRule(text).has_value());
    }
}

class RecurrenceUntilTest : public ::testing::Test {
protected:
    // One hour ahead of UTC in March, before daylight saving starts.
    void SetUp() override { FeedClock::set(*FeedClock::findZone("Europe/Berlin")); }
    // The feed zone is shared by the whole process, so leaving it set would shift UTC values in
    // later tests.
    void TearDown() override { FeedClock::clear(); }
};

TEST_F(RecurrenceUntilTest, ReadsTheThreeForms) {
    struct Case {
        std::string_view text;
        std::optional<WallTime> expected;
    };
    const Case cases[] = {
        {"20250301", WallTime{2025, 3, 1, 23, 59, 59}},  // a date admits the whole day
        {"20250301T120000", WallTime{2025, 3, 1, 12, 0, 0}},
        {"20250301T120000Z", WallTime{2025, 3, 1, 13, 0, 0}},  // UTC read in the feed zone
        {"20251231", WallTime{2025, 12, 31, 23, 59, 59}},
        {"20250301T1200Z", std::nullopt},
        {"2025-03-01", std::nullopt},
        {"20250301t120000", std::nullopt},
        {"20250230T120000Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Recurrence::parseUntil(c.text), c.expected);
    }
}

TEST_F(RecurrenceUntilTest, ReadsUtcInTheZoneAsked) {
    const auto* utc = FeedClock::findZone("UTC");
    ASSERT_NE(utc, nullptr);
    // The zone passed in wins over the fixture's: 12:00Z stays 12:00 here, where the Berlin feed
    // zone would make it 13:00.
    EXPECT_EQ(Recurrence::parseUntil("20250301T120000Z", *utc), (WallTime{2025, 3, 1, 12, 0, 0}));
    const auto rule = Recurrence::parseRule("FREQ=DAILY;UNTIL=20250301T120000Z", *utc);
    ASSERT_TRUE(rule.has_value());
    // Shows that parseRule hands its zone on to the reading of UNTIL.
    EXPECT_EQ(rule->until, (WallTime{2025, 3, 1, 12, 0, 0}));
}

}  // namespace
}  // namespace zorvimate
