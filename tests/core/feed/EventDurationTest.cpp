/*
 * Checks how duration texts are read, how a duration is added to a start, and how wall times move
 * between zones. A duration keeps days and seconds apart because they add up differently: days
 * move the calendar date, while seconds are elapsed time in the zone. The examples sit around the
 * 2025 clock changes in Berlin and New York, where the two ways give different results.
 */
#include "core/feed/EventDuration.hpp"

#include <gtest/gtest.h>

#include "FeedTestSupport.hpp"
#include "core/base/FeedClock.hpp"
#include "core/feed/ZoneShift.hpp"

namespace zorvimate {
namespace {

using test::at;

TEST(EventDurationTest, ReadsTheFormsFeedsUse) {
    struct Case {
        std::string_view text;
        // Empty when the text must be refused.
        std::optional<EventDuration> duration;
    };
    // The pairs are days and seconds: "PT1H30M" is 3600 + 1800 = 5400 seconds, and a week becomes
    // 7 days. Lower case and spaces around the text are accepted.
    const Case cases[] = {
        {"PT1H30M", EventDuration{0, 5400}},
        {"P1W", EventDuration{7, 0}},
        {"P2D", EventDuration{2, 0}},
        {"P1DT2H", EventDuration{1, 7200}},
        {"+PT15M", EventDuration{0, 900}},
        {" pt10s ", EventDuration{0, 10}},
        {"PT1H30S", EventDuration{0, 3630}},
        {"P0D", EventDuration{0, 0}},
        {"-PT0S", EventDuration{0, 0}},
        {"-PT15M", std::nullopt},  // an event cannot end before it starts
        {"PT", std::nullopt},      // "T" with no time is not zero
        {"P", std::nullopt},
        {"", std::nullopt},
        {"1H", std::nullopt},
        {"P1W2D", std::nullopt},  // weeks stand alone
        {"PT30M1H", std::nullopt},
        {"P1H", std::nullopt},
        {"PT1.5H", std::nullopt},
        {"PT9999999999H", std::nullopt},  // too long for any calendar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EventDuration::parse(c.text), c.duration);
    }
}

// Berlin moves its clocks from 02:00 to 03:00 on 30 March 2025.
TEST(EventDurationTest, DaysAreCalendarDaysAndHoursAreElapsedTime) {
    const auto* berlin = FeedClock::findZone("Europe/Berlin");
    // A null zone means floating time to endFrom, so a failed lookup has to stop the test here
    // instead of turning the Berlin cases into floating ones.
    ASSERT_NE(berlin, nullptr);
    struct Case {
        const char* name;
        EventDuration duration;
        WallTime start;
        const date::time_zone* zone;
        WallTime end;
    };
    // Days are added first, then the seconds. For a day and an hour, 01:30 on the 29th becomes
    // 01:30 on the 30th, and one hour later the clocks show 03:30, since 02:00 to 03:00 does not
    // exist.
    const Case cases[] = {
        {"a day keeps the wall time", {1, 0}, at(2025, 3, 29, 9), berlin, at(2025, 3, 30, 9)},
        {"24 hours lose the hour the clocks skip", {0, 86'400}, at(2025, 3, 29, 9), berlin, at(2025, 3, 30, 10)},
        {"two hours across the jump", {0, 7200}, at(2025, 3, 30, 1, 30), berlin, at(2025, 3, 30, 4, 30)},
        {"a day and an hour", {1, 3600}, at(2025, 3, 29, 1, 30), berlin, at(2025, 3, 30, 3, 30)},
        {"floating times have no jump", {0, 86'400}, at(2025, 3, 29, 9), nullptr, at(2025, 3, 30, 9)},
        {"a date plus days is a date", {2, 0}, at(2025, 3, 4), nullptr, at(2025, 3, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.duration.endFrom(c.start, c.zone), c.end);
    }
}

TEST(ZoneShiftTest, MovesWallTimesBetweenZones) {
    const auto& berlin = *FeedClock::findZone("Europe/Berlin");
    const auto& newYork = *FeedClock::findZone("America/New_York");
    struct Case {
        const char* name;
        WallTime wall;
        WallTime moved;
    };
    // The skipped 02:30 read with UTC+1 is 01:30 UTC, which is 21:30 the day before in New York at
    // UTC-4. The repeated 02:30 in October is taken with summer time, UTC+2, so it is 00:30 UTC
    // and 20:30 the day before.
    const Case cases[] = {
        {"winter: six hours apart", at(2025, 1, 10, 15), at(2025, 1, 10, 9)},
        // New York changed on 9 March, Berlin on 30 March.
        {"between the two changes: five hours", at(2025, 3, 20, 15), at(2025, 3, 20, 10)},
        {"a time the clocks skip reads with the offset before the jump", at(2025, 3, 30, 2, 30),
         at(2025, 3, 29, 21, 30)},
        {"a repeated time is the earlier instant", at(2025, 10, 26, 2, 30), at(2025, 10, 25, 20, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZoneShift::move(c.wall, berlin, newYork), c.moved);
    }
    // Within one zone the time comes back unchanged, even one the clocks skip; a trip through UTC
    // would have made it 03:30.
    EXPECT_EQ(ZoneShift::move(at(2025, 3, 30, 2, 30), berlin, berlin), at(2025, 3, 30, 2, 30));
}

}  // namespace
}  // namespace zorvimate
