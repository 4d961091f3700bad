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

// Large generated feeds read, hashed and remembered as a sync does it. The
// digests were taken from the reader before it was reworked for speed: a
// byte that moves in any canonical text, event hash, the feed hash, the
// events' JSON or the state file shows here.
TEST_F(FeedStateGoldenTest, TenThousandBlockFeedsKeepEveryByteOfTheirState) {
    struct Case {
        bench::FeedShape shape;
        std::size_t instances;
        std::string_view feedHash;
        std::string_view stateFile;   // SHA-256 of the state file's bytes
        std::string_view eventsJson;  // SHA-256 of the events' JSON
    };
    const Case cases[] = {
        {bench::FeedShape::longText, 168850, "e70e627cfabf",
         "48b79c85cf90d28bdcbe4e1042287201445e65b3d1bf6e7e1320fdde0a5ebaaf",
         "99e8dd568bf5598b611b48c6b3ac31d5f2ac598001e131f8a57533b76d8d72a3"},
        {bench::FeedShape::realWorld, 67361, "11341f5abf73",
         "aaf583091c4e1aeecdf734746b5afeb86fb144d44c7fc89ac1c387a0456ccbf9",
         "334ee29758559d3f4699291832d1e0ead33d1b897d0cfdcc4a245d93f8304dcb"},
        {bench::FeedShape::light, 63992, "2973d49284ed",
         "508df6c16e77742b2f8453a75e3ee1da9f51e50357a112da900064ef41ae030f",
         "6f28992fa5a245bba33838e0a15f64032e1280827613b3c44a4a2a6a88fb6a76"},
    };
    const WallTime today{2025, 3, 15, 10, 0, 0};
    const Instant stamp = WallTime{2025, 3, 15, 9, 0, 0}.utcDate();
    const test::TempDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(bench::shapeName(c.shape));
        const auto result = IcsParser::parse(bench::generateFeed(10'000, c.shape), today, true);
        EXPECT_EQ(result.events.size(), c.instances);
        const auto hash = ChangeDetector::feedHash(result.events);
        EXPECT_EQ(hash, c.feedHash);
        const auto file = folder / "sync_state.json";
        ChangeDetector::write(file, ChangeDetector::state(hash, result.events, stamp));
        EXPECT_EQ(SHA256::hex(test::readFile(file)), c.stateFile);
        EXPECT_EQ(SHA256::hex(nlohmann::json(result.events).dump()), c.eventsJson);
    }
}

}  // namespace
}  // namespace zorvimate
