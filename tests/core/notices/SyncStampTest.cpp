/*
 * Checks how the time of the last successful sync is stored and read back, using small text files
 * in temporary folders. A write puts the same UTC instant into a provider's file and into a shared
 * one. Reading one provider and asking for the newest stamp fall back to the shared file under
 * different conditions, which the tests keep apart. The machine zone is fixed to Berlin, two hours
 * ahead of UTC in June, so the displayed text is predictable.
 */
#include "core/notices/SyncStamp.hpp"

#include <gtest/gtest.h>

#include "core/base/FeedClock.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

Instant utc(int y, int mo, int d, int h, int mi, int s = 0) { return WallTime{y, mo, d, h, mi, s}.utcDate(); }

class SyncStampTest : public ::testing::Test {
protected:
    void SetUp() override {
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("Europe/Berlin"); });
    }
    // The zone source is static and outlives the fixture, so it is reset here to keep Berlin from
    // leaking into other tests.
    void TearDown() override { FeedClock::setMachineZoneSource({}); }

    TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and this one needs the
    // folder's path.
    AppPaths paths{dir.path(), "Zorvimate"};
};

TEST_F(SyncStampTest, WriteStampsTheProviderAndTheSharedFileInWholeUtcSeconds) {
    // The extra 0.4 seconds must not reach the file, so reading back gives 07:05:30 exactly and
    // not the instant passed in.
    SyncStamp::write("outlook", utc(2024, 6, 4, 7, 5, 30) + std::chrono::duration<double>(0.4), paths);
    EXPECT_EQ(readFile(paths.lastSyncFile("outlook")), "2024-06-04T07:05:30Z");
    EXPECT_EQ(readFile(paths.lastSyncFile()), "2024-06-04T07:05:30Z");
    EXPECT_EQ(SyncStamp::read("outlook", paths), utc(2024, 6, 4, 7, 5, 30));
}

TEST_F(SyncStampTest, ReadFallsBackToTheSharedStampOnlyWhileNoProviderStampExists) {
    writeFile(paths.lastSyncFile(), "2024-06-04T07:05:00Z\n");
    EXPECT_EQ(SyncStamp::read("google", paths), utc(2024, 6, 4, 7, 5));
    writeFile(paths.lastSyncFile("outlook"), "2024-06-04T08:00:00Z");
    // Google has no file of its own, but Outlook's now exists. That ends the fallback, so the
    // shared 07:05 is no longer reported as Google's.
    EXPECT_EQ(SyncStamp::read("google", paths), std::nullopt);
    EXPECT_EQ(SyncStamp::read("outlook", paths), utc(2024, 6, 4, 8, 0));
}

// Here the shared stamp counts once no provider stamp can be parsed, even if provider files exist.
// One readable provider stamp is enough to beat it: Outlook's 07:05 wins over a shared 09:00. The
// 22:30 UTC case also crosses midnight, showing as 00:30 on the next day in Berlin.
TEST_F(SyncStampTest, NewestTakesTheLatestProviderStampThatReads) {
    struct Case {
        const char* why;
        const char* outlook;  // nullptr: no file
        const char* google;
        const char* shared;
        std::optional<Instant> newest;
        const char* text;
    };
    const Case cases[] = {
        {"nothing stamped", nullptr, nullptr, nullptr, std::nullopt, "unknown"},
        {"only the shared stamp", nullptr, nullptr, "2024-06-04T07:05:00Z", utc(2024, 6, 4, 7, 5), "Tue 4 Jun 09:05"},
        {"an unreadable google stamp leaves outlook's", "2024-06-04T07:05:00Z", "garbage", "2024-06-04T09:00:00Z",
         utc(2024, 6, 4, 7, 5), "Tue 4 Jun 09:05"},
        {"the later of the two", "2024-06-04T07:05:00Z", "2024-06-04T08:10:00Z", nullptr, utc(2024, 6, 4, 8, 10),
         "Tue 4 Jun 10:10"},
        {"no provider stamp reads", "x", "", "2024-06-03T22:30:00Z", utc(2024, 6, 3, 22, 30), "Tue 4 Jun 00:30"},
        {"a fraction is not the stamp form", "2024-06-04T07:05:00.000Z", nullptr, nullptr, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir folder;
        const AppPaths here(folder.path(), "Zorvimate");
        if (c.outlook) writeFile(here.lastSyncFile("outlook"), c.outlook);
        if (c.google) writeFile(here.lastSyncFile("google"), c.google);
        if (c.shared) writeFile(here.lastSyncFile(), c.shared);
        EXPECT_EQ(SyncStamp::newest(here), c.newest);
        EXPECT_EQ(SyncStamp::lastSyncText(here), c.text);
    }
}

TEST_F(SyncStampTest, AWriteIntoAFolderThatCannotBeMadeIsIgnored) {
    // A regular file sits where a parent folder is needed, so creating the data folder must fail.
    // The write has to swallow that error.
    writeFile(dir / "blocker", "a file where the folder should be");
    const AppPaths blocked(dir / "blocker" / "data", "Zorvimate");
    SyncStamp::write("google", utc(2024, 6, 4, 7, 5), blocked);
    EXPECT_EQ(SyncStamp::newest(blocked), std::nullopt);
}

}  // namespace
}  // namespace zorvimate
