/*
 * Pins which events count as history: the cut lies seven days before a given time, and an event is
 * past when its start date falls before that cut. An event without a readable date is never judged
 * past in these cases.
 */
#include <gtest/gtest.h>

#include "core/sync/HistoryGuard.hpp"

namespace zorvimate {
namespace {

TEST(HistoryGuardTest, TheCutIsSevenDaysEarlierAtTheSameTime) {
    EXPECT_EQ(HistoryGuard::cutoff({2024, 3, 31, 0, 0, 0}), (WallTime{2024, 3, 24, 0, 0, 0}));
    // Seven days back from 3 March 2024 crosses a leap day and lands on 25 February; in a common
    // year it would be the 24th.
    EXPECT_EQ(HistoryGuard::cutoff({2024, 3, 3, 10, 30, 0}), (WallTime{2024, 2, 25, 10, 30, 0}));
    EXPECT_EQ(HistoryGuard::cutoff({2025, 1, 3, 0, 0, 0}), (WallTime{2024, 12, 27, 0, 0, 0}));
}

TEST(HistoryGuardTest, OnlyTheStartDateIsJudged) {
    struct Case {
        const char* name;
        std::optional<WallTime> start;
        WallTime cut;
        bool past;
    };
    const WallTime midnightCut{2025, 3, 8, 0, 0, 0};
    // A cut inside a day shows that the clock time of the start is ignored: 11:00 is later than
    // 10:30, but its date begins at 00:00, before the cut, so the event is past.
    const WallTime morningCut{2025, 3, 8, 10, 30, 0};
    const Case cases[] = {
        {"late on the cut's date", WallTime{2025, 3, 8, 23, 59, 0}, midnightCut, false},
        {"early on the cut's date", WallTime{2025, 3, 8, 0, 0, 0}, midnightCut, false},
        {"the evening before", WallTime{2025, 3, 7, 23, 59, 59}, midnightCut, true},
        {"after a morning cut on its date", WallTime{2025, 3, 8, 11, 0, 0}, morningCut, true},
        {"no start and a uid the model reads no date from", std::nullopt, midnightCut, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryGuard::isPast(c.start, std::string_view("20200101-uid"), c.cut), c.past);
    }
    EXPECT_FALSE(HistoryGuard::isPast(std::nullopt, std::nullopt, midnightCut));
}

}  // namespace
}  // namespace zorvimate
