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

// Large feeds read, hashed and remembered as a sync does it. The digests were
// taken from the reader before it was reworked for speed: a byte that moves
// in any canonical text, event hash, the feed hash, the events' JSON or the
// state file shows here. The long-description shape has a link with a query
// in each description, so the link cleaning and the instances' shared
// descriptions are under the same guard; two thousand of its blocks keep the
// test within the time a test gets under the sanitizers.
TEST_F(FeedStateGoldenTest, LargeFeedsKeepEveryByteOfTheirState) {
    struct Case {
        const char* name;
        std::size_t blocks;
        bench::FeedShape shape;
        std::size_t events;
        const char* feedHash;
        const char* stateFile;
        const char* eventsJson;
    };
    const Case cases[] = {
        {"ten thousand blocks of the real-world shape", 10'000, bench::FeedShape::realWorld, 67361, "11341f5abf73",
         "aaf583091c4e1aeecdf734746b5afeb86fb144d44c7fc89ac1c387a0456ccbf9",
         "334ee29758559d3f4699291832d1e0ead33d1b897d0cfdcc4a245d93f8304dcb"},
        {"links in long descriptions", 2'000, bench::FeedShape::longText, 34106, "92eca66b86e0",
         "1d5a6662f33d6d01bfa7e1475201a05eaabd9e932293ca7629c832f78cfba9a4",
         "92e85e84d3191dfddd34aa3338f39621fb5c320b0bc17df811e338b78ab571b7"},
    };
    const WallTime today{2025, 3, 15, 10, 0, 0};
    const Instant stamp = WallTime{2025, 3, 15, 9, 0, 0}.utcDate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = IcsParser::parse(bench::generateFeed(c.blocks, c.shape), today, true);
        EXPECT_EQ(result.events.size(), c.events);
        const auto hash = ChangeDetector::feedHash(result.events);
        EXPECT_EQ(hash, c.feedHash);
        const test::TempDir folder;
        const auto file = folder / "sync_state.json";
        ChangeDetector::write(file, ChangeDetector::state(hash, result.events, stamp));
        // SHA-256 of the state file's bytes, then of the events' JSON.
        EXPECT_EQ(SHA256::hex(test::readFile(file)), c.stateFile);
        // The same file from the one pass that takes both kinds of hash.
        const auto digest = ChangeDetector::digest(result.events);
        EXPECT_EQ(digest.feedHash, c.feedHash);
        ChangeDetector::write(file, ChangeDetector::state(digest, result.events, stamp));
        EXPECT_EQ(SHA256::hex(test::readFile(file)), c.stateFile);
        EXPECT_EQ(SHA256::hex(nlohmann::json(result.events).dump()), c.eventsJson);
    }
}

}  // namespace
}  // namespace zorvimate
