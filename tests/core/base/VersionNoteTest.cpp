/*
 * Checks the note shown after the program's version changes. The check compares the version stored
 * in the settings with the current one, returns a note when they differ, and stores the current
 * one. Tests seed the store, run the check, then compare the note, the stored value and whether
 * the file was written again.
 */
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TempDir.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/base/VersionNote.hpp"

namespace zorvimate {
namespace {

// Every save replaces the file, so a new inode means it was written again.
ino_t inodeOf(const std::filesystem::path& path) {
    // Gives 0 when the file does not exist, as before a first run.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(VersionNoteTest, NotesAnUpdateOnceAndRemembersTheVersion) {
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        std::string current;
        std::optional<std::string> note;
        bool rewritten;
    };
    // Blanks are trimmed for the comparison and the note, but the raw text decides about saving: a
    // trailing blank gives no note and still rewrites the file.
    const Case cases[] = {
        {"first run", std::nullopt, "1.4 (12)", std::nullopt, true},
        {"same version", "1.4 (12)", "1.4 (12)", std::nullopt, false},
        {"updated", "1.3 (9)", "1.4 (12)", "updated from v1.3 (9) - see Help, What's new", true},
        {"only a trailing blank differs", "1.4 (12) ", "1.4 (12)", std::nullopt, true},
        {"blanks trimmed in the note", "\t1.3 (9) ", "1.4 (12)", "updated from v1.3 (9) - see Help, What's new",
         true},
        {"stored empty", "", "1.4 (12)", std::nullopt, true},
        {"downgrade is noted too", "1.5 (14)", "1.4 (12)", "updated from v1.5 (14) - see Help, What's new", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        SettingsStore store(dir / "settings.json");
        if (c.stored) {
            ASSERT_TRUE(store.set("LastRunVersion", *c.stored));
        }
        // Keep a second link so the old inode cannot be reused by the new file.
        if (c.stored) std::filesystem::create_hard_link(dir / "settings.json", dir / "before.json");
        const ino_t before = inodeOf(dir / "settings.json");
        EXPECT_EQ(VersionNote::check(store, c.current), c.note);
        EXPECT_EQ(store.all().at("LastRunVersion"), c.current);
        // A first run has no earlier file to compare inodes with; the stored value checked above
        // shows that it was saved.
        if (c.stored) {
            EXPECT_EQ(inodeOf(dir / "settings.json") != before, c.rewritten);
        }
    }
}

// Without a readable stored version there is nothing to compare, and the attempt to remember the
// current one must not replace the file.
TEST(VersionNoteTest, UnreadableSettingsGiveNoNoteAndStayUntouched) {
    test::TempDir dir;
    test::writeFile(dir / "settings.json", "not json");
    SettingsStore store(dir / "settings.json");
    EXPECT_EQ(VersionNote::check(store, "1.4 (12)"), std::nullopt);
    EXPECT_EQ(test::readFile(dir / "settings.json"), "not json");
}

}  // namespace
}  // namespace zorvimate
