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
// the same guard. Digests taken from the reader before the cleaning was
// written by hand.
TEST_F(FeedStateGoldenTest, ATenThousandBlockFeedWithLinksKeepsEveryByteOfItsState) {
    const WallTime today{2025, 3, 15, 10, 0, 0};
    const Instant stamp = WallTime{2025, 3, 15, 9, 0, 0}.utcDate();
    const auto result = IcsParser::parse(bench::generateFeed(10'000, bench::FeedShape::longText), today, true);
    EXPECT_EQ(result.events.size(), 168850u);
    const auto hash = ChangeDetector::feedHash(result.events);
    EXPECT_EQ(hash, "e70e627cfabf");
    const test::TempDir folder;
    const auto file = folder / "sync_state.json";
    ChangeDetector::write(file, ChangeDetector::state(hash, result.events, stamp));
    EXPECT_EQ(SHA256::hex(test::readFile(file)), "48b79c85cf90d28bdcbe4e1042287201445e65b3d1bf6e7e1320fdde0a5ebaaf");
    EXPECT_EQ(SHA256::hex(nlohmann::json(result.events).dump()),
              "99e8dd568bf5598b611b48c6b3ac31d5f2ac598001e131f8a57533b76d8d72a3");
}

}  // namespace
}  // namespace zorvimate
