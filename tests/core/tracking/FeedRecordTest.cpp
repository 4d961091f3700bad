/*
 * Runs FeedRecord::record against a temporary folder and checks its three effects: past events
 * merged into the archive, a snapshot saved, and the feed's hash remembered in a marker file. The
 * marker connects one call with the next, since an unchanged hash lets the following call skip its
 * work. Tests therefore call record once or prepare the files by hand, then compare the returned
 * result with what is on disk and in the log.
 */
#include "core/tracking/FeedRecord.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "core/base/FeedClock.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/EventArchive.hpp"
#include "core/tracking/SnapshotStore.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

CalEvent event(std::string uid, WallTime start) {
    return CalEvent(std::move(uid), "Flight", "", "", start, start.addingHours(2), false, std::nullopt);
}

class FeedRecordTest : public ::testing::Test {
protected:
    // The zone source is set through a static call and outlives the fixture, so it is fixed to UTC
    // here and reset in TearDown for the tests that follow.
    void SetUp() override {
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("UTC"); });
    }
    void TearDown() override { FeedClock::setMachineZoneSource({}); }

    // The result holds, in order, whether it ran, whether a snapshot was taken, whether the
    // archive was merged, and the old and new hash. arrived matters for an empty list: only then
    // is it recorded.
    FeedRecordResult record(const std::vector<CalEvent>& events, const std::string& raw, bool arrived = true) {
        return FeedRecord::record(&events, &raw, store, paths, paths.feedSeenFile(), now, moment, arrived, product);
    }
    std::vector<std::string> snapshots() const {
        std::vector<std::string> names;
        for (const auto& listed : SnapshotStore::list(paths.snapshotsFolder())) {
            names.push_back(listed.url.filename().string());
        }
        return names;
    }

    test::TempDir dir;
    test::LogCapture log;
    // Members are initialised in the order they are declared: paths needs dir, store needs paths,
    // and hash further down needs feed. Reordering them would use values not yet built.
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore store{paths.settingsFile()};
    Product product = Product::general();
    WallTime now{2024, 6, 10, 12, 0, 0};
    Instant moment = WallTime{2024, 6, 10, 12, 0, 0}.utcDate();
    // One event has long ended and one is still to come, so the archive gets 1 record while the
    // snapshot's name counts 2 events.
    const std::vector<CalEvent> feed = {event("past", {2024, 6, 1, 9, 0, 0}), event("future", {2024, 7, 1, 9, 0, 0})};
    const std::string raw = "BEGIN:VCALENDAR\r\n...\r\nEND:VCALENDAR\r\n";
    const std::string hash = ChangeDetector::feedHash(feed);
};

TEST_F(FeedRecordTest, TheFirstRecordArchivesSnapshotsAndRemembers) {
    const auto result = record(feed, raw);
    EXPECT_EQ(result, (FeedRecordResult{true, true, true, "", hash}));
    EXPECT_EQ(EventArchive::read(paths.archiveFile(), now).size(), 1u);
    EXPECT_EQ(test::readFile(paths.feedSeenFile()), hash);
    // "none" stands where the previous hash would go, because no marker existed yet.
    EXPECT_THAT(snapshots(), ElementsAre("2024-06-10_1200-00__none_to_" + hash + "__2events.ics"));
    const auto settings = store.read();
    EXPECT_EQ(settings.at("Snapshots"), "1");
    EXPECT_EQ(settings.at("SnapshotRetain"), "30d");
    EXPECT_THAT(log.lines(),
                ElementsAre("Archive: +1 now history, 1 events held.",
                            "Diagnostic snapshots ON by default (keeping 30d), in " +
                                paths.snapshotsFolder().string() +
                                " - kept on this computer, never transmitted. Turn off in " + product.name + "'s Settings.",
                            HasSubstr("Snapshot saved: ")));
}

