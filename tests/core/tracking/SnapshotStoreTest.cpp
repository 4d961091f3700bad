/*
 * Checks how SnapshotStore names, saves, lists and prunes calendar snapshots in a folder. The
 * tests pass in a fixed `now` and set file modification times relative to it, so ages do not
 * depend on the day of the run. A save writes the new file, prunes old ones and reports the
 * outcome as a line through a callback, also when it fails. The fixture pins the machine's time
 * zone because file names contain a clock time.
 */
#include "core/tracking/SnapshotStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <utime.h>

#include "core/base/FeedClock.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

namespace fs = std::filesystem;

// 2024-06-03T14:05:30Z
const Instant now = WallTime{2024, 6, 3, 14, 5, 30}.utcDate();

class SnapshotStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("UTC"); });
    }
    // The zone source is shared through FeedClock, so it is cleared to keep the pinned UTC out of
    // later tests.
    void TearDown() override { FeedClock::setMachineZoneSource({}); }

    // A snapshot file last modified `daysAgo` days before now.
    void addSnapshot(const std::string& name, double daysAgo) {
        // The folder is made on demand, which lets a test delete it between cases or never create
        // it.
        fs::create_directories(folder);
        test::writeFile(folder / name, "BEGIN:VCALENDAR");
        const auto seconds = static_cast<time_t>(now.time_since_epoch().count() - daysAgo * 86400);
        const utimbuf times{seconds, seconds};
        ASSERT_EQ(::utime((folder / name).c_str(), &times), 0);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& listed : SnapshotStore::list(folder)) found.push_back(listed.url.filename().string());
        // Sorted so that comparisons do not depend on the order in which the store lists files.
        std::sort(found.begin(), found.end());
        return found;
    }

    test::TempDir dir;
    fs::path folder = dir / "snapshots";
};

TEST_F(SnapshotStoreTest, NamesCarryTheMomentTheFingerprintsAndTheCount) {
    EXPECT_EQ(SnapshotStore::fileName(now, "", "abc123def456", 42),
              "2024-06-03_1405-30__none_to_abc123def456__42events.ics");
    EXPECT_EQ(SnapshotStore::fileName(now, "0123456789ab", "abc123def456", 1),
              "2024-06-03_1405-30__0123456789ab_to_abc123def456__1events.ics");
    // Whatever else feed_seen.txt held never reaches a file name.
    for (const char* bad : {"../../etc/x", "0123456789AB", "0123456789abc", "0123456789a", "01234567/9ab"}) {
        // An accepted fingerprint here is 12 lowercase hex digits. These values break that by path
        // characters, capitals, or a length of 13 or 11, and each is written as "none".
        SCOPED_TRACE(bad);
        EXPECT_EQ(SnapshotStore::fileName(now, bad, "abc123def456", 1),
                  "2024-06-03_1405-30__none_to_abc123def456__1events.ics");
    }
}

TEST_F(SnapshotStoreTest, PrunesByDaysOrByCountAndOtherwiseKeepsAll) {
    struct Case {
        const char* retain;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> all = {"a.ics", "b.ics", "c.ics", "d.ics", "e.ics"};
    const Case cases[] = {
        {"30d", {"a.ics", "b.ics", "c.ics"}},
        {"30D", {"a.ics", "b.ics", "c.ics"}},
        {"3", {"a.ics", "b.ics", "c.ics"}},
        {"1", {"a.ics"}},
        {"0", all},
        {"0d", all},
        {"-2", all},
        {"abc", all},
        {"", all},
    };
    // "30d" keeps the files aged 1, 10 and 29 days and removes those of 31 and 400, so prune
    // returns 2. A bare number keeps that many of the newest: "1" leaves a.ics and returns 4.
    // Zero, negative or unreadable values remove nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retain);
        // The previous case may have pruned files, so each one starts from a new folder.
        fs::remove_all(folder);
        addSnapshot("a.ics", 1);
        addSnapshot("b.ics", 10);
        addSnapshot("c.ics", 29);
        addSnapshot("d.ics", 31);
        addSnapshot("e.ics", 400);
        addSnapshot("notes.txt", 400);  // not a snapshot: never listed or removed
        const int removed = SnapshotStore::prune(folder, c.retain, now);
        EXPECT_EQ(names(), c.kept);
        EXPECT_EQ(removed, static_cast<int>(all.size() - c.kept.size()));
        EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    }
}

TEST_F(SnapshotStoreTest, SavesPrivatelyPrunesAndSaysWhatItDid) {
    addSnapshot("old-1.ics", 40);
    addSnapshot("old-2.ics", 50);
    // Opens the folder to everyone first, so the later check proves that save narrows an existing
    // folder to its owner.
    fs::permissions(folder, fs::perms::all);
    std::vector<std::string> lines;
    SnapshotStore::save(folder, "BEGIN:VCALENDAR\r\n", "", "abc123def456", 3, "30d", now,
                        [&](const std::string& line) { lines.push_back(line); });
    const std::string name = "2024-06-03_1405-30__none_to_abc123def456__3events.ics";
    EXPECT_EQ(lines, std::vector<std::string>{"Snapshot saved: " + name + " (2 old removed)"});
    EXPECT_EQ(names(), std::vector<std::string>{name});
    EXPECT_EQ(test::readFile(folder / name), "BEGIN:VCALENDAR\r\n");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // One file of 17 bytes: 15 characters of text plus the CR and LF, which are stored unchanged.
    EXPECT_EQ(SnapshotStore::usage(folder), (SnapshotStore::Usage{1, 17}));

    lines.clear();
    // One second later the name changes from 1405-30 to 1405-31. Nothing is old enough to prune,
    // so the line has no "old removed" part.
    SnapshotStore::save(folder, "x", "abc123def456", "0123456789ab", 1, "30d", now + std::chrono::seconds(1),
                        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Snapshot saved: 2024-06-03_1405-31__abc123def456_to_0123456789ab__1events.ics"});
}

TEST_F(SnapshotStoreTest, AFolderThatCannotBeMadeEndsTheSaveWithOneLine) {
    // A regular file takes the folder's path, so the directory cannot be created.
    test::writeFile(dir / "snapshots", "a file where the folder should be");
    std::vector<std::string> lines;
    SnapshotStore::save(folder, "x", "", "abc123def456", 1, "30d", now,
                        [&](const std::string& line) { lines.push_back(line); });
    // Fatal on purpose: lines[0] below must not be read if nothing was reported.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Snapshot save failed (continuing): ")) << lines[0];
    EXPECT_TRUE(SnapshotStore::list(folder).empty());
    EXPECT_EQ(SnapshotStore::usage(dir / "missing"), (SnapshotStore::Usage{0, 0}));
}

}  // namespace
}  // namespace zorvimate
