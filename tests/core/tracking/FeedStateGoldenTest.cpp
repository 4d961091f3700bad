#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FeedGenerator.hpp"
#include "support/TempDir.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/SHA256.hpp"
#include "core/feed/IcsParser.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {
namespace {

class FeedStateGoldenTest : public ::testing::Test {
protected:
    void SetUp() override {
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("Europe/Berlin"); });
    }
    void TearDown() override { FeedClock::setMachineZoneSource({}); }
};

// A large feed of the real-world shape read, hashed and remembered as a sync
// does it (one shape only: under the sanitizers a 10k feed takes a while). The
// digests were taken from the reader before it was reworked for speed: a
// byte that moves in any canonical text, event hash, the feed hash, the
// events' JSON or the state file shows here.
TEST_F(FeedStateGoldenTest, ATenThousandBlockFeedKeepsEveryByteOfItsState) {
    const WallTime today{2025, 3, 15, 10, 0, 0};
    const Instant stamp = WallTime{2025, 3, 15, 9, 0, 0}.utcDate();
    const auto result = IcsParser::parse(bench::generateFeed(10'000, bench::FeedShape::realWorld), today, true);
    EXPECT_EQ(result.events.size(), 67361u);
    const auto hash = ChangeDetector::feedHash(result.events);
    EXPECT_EQ(hash, "11341f5abf73");
    const test::TempDir folder;
    const auto file = folder / "sync_state.json";
    ChangeDetector::write(file, ChangeDetector::state(hash, result.events, stamp));
    // SHA-256 of the state file's bytes, then of the events' JSON.
    EXPECT_EQ(SHA256::hex(test::readFile(file)), "aaf583091c4e1aeecdf734746b5afeb86fb144d44c7fc89ac1c387a0456ccbf9");
    EXPECT_EQ(SHA256::hex(nlohmann::json(result.events).dump()),
              "334ee29758559d3f4699291832d1e0ead33d1b897d0cfdcc4a245d93f8304dcb");
}

// The generated shape with long descriptions, each holding a link with a
// query: the link cleaning and the instances' shared descriptions are under
// the same guard. Two thousand blocks keep it within the time a test gets
// under the sanitizers. Digests taken from the reader before the cleaning
// was written by hand.
TEST_F(FeedStateGoldenTest, AFeedWithLinksInLongDescriptionsKeepsEveryByteOfItsState) {
    const WallTime today{2025, 3, 15, 10, 0, 0};
    const Instant stamp = WallTime{2025, 3, 15, 9, 0, 0}.utcDate();
    const auto result = IcsParser::parse(bench::generateFeed(2'000, bench::FeedShape::longText), today, true);
    EXPECT_EQ(result.events.size(), 34106u);
    const auto hash = ChangeDetector::feedHash(result.events);
    EXPECT_EQ(hash, "92eca66b86e0");
    const test::TempDir folder;
    const auto file = folder / "sync_state.json";
    ChangeDetector::write(file, ChangeDetector::state(hash, result.events, stamp));
    EXPECT_EQ(SHA256::hex(test::readFile(file)), "1d5a6662f33d6d01bfa7e1475201a05eaabd9e932293ca7629c832f78cfba9a4");
    EXPECT_EQ(SHA256::hex(nlohmann::json(result.events).dump()),
              "92e85e84d3191dfddd34aa3338f39621fb5c320b0bc17df811e338b78ab571b7");
}

}  // namespace
}  // namespace zorvimate