// An equal hash skips both the snapshot and the merge. A missing archive file brings back the
// merge alone: no new snapshot is taken and the marker keeps its write time.
TEST_F(FeedRecordTest, TheSameFeedAgainTouchesNothingUnlessTheArchiveIsGone) {
    ASSERT_TRUE(record(feed, raw).ran);
    const auto seenWritten = fs::last_write_time(paths.feedSeenFile());
    const auto archiveWritten = fs::last_write_time(paths.archiveFile());
    log.clear();

    EXPECT_EQ(record(feed, raw), (FeedRecordResult{true, false, false, hash, hash}));
    EXPECT_EQ(fs::last_write_time(paths.archiveFile()), archiveWritten);
    EXPECT_EQ(snapshots().size(), 1u);
    EXPECT_TRUE(log.lines().empty());

    fs::remove(paths.archiveFile());
    EXPECT_EQ(record(feed, raw), (FeedRecordResult{true, false, true, hash, hash}));
    EXPECT_EQ(EventArchive::read(paths.archiveFile(), now).size(), 1u);
    EXPECT_EQ(fs::last_write_time(paths.feedSeenFile()), seenWritten);
}

// The stored "0" must survive; only a setting that is absent gets the default of "1".
TEST_F(FeedRecordTest, SnapshotsOffStillArchivesAndRemembers) {
    ASSERT_TRUE(store.set("Snapshots", "0"));
    const auto result = record(feed, raw);
    EXPECT_EQ(result, (FeedRecordResult{true, false, true, "", hash}));
    EXPECT_TRUE(snapshots().empty());
    EXPECT_EQ(test::readFile(paths.feedSeenFile()), hash);
    EXPECT_EQ(store.read().at("Snapshots"), "0");
}

TEST_F(FeedRecordTest, AFailedSnapshotStillRemembersTheFingerprint) {
    ASSERT_TRUE(store.set("Snapshots", "1"));
    // A plain file takes the folder's place, so no snapshot can be stored there. snapshotted is
    // still true, since it tells that a snapshot was due and tried, and the marker is written
    // regardless.
    test::writeFile(paths.snapshotsFolder(), "in the way");
    const auto result = record(feed, raw);
    EXPECT_TRUE(result.snapshotted);
    EXPECT_EQ(log.startingWith("Snapshot save failed (continuing): ").size(), 1u);
    EXPECT_EQ(test::readFile(paths.feedSeenFile()), hash);
}

// A missing list, missing raw text, or an empty list that did not arrive all return the default
// result before anything is written, settings included.
TEST_F(FeedRecordTest, NothingToRecordReturnsAtOnce) {
    const std::vector<CalEvent> none;
    EXPECT_EQ(record(none, raw, false), FeedRecordResult{});
    EXPECT_EQ(FeedRecord::record(&feed, nullptr, store, paths, paths.feedSeenFile(), now, moment, true, product),
              FeedRecordResult{});
    EXPECT_EQ(FeedRecord::record(nullptr, &raw, store, paths, paths.feedSeenFile(), now, moment, true, product),
              FeedRecordResult{});
    EXPECT_FALSE(fs::exists(paths.feedSeenFile()));
    EXPECT_FALSE(fs::exists(paths.settingsFile()));

    // An empty list from a feed that had records is recorded like any other.
    EXPECT_EQ(record(none, raw, true), (FeedRecordResult{true, true, true, "", "e3b0c44298fc"}));
}

// The old hash becomes part of the snapshot's file name, so a marker with path parts, capitals or
// a line break is treated as absent. The last two have the 12 characters of a real hash, so length
// alone would not reject them.
TEST_F(FeedRecordTest, AMarkerThatIsNoFingerprintCountsAsNone) {
    for (const char* stored : {"../../../tmp/evil", "ABCDEF012345", "line\nbreak12"}) {
        SCOPED_TRACE(stored);
        // Leaves one snapshot per round, as ElementsAre expects exactly one name.
        fs::remove_all(paths.snapshotsFolder());
        test::writeFile(paths.feedSeenFile(), stored);
        const auto result = record(feed, raw);
        EXPECT_EQ(result.oldHash, "");
        EXPECT_THAT(snapshots(), ElementsAre("2024-06-10_1200-00__none_to_" + hash + "__2events.ics"));
    }
    // Blanks and a line end around a valid hash are trimmed, so this one is accepted.
    test::writeFile(paths.feedSeenFile(), "  " + hash + "\n");
    EXPECT_EQ(record(feed, raw).oldHash, hash);
}

}  // namespace
}  // namespace zorvimate
