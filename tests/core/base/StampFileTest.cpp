/*
 * Checks a small file that holds one moment as an internet date-time in UTC. Writing drops the
 * fraction of a second, and reading accepts blanks around the text and an offset but no fraction.
 * Anything that cannot be read gives nullopt, and a failed write is silent, so callers have just
 * one kind of missing stamp to handle.
 */
#include "core/base/StampFile.hpp"

#include <gtest/gtest.h>

#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

// Makes the expected instants from calendar fields, apart from the text parser under test.
Instant utc(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
            std::int64_t second) {
    return WallTime{year, month, day, hour, minute, second}.utcDate();
}

TEST(StampFileTest, WritesWholeSecondsInUtcWithoutLineEnd) {
    test::TempDir dir;
    // Three quarters past the second would round up to 31; the file must say 30.
    const auto moment = utc(2024, 6, 3, 14, 5, 30) + std::chrono::duration<double>(0.75);
    StampFile::write(dir / "last_sync.txt", moment);
    EXPECT_EQ(test::readFile(dir / "last_sync.txt"), "2024-06-03T14:05:30Z");
    EXPECT_EQ(StampFile::read(dir / "last_sync.txt"), utc(2024, 6, 3, 14, 5, 30));
}

TEST(StampFileTest, ReadsOnlyInternetDateTimes) {
    struct Case {
        const char* name;
        const char* content;
        std::optional<Instant> expected;
    };
    // The offset row is 16:05:30 at two hours ahead of UTC, so 14:05:30Z.
    const Case cases[] = {
        {"plain", "2024-06-03T14:05:30Z", utc(2024, 6, 3, 14, 5, 30)},
        {"spaces and a newline around it", "  2024-06-03T14:05:30Z \n", utc(2024, 6, 3, 14, 5, 30)},
        {"an offset", "2024-06-03T16:05:30+02:00", utc(2024, 6, 3, 14, 5, 30)},
        {"fractional seconds", "2024-06-03T14:05:30.250Z", std::nullopt},
        {"no zone", "2024-06-03T14:05:30", std::nullopt},
        {"a day that does not exist", "2023-02-29T00:00:00Z", std::nullopt},
        {"other text", "yesterday", std::nullopt},
        {"empty", "", std::nullopt},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / "stamp.txt", c.content);
        EXPECT_EQ(StampFile::read(dir / "stamp.txt"), c.expected);
    }
}

TEST(StampFileTest, MissingOrUnreadableFilesAndFailedWritesAreNoStamp) {
    test::TempDir dir;
    EXPECT_EQ(StampFile::read(dir / "missing.txt"), std::nullopt);
    std::filesystem::create_directory(dir / "folder.txt");
    // A folder exists at the path but cannot be read as text, and gives no stamp rather than an
    // exception.
    EXPECT_EQ(StampFile::read(dir / "folder.txt"), std::nullopt);
    // A write into a place that cannot hold a file neither throws nor leaves anything.
    test::writeFile(dir / "plain", "x");
    StampFile::write(dir / "plain" / "last_pass.txt", utc(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(StampFile::read(dir / "plain" / "last_pass.txt"), std::nullopt);
}

}  // namespace
}  // namespace zorvimate
