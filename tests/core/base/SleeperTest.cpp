#include "core/base/Sleeper.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorvimate {
namespace {

TEST(SleeperTest, CancelCutsAPauseShortAndHoldsUntilReset) {
    CancellableSleeper sleeper;
    EXPECT_NO_THROW(sleeper.sleep(0));
    EXPECT_NO_THROW(sleeper.sleep(-5));

    // Cancelled from another thread while (or before) it waits: a week-long pause ends at once.
    std::thread canceller([&sleeper] { sleeper.cancel(); });
    EXPECT_THROW(sleeper.sleep(7 * 86400.0), PauseCancelled);
    canceller.join();
    EXPECT_THROW(sleeper.sleep(1e300), PauseCancelled);  // stays cancelled; a huge pause does not overflow

    sleeper.reset();
    EXPECT_NO_THROW(sleeper.sleep(0));
}

}  // namespace
}  // namespace zorvimate
