/*
 * Checks the marker event through plain functions of a wall time: where it sits, which key tells
 * that it is due for a refresh, whether it has to move, and the texts it shows. The expected
 * values are literals, so the tests need no clock, calendar or network and can run in any order.
 */
#include "core/sync/Heartbeat.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

TEST(HeartbeatTest, MarkerSitsOnTomorrowNoonForHalfAnHour) {
    struct Case {
        WallTime today, start, end;
    };
    // The rows cross a plain day, the end of a year and a leap day: 28 February 2024 has to give
    // the 29th, not 1 March.
    const Case cases[] = {
        {{2025, 3, 9, 14, 20, 0}, {2025, 3, 10, 12, 0, 0}, {2025, 3, 10, 12, 30, 0}},
        {{2024, 12, 31, 23, 59, 0}, {2025, 1, 1, 12, 0, 0}, {2025, 1, 1, 12, 30, 0}},
        {{2024, 2, 28, 0, 0, 0}, {2024, 2, 29, 12, 0, 0}, {2024, 2, 29, 12, 30, 0}},
        // The night the clocks go forward in Europe changes nothing.
        {{2025, 3, 29, 22, 0, 0}, {2025, 3, 30, 12, 0, 0}, {2025, 3, 30, 12, 30, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.today.description());
        EXPECT_EQ(Heartbeat::markerStart(c.today), c.start);
        EXPECT_EQ(Heartbeat::markerEnd(c.today), c.end);
    }
}

TEST(HeartbeatTest, RefreshKeyCarriesTheMarkerDateAndThisHour) {
    // The key is the marker's date, a bar, then today's date with the hour, so 14:20 on 9 March
    // gives tomorrow's date first and "2025-03-09 14" after it.
    EXPECT_EQ(Heartbeat::refreshKey({2025, 3, 9, 14, 20, 0}), "2025-03-10|2025-03-09 14");
    EXPECT_EQ(Heartbeat::refreshKey({2024, 12, 31, 23, 5, 0}), "2025-01-01|2024-12-31 23");
    // Minutes and seconds stay out of the key: 14:00:00 and 14:59:59 give the same one, so it
    // changes at most once an hour.
    EXPECT_EQ(Heartbeat::refreshKey({2025, 3, 9, 14, 59, 59}), Heartbeat::refreshKey({2025, 3, 9, 14, 0, 0}));
}

TEST(HeartbeatTest, MovesWhenTheStoredMarkerDateIsNotTomorrows) {
    const WallTime today{2025, 3, 9, 15, 2, 0};
    struct Case {
        const char* stored;
        bool move;
    };
    // Only the part before the bar decides. The first row was stored in hour 14 and is judged at
    // 15:02, yet needs no move because 10 March is still tomorrow.
    const Case cases[] = {
        {"2025-03-10|2025-03-09 14", false},
        {"2025-03-09|2025-03-08 23", true},
        {"2025-03-10", false},  // no bar: the whole key is the date
        {"", true},             // a first write counts as a move
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(Heartbeat::needsMove(c.stored, today), c.move);
    }
}

TEST(HeartbeatTest, TitleAndNotesTellWhenSyncingLastWorked) {
    const WallTime now{2025, 12, 16, 9, 5, 0};
    EXPECT_EQ(Heartbeat::title(now, "Zorvimate"),
              "\u26A0 If this is TODAY, Zorvimate has stopped \u2014 computer off or asleep? Last sync Tue 16 Dec 09:05");
    EXPECT_EQ(Heartbeat::notes("Google Calendar calendar", now, "/data/zorvimate.log", "desk", "Zorvimate"),
              "NORMAL: this event sits on tomorrow, and the date below is today's.\n"
              "The time refreshes about once an hour, so it is routinely up to an\n"
              "hour old \u2014 that is expected, not a fault.\n\n"
              "PROBLEM: if this fired, or is showing on TODAY, syncing has stopped\n"
              "and the date below is when it last worked.\n\n"
              "Most likely the computer is powered off, asleep, or off the network.\n"
              "Otherwise check that Zorvimate is still running - look for its icon in\n"
              "the menu bar - then the feed password, and the log.\n"
              "\n"
              "Provider  : Google Calendar calendar\n"
              "Last sync : Tuesday 16 December 2025, 09:05\n"
              "Machine   : desk\n"
              "Log       : /data/zorvimate.log");
}

TEST(HeartbeatTest, WeekdayIndexCountsFromSunday) {
    EXPECT_EQ(Heartbeat::weekdayIndex(2025, 12, 16), 2);
    // Dates in January and February deserve their own rows, as weekday formulas often count those
    // months to the year before. 1 January 2000 was a Saturday, hence 6.
    EXPECT_EQ(Heartbeat::weekdayIndex(2000, 1, 1), 6);
    EXPECT_EQ(Heartbeat::weekdayIndex(2024, 2, 29), 4);
    EXPECT_EQ(Heartbeat::weekdayIndex(2023, 1, 1), 0);
}

}  // namespace
}  // namespace zorvimate
