#include "core/base/Sleeper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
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

// The same cancel ends what waits on the stop token instead of a pause (a
// request in flight), also on another thread; a reset hands out a new token
// and leaves the fired one fired.
TEST(SleeperTest, CancelFiresTheStopTokenUntilReset) {
    CancellableSleeper sleeper;
    const std::stop_token before = sleeper.stopToken();
    EXPECT_FALSE(before.stop_requested());

    std::atomic<bool> heard{false};
    const std::stop_callback listening(before, [&heard] { heard = true; });
    std::thread canceller([&sleeper] { sleeper.cancel(); });
    canceller.join();
    EXPECT_TRUE(heard);
    EXPECT_TRUE(before.stop_requested());
    EXPECT_TRUE(sleeper.stopToken().stop_requested());

    sleeper.reset();
    EXPECT_FALSE(sleeper.stopToken().stop_requested());
    EXPECT_TRUE(before.stop_requested());
}

}  // namespace
}  // namespace zorvimate
