/*
 * Checks where a product's data folder lies, what the files in it are called and how the folder is
 * made. The first tests set environment variables and compare paths, which touches no disk. The
 * later ones call ensure() inside a temporary folder and look at the modes, links and error codes
 * that result. Environment and umask belong to the whole process, so the tests that change them do
 * so for a limited stretch.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/AppPaths.hpp"
#include "core/base/PrivateFolder.hpp"
#include "core/base/Errors.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for one scope and restores it.
TEST(AppPathsTest, DefaultRootFollowsTheEnvironment) {
    // A relative override is expected below the folder the test happens to run in, so that folder
    // is asked for and not written down.
    const fs::path cwd = fs::current_path();
    struct Case {
        std::string_view name;
        std::string_view product;
        std::optional<std::string> home;      // $<PRODUCT>_HOME
        std::optional<std::string> xdgData;   // $XDG_DATA_HOME
        fs::path root;
    };
    // The cases follow the order of choice: a non-empty override wins and is taken as the root
    // itself, then an absolute XDG folder with the product's name added, then .local/share under
    // the home folder. An empty override or a relative XDG path counts as not set.
    const Case cases[] = {
        {"absolute override", "Zorvimate", "/srv/zv", "/xdg", "/srv/zv"},
        {"override not existing yet", "Zorvimate", "/no/such/place", std::nullopt, "/no/such/place"},
        {"relative override against the working folder", "Zorvimate", "rel/data", "/xdg", cwd / "rel/data"},
        {"empty override ignored", "Zorvimate", "", "/xdg", "/xdg/Zorvimate"},
        {"variable named after the product", "Lumbrix", std::nullopt, "/xdg", "/xdg/Lumbrix"},
        {"no XDG folder: under the home folder", "Zorvimate", std::nullopt, std::nullopt,
         "/home/tester/.local/share/Zorvimate"},
        {"relative XDG folder ignored", "Zorvimate", std::nullopt, "relative", "/home/tester/.local/share/Zorvimate"},
    };
    // A fixed home keeps the fallback paths the same whoever runs the test.
    const test::ScopedEnvironment home("HOME", "/home/tester");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string variable = c.product == "Lumbrix" ? "LUMBRIX_HOME" : "ZORVIMATE_HOME";
        const test::ScopedEnvironment override(variable.c_str(), c.home);
        // The other product's variable holds a wrong path in each case, so a lookup that reads the
        // wrong name gives /wrong and fails the comparison.
        const test::ScopedEnvironment other(c.product == "Lumbrix" ? "ZORVIMATE_HOME" : "LUMBRIX_HOME", "/wrong");
        const test::ScopedEnvironment xdg("XDG_DATA_HOME", c.xdgData);
        EXPECT_EQ(AppPaths::defaultRoot(c.product), c.root);
    }
}

TEST(AppPathsTest, AProductsStandardFolderAndLogAreNamedAfterIt) {
    const test::ScopedEnvironment xdg("XDG_DATA_HOME", "/xdg");
    // Unset here, so a value from the caller's own environment cannot win over the XDG folder.
    const test::ScopedEnvironment general("ZORVIMATE_HOME", std::nullopt);
    const test::ScopedEnvironment crew("LUMBRIX_HOME", "/srv/crew");
    EXPECT_EQ(AppPaths::standard("Zorvimate").root(), "/xdg/Zorvimate");
    // The folder keeps the product's capital letter, but the log's name is in lower case.
    EXPECT_EQ(AppPaths::standard("Zorvimate").logFile().filename(), "zorvimate.log");
    EXPECT_EQ(AppPaths::standard("Lumbrix").productName(), "Lumbrix");
    // The override replaces the whole standard folder: the log lies directly in /srv/crew, with no
    // Lumbrix folder between.
    EXPECT_EQ(AppPaths::standard("Lumbrix").logFile(), "/srv/crew/lumbrix.log");
}

TEST(AppPathsTest, NamesEveryFileInTheDataFolder) {
    const AppPaths paths("/data", "Zorvimate");
    struct Case {
        fs::path actual;
        std::string_view name;
    };
    // Only the exact account name "google" has a health file of its own; the other names tried
    // share health.json. The last-sync, toast and emailed files put the name they are given into
    // the file name instead.
    const Case cases[] = {
        {paths.settingsFile(), "settings.json"},
        {paths.logFile(), "zorvimate.log"},
        {AppPaths("/data", "Lumbrix").logFile(), "lumbrix.log"},
        {paths.syncStateFile(), "sync_state.json"},
        {paths.feedSeenFile(), "feed_seen.txt"},
        {paths.feedNotifiedFile(), "feed_notified.json"},
        {paths.feedEmailedFile("outlook"), "feed_emailed_outlook.json"},
        {paths.healthFile(), "health.json"},
        {paths.googleHealthFile(), "google_health.json"},
        {paths.healthFile("google"), "google_health.json"},
        {paths.healthFile("outlook"), "health.json"},
        {paths.healthFile("Google"), "health.json"},  // the match is exact
        {paths.blockedUntilFile(), "blocked_until.txt"},
        {paths.quietUntilFile(), "quiet_until.txt"},
        {paths.updateEmailedFile(), "update_emailed.txt"},
        {paths.lastSyncFile(), "last_sync.txt"},
        {paths.lastPassFile(), "last_pass.txt"},
        {paths.lastSyncFile("google"), "last_sync_google.txt"},
        {paths.authToastFile(), "auth_toast.txt"},
        {paths.signinToastFile("outlook"), "signin_toast_outlook.txt"},
        {paths.archiveFile(), "archive.ics"},
        {paths.snapshotsFolder(), "snapshots"},
        {paths.tmpFolder(), "tmp"},
        {paths.siteManifestFile(), "site_manifest.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the full path also proves that the file lies directly in the root and not in a
        // folder below it.
        EXPECT_EQ(c.actual, fs::path("/data") / c.name);
    }
}

TEST(AppPathsTest, EnsureCreatesAPrivateFolderWithItsParents) {
    test::TempDir dir;
    const AppPaths paths(dir / "one" / "two", "Zorvimate");
    paths.ensure();
    paths.ensure();  // an existing folder is fine
    struct stat info {};
    ASSERT_EQ(::stat(paths.root().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The parent "one" is missing at first, so ensure() has to create two levels. The exact
    // comparison fails on any group or other permission, and also if the owner lacks one.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(AppPathsTest, EveryNewFolderIsPrivateWhateverTheUmask) {
    test::TempDir dir;
    // The umask is the process's: restored before anything else runs.
    for (const mode_t mask : {mode_t{000}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        // The kernel takes the umask's bits away from a new folder's mode: 0700 under 0277 would
        // leave 0500, which the owner cannot write in. A mode passed to mkdir alone is therefore
        // not enough for the last mask.
        const mode_t before = ::umask(mask);
        // The number is written in decimal, so the masks give the folders mask0, mask18 and
        // mask191. Separate names make each round create its folders anew.
        const AppPaths paths(dir / ("mask" + std::to_string(mask)) / "data", "Zorvimate");
        paths.ensure();
        createPrivateFolder(paths.tmpFolder());
        ::umask(before);
        // The parent is in the list because ensure() had to create it too, and it must be as
        // private as the root.
        for (const auto& folder : {paths.root().parent_path(), paths.root(), paths.tmpFolder()}) {
            struct stat info {};
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
            // The wider mask 07777 takes in the set-id and sticky bits, so a stray one fails the
            // test as well.
            EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
        }
    }
}

TEST(AppPathsTest, AFolderThatIsALinkIsNeverFollowed) {
    test::TempDir dir;
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "data");
    // The target of this link does not exist. Creating folders through it would bring "nowhere"
    // into being, which is checked after the loop.
    fs::create_directory_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"data", "dangling"}) {
        SCOPED_TRACE(name);
        try {
            AppPaths(dir / name, "Zorvimate").ensure();
            // ADD_FAILURE records the failure and goes on, so the second link is still tried; FAIL
            // would leave the test here.
            ADD_FAILURE() << "a link was taken for the data folder";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), ELOOP);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // A link further up is the person's own (a home on another disk) and is fine.
    AppPaths(dir / "data" / "inside", "Zorvimate").ensure();
    // Only the last part of the path may not be a link. Here "data" is a parent, so the new folder
    // appears in the place it points to.
    EXPECT_TRUE(fs::is_directory(dir / "elsewhere" / "inside"));
}

TEST(AppPathsTest, EnsureReportsTheFileSystemsError) {
    test::TempDir dir;
    test::writeFile(dir / "plain", "a file, not a folder");
    try {
        AppPaths(dir / "plain" / "data", "Zorvimate").ensure();
        FAIL() << "ensure should fail";
    } catch (const FileError& error) {
        // A regular file stands where a parent folder is needed, and the system's own error number
        // has to reach the caller unchanged.
        EXPECT_EQ(error.code(), ENOTDIR);
    }
}

}  // namespace
}  // namespace zorvimate
