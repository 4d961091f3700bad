/*
 * Checks that the uptime is above zero and that a later reading is not smaller.
 */
#include "core/base/Uptime.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

TEST(UptimeTest, RunsForwardOnTheMonotonicClock) {
    const MonotonicUptime uptime;
    const double first = uptime.seconds();
    EXPECT_GT(first, 0);
    EXPECT_GE(uptime.seconds(), first);
}

}  // namespace
}  // namespace zorvimate
