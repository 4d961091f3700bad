#include <string_view>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/base/FeedClock.hpp"
#include "core/feed/ZoneShift.hpp"

namespace zorvimate {
namespace {

// The shifter remembers offsets between calls; whatever order the times come
// in, each must land where the one-off move puts it: across both changes of
// a year, inside the skipped and the repeated hour, and back again.
TEST(ZoneShiftTest, TheShifterMovesEveryTimeAsTheOneOffMoveDoes) {
    struct Case {
        std::string_view from, to;
    };
    const Case cases[] = {
        {"America/New_York", "Europe/Berlin"}, {"Europe/Berlin", "America/New_York"},
        {"UTC", "Europe/London"},              {"Australia/Sydney", "Asia/Tokyo"},
        {"Asia/Tokyo", "Australia/Sydney"},    {"Pacific/Apia", "UTC"},  // Apia skipped 30 Dec 2011 whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + std::string(c.to));
        const auto* fromZone = FeedClock::findZone(c.from);
        const auto* toZone = FeedClock::findZone(c.to);
        ASSERT_TRUE(fromZone && toZone);
        const auto& from = *fromZone;
        const auto& to = *toZone;
        ZoneShifter shifter(from, to);
        // Every 50 minutes through 2011 (Apia's jump) and 2025, then a few
        // steps back in time, so remembered stretches are left both ways.
        for (const std::int64_t year : {2011, 2025}) {
            for (WallTime wall{year, 1, 1, 0, 0, 0}; wall.year == year; wall = wall.addingSeconds(3000)) {
                ASSERT_EQ(shifter.move(wall), ZoneShift::move(wall, from, to)) << wall;
            }
        }
        for (const WallTime wall : {WallTime{2025, 3, 30, 2, 30, 0}, WallTime{2025, 10, 26, 2, 30, 0},
                                    WallTime{2025, 3, 9, 2, 30, 0}, WallTime{2025, 11, 2, 1, 30, 0},
                                    WallTime{1900, 6, 1, 12, 0, 0}, WallTime{2050, 7, 1, 12, 0, 0},
                                    WallTime{40000, 1, 1, 0, 0, 0}, WallTime{-40000, 1, 1, 0, 0, 0}}) {
            EXPECT_EQ(shifter.move(wall), ZoneShift::move(wall, from, to)) << wall;
        }
    }
}

// One shifter now serves every series between two zones in an expansion:
// series after series each walk forward from their own start, so the walk
// keeps going back in time across the stretches the shifter remembers.
TEST(ZoneShiftTest, OneShifterServesSeriesAfterSeriesAsTheOneOffMoveDoes) {
    const auto* berlin = FeedClock::findZone("Europe/Berlin");
    const auto* newYork = FeedClock::findZone("America/New_York");
    ASSERT_TRUE(berlin && newYork);
    ZoneShifter shifter(*newYork, *berlin);
    for (int series = 0; series < 24; ++series) {
        // Starts spread over three years, at hours that cross midnight once moved.
        WallTime wall = WallTime{2024, 1, 1, 17 + series % 7, 15, 0}.addingDays(series * 41 % 1000);
        for (int week = 0; week < 60; ++week, wall = wall.addingDays(7)) {
            ASSERT_EQ(shifter.move(wall), ZoneShift::move(wall, *newYork, *berlin)) << "series " << series << " " << wall;
        }
    }
}

}  // namespace
}  // namespace zorvimate
