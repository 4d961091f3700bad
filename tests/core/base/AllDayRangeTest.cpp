/*
 * Checks how an optional start, an optional end and a given today become a half-open pair of days:
 * the first day covered and the day after the last. One table of cases runs through a loop that
 * compares both halves of the result.
 */
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/AllDayRange.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {
namespace {

// The time parts default to zero, so a date alone means midnight.
WallTime at(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0,
            std::int64_t s = 0) {
    return WallTime{y, mo, d, h, mi, s};
}

TEST(AllDayRangeTest, CoversEveryDayTheEventTouchesAndAtLeastOne) {
    // Today is passed in, not read from a clock, so the cases without a start give the same days
    // whenever they run.
    const WallTime today = at(2024, 6, 15);
    struct Case {
        std::string_view why;
        std::optional<WallTime> start, end;
        WallTime firstDay, endDay;
    };
    // An end of 3 March 00:00:00 gives 3 March as the end day, while 00:00:01 gives 4 March. An
    // end at or before the start falls back to one day, so 5 March to 1 March covers 5 March and
    // ends on the 6th.
    const Case cases[] = {
        {"one whole day", at(2024, 3, 1), at(2024, 3, 2), at(2024, 3, 1), at(2024, 3, 2)},
        {"no end is one day", at(2024, 3, 1), std::nullopt, at(2024, 3, 1), at(2024, 3, 2)},
        {"hours within one day", at(2024, 3, 1, 10), at(2024, 3, 1, 12), at(2024, 3, 1), at(2024, 3, 2)},
        {"one second past midnight adds a day", at(2024, 3, 1), at(2024, 3, 3, 0, 0, 1), at(2024, 3, 1),
         at(2024, 3, 4)},
        {"end at midnight adds none", at(2024, 3, 1), at(2024, 3, 3), at(2024, 3, 1), at(2024, 3, 3)},
        {"end before start", at(2024, 3, 5), at(2024, 3, 1), at(2024, 3, 5), at(2024, 3, 6)},
        {"end equal to start", at(2024, 3, 5, 9), at(2024, 3, 5, 9), at(2024, 3, 5), at(2024, 3, 6)},
        {"no start uses today", std::nullopt, std::nullopt, today, at(2024, 6, 16)},
        {"no start but an end", std::nullopt, at(2024, 6, 18), today, at(2024, 6, 18)},
        {"late start without end", at(2024, 2, 28, 23), std::nullopt, at(2024, 2, 28), at(2024, 2, 29)},
        {"over a year end", at(2024, 12, 31), at(2025, 1, 1), at(2024, 12, 31), at(2025, 1, 1)},
        {"over a leap day", at(2024, 2, 28), at(2024, 3, 1, 8), at(2024, 2, 28), at(2024, 3, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto [firstDay, endDay] = AllDayRange::range(c.start, c.end, today);
        EXPECT_EQ(firstDay, c.firstDay);
        EXPECT_EQ(endDay, c.endDay);
    }
}

}  // namespace
}  // namespace zorvimate
