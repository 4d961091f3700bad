/*
 * Runs a table of millisecond waits through secondsPhrase and compares the wording of each.
 */
#include "platform/WaitText.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

TEST(WaitTextTest, AWaitReadsInWholeSecondsOrToATenth) {
    struct Case {
        long long milliseconds;
        const char* phrase;
    };
    // Of these only 1000 takes the singular; 1949 must drop to 1.9, not go up to 2.
    const Case cases[] = {
        {0, "0 seconds"},     {100, "0.1 seconds"}, {300, "0.3 seconds"}, {1000, "1 second"},
        {1500, "1.5 seconds"}, {1949, "1.9 seconds"}, {10000, "10 seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secondsPhrase(std::chrono::milliseconds(c.milliseconds)), c.phrase) << c.milliseconds;
    }
}

}  // namespace
}  // namespace zorvimate
