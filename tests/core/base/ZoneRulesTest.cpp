/*
 * Checks the offset lookup and the local-to-UTC conversion of ZoneRules against zones from the
 * time zone database, mostly for years after the last listed change. Zones come from zoneNamed and
 * instants from utcSeconds, as seconds since 1970, so the tables can be read as dates. One test
 * compares fixed offsets, one compares a whole later year with a listed one, and one converts wall
 * times that do not exist or occur twice.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/base/FeedClock.hpp"
#include "core/base/ZoneRules.hpp"

namespace zorvimate {
namespace {

const date::time_zone& zoneNamed(std::string_view name) {
    const auto* zone = FeedClock::findZone(name);
    // Throwing makes a zone absent from the database fail the test by name instead of
    // dereferencing null.
    if (zone == nullptr) throw std::runtime_error("missing zone " + std::string(name));
    return *zone;
}

// Serves for wall times as well: the fields are counted as if they were UTC, so noon in New York
// is written with h = 12. The day count is widened to 64 bits before the multiplication.
std::int64_t utcSeconds(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
    return std::int64_t{date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count()} * 86'400 +
           h * 3600 + mi * 60;
}

constexpr std::int64_t kHour = 3600;

TEST(ZoneRulesTest, SummerTimeContinuesAfterTheLastListedChange) {
    // The zone files list changes up to 2037; later years follow each file's closing rule.
    struct Case {
        std::string_view zone;
        std::int64_t at;
        std::int64_t offset;
    };
    // Offsets are seconds east of UTC, so New York in summer is -4 * 3600 = -14400.
    const Case cases[] = {
        {"America/New_York", utcSeconds(2040, 7, 1, 12), -4 * kHour},
        {"America/New_York", utcSeconds(2040, 1, 1, 12), -5 * kHour},
        {"America/New_York", utcSeconds(2099, 7, 1, 12), -4 * kHour},
        {"Europe/Dublin", utcSeconds(2040, 7, 1, 12), 1 * kHour},  // winter is the file's "summer" rule
        {"Europe/Dublin", utcSeconds(2040, 1, 1, 12), 0},
        {"Australia/Lord_Howe", utcSeconds(2040, 7, 1, 12), 10 * kHour + 1800},  // half-hour summer time
        {"Australia/Lord_Howe", utcSeconds(2040, 1, 1, 12), 11 * kHour},
        {"America/Santiago", utcSeconds(2040, 1, 1, 12), -3 * kHour},  // changes at 24:00
        {"America/Santiago", utcSeconds(2040, 7, 1, 12), -4 * kHour},
        {"America/Nuuk", utcSeconds(2040, 7, 1, 12), -1 * kHour},  // changes at -01:00
        {"Asia/Jerusalem", utcSeconds(2040, 7, 1, 12), 3 * kHour},  // changes at 26:00
        {"Pacific/Auckland", utcSeconds(2040, 1, 1, 12), 13 * kHour},
        {"Asia/Kathmandu", utcSeconds(2040, 7, 1, 12), 5 * kHour + 2700},  // no summer time at all
        {"America/Mexico_City", utcSeconds(2040, 7, 1, 12), -6 * kHour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.at));
        EXPECT_EQ(ZoneRules::offsetAt(zoneNamed(c.zone), c.at), c.offset);
    }
}

TEST(ZoneRulesTest, ClosingRuleAgreesWithTheListedYearsUnderTheSameRules) {
    // These zones kept their rules from 2013 on, and 2041 has 2013's calendar
    // (28 years apart, no skipped leap year between), so every half hour of
    // 2041 must read as the same half hour of 2013 does from the listed changes.
    constexpr std::int64_t kTwentyEightYears = 10'227 * 86'400;
    for (const std::string_view name :
         {"America/New_York", "Europe/Dublin", "Europe/Berlin", "Australia/Lord_Howe", "Pacific/Auckland",
          "America/St_Johns", "Asia/Jerusalem"}) {
        SCOPED_TRACE(name);
        const auto& zone = zoneNamed(name);
        int mismatches = 0;
        // Steps of 1800 seconds give 365 * 48 = 17520 probes and also land on changes at a half
        // hour UTC, such as Lord Howe's. Counting the mismatches gives one failure for a wrong
        // rule rather than thousands.
        for (std::int64_t t = utcSeconds(2041, 1, 1); t < utcSeconds(2042, 1, 1); t += 1800) {
            if (ZoneRules::offsetAt(zone, t) != ZoneRules::offsetAt(zone, t - kTwentyEightYears)) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(ZoneRulesTest, LocalTimesInGapsAndRepeatedHoursPickOneInstant) {
    const auto& newYork = zoneNamed("America/New_York");
    struct Case {
        std::string_view why;
        std::int64_t local;
        std::int64_t utc;
    };
    // On 2024-03-10 New York skips 02:00 to 03:00, so 02:30 maps to the jump itself: 02:00 at five
    // hours behind is 07:00 UTC. On 2024-11-03 the wall time 01:30 occurs at 05:30 and at 06:30
    // UTC, and the first is expected.
    const Case cases[] = {
        {"listed gap gives the jump", utcSeconds(2024, 3, 10, 2, 30), utcSeconds(2024, 3, 10, 7)},
        {"listed repeated hour gives the earlier", utcSeconds(2024, 11, 3, 1, 30), utcSeconds(2024, 11, 3, 5, 30)},
        {"later gap gives the jump", utcSeconds(2040, 3, 11, 2, 30), utcSeconds(2040, 3, 11, 7)},
        {"later repeated hour gives the earlier", utcSeconds(2040, 11, 4, 1, 30), utcSeconds(2040, 11, 4, 5, 30)},
        {"later summer", utcSeconds(2040, 7, 1, 12), utcSeconds(2040, 7, 1, 16)},
        {"later winter", utcSeconds(2040, 12, 1, 12), utcSeconds(2040, 12, 1, 17)},
        {"just after the last listed change", utcSeconds(2037, 11, 1, 3), utcSeconds(2037, 11, 1, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ZoneRules::utcOf(newYork, c.local), c.utc);
    }
    // Southern summer across the new year, with a half-hour step.
    const auto& lordHowe = zoneNamed("Australia/Lord_Howe");
    // Noon less 11 hours is 01:00 UTC in summer; the July line below is noon less 10:30, so 01:30.
    EXPECT_EQ(ZoneRules::utcOf(lordHowe, utcSeconds(2041, 1, 1, 12)), utcSeconds(2041, 1, 1, 1));
    EXPECT_EQ(ZoneRules::utcOf(lordHowe, utcSeconds(2040, 7, 1, 12)), utcSeconds(2040, 7, 1, 1, 30));
}

}  // namespace
}  // namespace zorvimate
