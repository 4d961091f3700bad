/*
 * Checks that a file is replaced as a whole or not at all, that reads stop at a limit, and that
 * temporary files left by a crash are removed later. A write goes to a hidden temporary file in
 * the target's folder, is flushed, and is then renamed over the target. The tests break that path
 * at each stage: in a folder that refuses new files, in the flush and at the rename. Two
 * process-wide switches steer the replaced fsync, so a test that arms one must keep it from
 * reaching the next.
 */
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/AtomicFile.hpp"
#include "support/AsNobody.hpp"
#include "support/TempDir.hpp"

namespace {
// When not zero, fsync fails with this error number. No file system here can
// be made to fail a flush on cue, so the test binary stands in for the C
// library's fsync; unarmed, it passes straight through to the kernel.
std::atomic<int> failFsyncWith{0};
// When set, the process ends in fsync, as a writer that crashes there.
std::atomic<bool> endInFsync{false};
}  // namespace

// It needs C linkage and the library's exact signature, so that calls to fsync in this binary bind
// to it.
extern "C" int fsync(int fd) {
    // _exit runs no destructors or exit handlers, so the writer gets no chance to remove its
    // temporary file, just as in a crash.
    if (endInFsync.load()) ::_exit(0);
    if (const int error = failFsyncWith.load()) {
        errno = error;
        return -1;
    }
    // The raw system call is needed because calling fsync by name here would call this function
    // again without end.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace zorvimate {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A path that cannot be examined gives 0, which never equals the modes the tests expect. lstat
// reports on a link itself, not on its target.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Goes by the leading dot and the ending alone, so it finds leftovers whatever the writer puts
// between them.
std::vector<std::string> temporaryFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

class AtomicFileTest : public ::testing::Test {
protected:
    // Disarms the failing flush even when a test leaves early through a failed assertion;
    // otherwise later writes would fail too.
    void TearDown() override { failFsyncWith = 0; }
    test::TempDir dir;
};

TEST_F(AtomicFileTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    struct Case {
        std::string_view name;
        std::string_view target;
        std::optional<std::string> before;
        std::string bytes;
    };
    // The second case goes from long to short content, so that overwriting in place without
    // cutting the file would leave old bytes behind. The binary case gives its length as 4,
    // because a plain literal would end at the zero byte.
    const Case cases[] = {
        {"new file", "settings.json", std::nullopt, "{}\n"},
        {"existing file replaced", "state.json", "old and longer content", "new"},
        {"zero bytes empty the file", "empty.txt", "something", ""},
        {"missing folders are created", "a/b/c/deep.txt", std::nullopt, "deep"},
        {"binary bytes kept as they are", "raw.bin", std::nullopt, std::string("\0\xff\r\n", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / c.target;
        // Only cases with earlier content create the file first. The deep case must leave its
        // folders missing, so that the write itself creates them.
        if (c.before) writeFile(target, *c.before);
        AtomicFile::write(c.bytes, target);
        EXPECT_EQ(readFile(target), c.bytes);
        EXPECT_EQ(modeOf(target), 0600u);
        EXPECT_TRUE(temporaryFilesIn(target.parent_path()).empty());
    }
    // Both ends of the new chain are checked, since a parent made with default permissions would
    // be open to others.
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
}

TEST_F(AtomicFileTest, WriteTextWritesTheUtf8Bytes) {
    AtomicFile::writeText("caf\xC3\xA9", dir / "t.txt");
    EXPECT_EQ(readFile(dir / "t.txt"), "caf\xC3\xA9");
}

TEST_F(AtomicFileTest, ATargetThatIsAFolderFailsAtTheRename) {
    const fs::path target = dir / "taken";
    fs::create_directory(target);
    // The file inside shows afterwards that the failed write neither emptied nor removed the
    // folder in its way.
    writeFile(target / "inside", "kept");
    try {
        AtomicFile::write("bytes", target);
        FAIL() << "the write should fail";
    } catch (const FileError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Could not move the new file into place: ")) << error.what();
        // The rename is refused because a file cannot replace a folder. By then the temporary file
        // is complete, so the writer has to remove it on this path as well.
        EXPECT_EQ(error.code(), EISDIR);
    }
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(readFile(target / "inside"), "kept");
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST_F(AtomicFileTest, AFailedFlushIsAnErrorAndLeavesTheTargetUntouched) {
    const fs::path target = dir / "state.json";
    writeFile(target, "old");
    // The flush comes before the rename, so failing it must stop the write while the old content
    // is still in place.
    failFsyncWith = EIO;
    try {
        AtomicFile::write("new", target);
        FAIL() << "the write should fail";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), EIO);
    }
    failFsyncWith = 0;
    EXPECT_EQ(readFile(target), "old");
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST_F(AtomicFileTest, AFolderThatIsNotWritableFailsAndTheTargetStays) {
    // Root ignores modes, so the write runs as "nobody" in a child.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Mode 0711 lets other users pass through the folder but not create files in it, which is what
    // the temporary file needs. The outer folder gets the same mode so that "nobody" can reach
    // this one at all.
    const fs::path folder = dir / "locked";
    fs::create_directory(folder);
    const fs::path target = folder / "state.json";
    writeFile(target, "old");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // A failed expectation in the child would not show up in the parent's test result, so the
    // outcome travels as an exit code: 0 for the expected EACCES, 1 for a write that succeeded and
    // 2 for some other error.
    const int status = test::exitCodeAsNobody([&target] {
        try {
            AtomicFile::write("new", target);
            return 1;  // it should not have succeeded
        } catch (const FileError& error) {
            return error.code() == EACCES ? 0 : 2;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_TRUE(temporaryFilesIn(folder).empty());
}

TEST_F(AtomicFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    const fs::path elsewhere = dir / "elsewhere.txt";
    writeFile(elsewhere, "must not change");
    const fs::path target = dir / "state.json";
    fs::create_symlink(elsewhere, target);
    AtomicFile::write("new", target);
    // A rename replaces the directory entry, so the link goes away and the file it pointed to is
    // not opened.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(readFile(elsewhere), "must not change");
}

TEST_F(AtomicFileTest, ConcurrentWritersEachLeaveAWholeFile) {
    const fs::path target = dir / "shared.json";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 4; ++w) {
        // The number w is captured by value because the loop variable changes while the thread
        // runs; the rest is shared by reference and outlives the join below.
        writers.emplace_back([&, w] {
            // Each writer uses a single letter, 'a' to 'd', so a mix of two writers' bytes can be
            // told from a whole file.
            const std::string content(10'000, static_cast<char>('a' + w));
            for (int n = 0; n < 20; ++n) {
                try {
                    AtomicFile::write(content, target);
                } catch (const FileError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, 0);
    const std::string content = readFile(target);
    ASSERT_EQ(content.size(), 10'000u);
    // Which writer came last is open, so the first byte names it and the rest must match. The size
    // is asserted first, because content[0] of an empty string would tell nothing.
    EXPECT_EQ(content, std::string(10'000, content[0]));
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

}  // namespace
}  // namespace zorvimate

namespace zorvimate {
namespace {

TEST(AtomicFileReadTest, ReadsRegularFilesAndRefusesWhatWouldHangOrNeverEnd) {
    test::TempDir dir;
    test::writeFile(dir / "state.json", "{}\n");
    // Mode 0600 lets the reader open it, so a refusal is due to the kind of file and not to its
    // permissions.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(AtomicFile::read(dir / "state.json", 1024), "{}\n");
    EXPECT_EQ(AtomicFile::read(dir / "missing.json", 1024), std::nullopt);
    // This path fails with ENOTDIR rather than ENOENT, and both count as "there is no such file".
    EXPECT_EQ(AtomicFile::read(dir / "state.json" / "below", 1024), std::nullopt);  // a file where a folder should be
    // A FIFO nobody writes to would block the open and the read for ever.
    for (const char* name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        try {
            (void)AtomicFile::read(dir / name, 1024);
            ADD_FAILURE() << "read a file that is not regular";
        } catch (const FileError& error) {
            // The message has to name the path, or a log line about it would not say which file
            // was refused.
            EXPECT_NE(std::string(error.what()).find(dir.path().string()), std::string::npos);
        }
    }
    EXPECT_THROW((void)AtomicFile::read("/dev/zero", 1024), FileError);  // would read without end
}

// A damaged or planted state file (a 12 GB sparse one costs no disk) is
// refused at its limit: nothing past it is read, and the file stays.
TEST(AtomicFileReadTest, NeverReadsPastTheLimit) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool fits;
    };
    const Case cases[] = {
        {"exactly the limit", 4096, true},
        {"one byte more", 4097, false},
        {"a 12 GB sparse file", 12ull << 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        test::writeFile(file, "");
        // resize_file extends the empty file without writing data, so even the 12 GB case takes
        // almost no disk space.
        std::filesystem::resize_file(file, c.size);
        try {
            const auto bytes = AtomicFile::read(file, 4096);
            EXPECT_TRUE(c.fits);
            // A missing value counts as size 0 here and fails the comparison, since the one case
            // that fits has 4096 bytes.
            EXPECT_EQ(bytes.value_or("").size(), c.size);
        } catch (const FileError& error) {
            EXPECT_FALSE(c.fits);
            EXPECT_EQ(error.code(), EFBIG);
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
        }
        EXPECT_EQ(std::filesystem::file_size(file), c.size);
    }
}

TEST(AtomicFileSweepTest, TemporaryFilesACrashLeftAreSweptByTheNextWrite) {
    test::TempDir dir;
    // The sweep looks for a dot, a target name, an identifier of this form and the ending. The
    // file .notes.tmp has no identifier and must stay, however old it is.
    const auto stale = dir / ".state.json.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp";
    const auto fresh = dir / ".state.json.7C9E6679-7425-40DE-944B-E07FC1F90AE7.tmp";
    const auto notOurs = dir / ".notes.tmp";
    for (const auto& path : {stale, fresh, notOurs}) test::writeFile(path, "left over");
    // An hour old: a writer that crashed. The fresh one may belong to a
    // writer at work right now and must stay.
    const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    // utimensat sets access and modification time back by 3600 seconds, so the test need not wait
    // for the file to become stale.
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), anHourAgo, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, notOurs.c_str(), anHourAgo, 0), 0);

    // The write goes to other.json while the leftovers belong to state.json: the sweep covers the
    // folder, not just the name being written.
    AtomicFile::write("new", dir / "other.json");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    EXPECT_EQ(test::readFile(dir / "other.json"), "new");
}

// What a crash leaves is what the sweep takes: the temporary file here is
// named by the writer itself, ended in the middle of its write, so a change
// to how either side spells the name fails this test.
TEST(AtomicFileSweepTest, TheFileAWriterLeftAtACrashIsSweptOnceItIsStale) {
    test::TempDir dir;
    const auto notOurs = dir / ".notes.tmp";
    test::writeFile(notOurs, "kept");
    const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, notOurs.c_str(), anHourAgo, 0), 0);

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Set after the fork, the switch changes only the child's copy of the memory, and the
        // parent's own writes below flush as usual.
        endInFsync = true;
        try {
            AtomicFile::write("half", dir / "state.json");
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // The child ends with 0 only inside fsync. A write that returns or throws reaches _exit(1)
    // instead and fails here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer did not end in its flush";
    std::vector<fs::path> left;
    for (const auto& name : temporaryFilesIn(dir.path())) {
        if (name != notOurs.filename()) left.push_back(dir / name);
    }
    ASSERT_EQ(left.size(), 1u) << "the crash left the writer's temporary file";
    // The flush was never finished, so the rename must not have happened and the target must not
    // exist.
    EXPECT_FALSE(fs::exists(dir / "state.json"));

    // Fresh, it may be a writer's at work, and stays.
    AtomicFile::write("new", dir / "other.json");
    EXPECT_TRUE(fs::exists(left.front()));
    // Between the two writes only the age of the file changes, so age alone decides that it is now
    // removed.
    ASSERT_EQ(::utimensat(AT_FDCWD, left.front().c_str(), anHourAgo, 0), 0);
    AtomicFile::write("newer", dir / "other.json");
    EXPECT_FALSE(fs::exists(left.front())) << left.front() << " was left after a crash and never swept";
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_EQ(readFile(dir / "other.json"), "newer");
}

}  // namespace
}  // namespace zorvimate
