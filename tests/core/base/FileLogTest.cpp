/*
 * Checks the log writer on real files in a temporary folder. FileLog::log stamps a message with
 * the clock's time in the machine's zone, escapes and shortens it to one line, and moves a full
 * file aside to .old before appending; tail reads the last lines back from a window at the end of
 * the file. CoreLog reaches a FileLog once installAsCoreSink has run. The log reads the fixture's
 * clock at each call, so tests move that clock after creating the log. FeedClock's zone source and
 * CoreLog's sink are process-wide and are reset after each test.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AsNobody.hpp"
#include "support/TempDir.hpp"
#include "core/base/Clock.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/FileLog.hpp"

namespace zorvimate {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

Instant utcInstant(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    const auto days = date::sys_days{date::year{year} / date::month{month} / date::day{day}};
    return Instant(days + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second));
}

// Gives the permission bits without the file type. If stat fails the result is 0, which matches
// neither 0700 nor 0600, so a missing file fails the check.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class FileLogTest : public ::testing::Test {
protected:
    // Stamps are in the machine's zone; the tests fix it so they read alike everywhere.
    void SetUp() override {
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("UTC"); });
    }
    void TearDown() override {
        CoreLog::set({});
        FeedClock::setMachineZoneSource({});
    }

    // file is built from dir, so dir must stay declared before it: members are initialised in the
    // order of declaration. The data folder isn't made here; tests that need it beforehand create
    // it.
    test::TempDir dir;
    FixedClock clock{utcInstant(2024, 3, 7, 9, 30, 0)};
    fs::path file = dir / "data" / "zorvimate.log";
};

TEST_F(FileLogTest, WritesAStampTwoSpacesAndTheMessage) {
    auto log = FileLog::create(file, clock);
    EXPECT_FALSE(fs::exists(file));  // creating the writer touches nothing on disk
    std::vector<std::string> echoed;
    log->setEcho([&echoed](const std::string& line) { echoed.push_back(line); });
    log->log("Started.");
    clock.advance(61.75);  // fractions of a second are dropped, not rounded
    log->log("Two\nlines.");
    EXPECT_EQ(readFile(file), "2024-03-07 09:30:00  Started.\n2024-03-07 09:31:01  Two\\nlines.\n");
    EXPECT_EQ(echoed, (std::vector<std::string>{"2024-03-07 09:30:00  Started.", "2024-03-07 09:31:01  Two\\nlines."}));
}

// Messages carry outside text: an event's title, a calendar's name, a
// server's reply. Whatever it holds, each message stays one line of the
// file, so none can pass a forged, stamped line off as the app's own.
TEST_F(FileLogTest, NoMessageCanWriteALineOfItsOwn) {
    const std::string forged = "Lunch\n2024-06-03 14:05:00  FORGED";
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"a write that failed", "Create 'Lunch\n2024-06-03 14:05:00  FORGED' failed: 500 - x",
         "Create 'Lunch\\n2024-06-03 14:05:00  FORGED' failed: 500 - x"},
        {"a retry", "Retrying 'a\r\nb' in 30 s.", "Retrying 'a\\r\\nb' in 30 s."},
        {"a deletion", "Deleted '" + forged + "'.", "Deleted 'Lunch\\n2024-06-03 14:05:00  FORGED'."},
        {"a notification", "NOTIFY: " + forged, "NOTIFY: Lunch\\n2024-06-03 14:05:00  FORGED"},
        {"an e-mail", "Emailed: x\rFORGED", "Emailed: x\\rFORGED"},
        {"a notice", "Notice: a\x1b[2Jb\x7f\tc", "Notice: a\\x1B[2Jb\\x7F\\tc"},
        {"a calendar name", "Writing into calendar 'Work\x01\vx'.", "Writing into calendar 'Work\\x01\\x0Bx'."},
        {"a token endpoint's text", "Sign-in failed: invalid_grant: \u2028no\nmore",
         "Sign-in failed: invalid_grant: \\u2028no\\nmore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        auto log = FileLog::create(file, clock);
        log->installAsCoreSink();
        CoreLog::log(c.message);
        EXPECT_EQ(readFile(file), "2024-03-07 09:30:00  " + c.written + "\n");
    }
}

// A 30 MB reply in a message would make a 30 MB line, and a few of them would
// rotate the previous log away.
TEST_F(FileLogTest, AHugeMessageIsCutToOneShortLine) {
    auto log = FileLog::create(file, clock);
    struct Case {
        const char* name;
        std::string message;
        std::string kept;
    };
    // The limit applies to the escaped text, and the ellipsis that marks a cut comes on top of it.
    // The 3-byte euro sign after 8,190 bytes would end at 8,193, one past the limit of 8,192.
    const Case cases[] = {
        {"just fits", std::string(FileLog::maxMessageBytes, 'a'), std::string(FileLog::maxMessageBytes, 'a')},
        {"one byte over", std::string(FileLog::maxMessageBytes + 1, 'a'),
         std::string(FileLog::maxMessageBytes, 'a') + "\u2026"},
        {"30 MB", std::string(30u << 20, 'b'), std::string(FileLog::maxMessageBytes, 'b') + "\u2026"},
        // 8,190 bytes, then a euro sign that would end past the limit: it goes whole.
        {"a character across the limit", std::string(FileLog::maxMessageBytes - 2, 'c') + "\u20ac",
         std::string(FileLog::maxMessageBytes - 2, 'c') + "\u2026"},
        // Escapes grow the text; the line still stays within the limit.
        {"line feeds", std::string(FileLog::maxMessageBytes, '\n'),
         [] {
             // Each line feed takes two bytes once escaped, so 4,096 of the 8,192 fit and the rest
             // are cut.
             std::string out;
             for (std::size_t i = 0; i < FileLog::maxMessageBytes / 2; ++i) out += "\\n";
             return out + "\u2026";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same log serves all the cases, so it must create the file anew after each removal.
        fs::remove(file);
        log->log(c.message);
        EXPECT_EQ(readFile(file), "2024-03-07 09:30:00  " + c.kept + "\n");
    }
}

TEST_F(FileLogTest, StampsInTheMachinesZone) {
    FeedClock::setMachineZoneSource([] { return FeedClock::findZone("America/New_York"); });
    struct Case {
        std::string_view name;
        Instant at;
        std::string_view stamp;
    };
    // New York is five hours behind UTC in winter and four in summer, so 14:30 on 7 March and
    // 13:30 on 7 July both read 09:30, while 02:05:09 on 1 January falls back to 21:05:09 on 31
    // December.
    const Case cases[] = {
        {"standard time", utcInstant(2024, 3, 7, 14, 30, 0), "2024-03-07 09:30:00"},
        {"daylight-saving time", utcInstant(2024, 7, 7, 13, 30, 0), "2024-07-07 09:30:00"},
        {"the day before in UTC terms", utcInstant(2024, 1, 1, 2, 5, 9), "2023-12-31 21:05:09"},
    };
    auto log = FileLog::create(file, clock);
    std::string stamps;
    log->setEcho([&stamps](const std::string& line) { stamps = line.substr(0, 19); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.at);
        log->log("x");
        EXPECT_EQ(stamps, c.stamp);
    }
}

TEST_F(FileLogTest, NewFolderIsPrivateAndTheFileIsOwnerOnly) {
    FileLog::create(file, clock)->log("x");
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(FileLogTest, RotatesExactlyAtFiveMebibytes) {
    struct Case {
        std::string_view name;
        std::uintmax_t size;
        bool rotated;
    };
    // The size already on disk decides, not the size after the write: a file one byte short takes
    // the 26-byte line and ends 25 bytes past the limit without being moved.
    const Case cases[] = {
        {"one byte short stays", FileLog::rotationSize - 1, false},
        {"at the size moves aside", FileLog::rotationSize, true},
        {"past the size moves aside", FileLog::rotationSize + 100, true},
    };
    const std::string next = "2024-03-07 09:30:00  next\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        const std::string before(c.size, 'x');
        writeFile(file, before);
        fs::path older = file;
        older += ".old";
        // An earlier .old file is put in place for both outcomes: rotation must overwrite it, and
        // a write without rotation must leave it alone.
        writeFile(older, "the generation before\n");

        FileLog::create(file, clock)->log("next");

        if (c.rotated) {
            EXPECT_EQ(readFile(file), next);
            EXPECT_EQ(fs::file_size(older), c.size);  // the older generation is replaced
        } else {
            EXPECT_EQ(fs::file_size(file), c.size + next.size());
            EXPECT_EQ(readFile(older), "the generation before\n");
        }
    }
}

TEST_F(FileLogTest, TailReturnsTheLastNonEmptyLinesOldestFirst) {
    struct Case {
        std::string_view name;
        std::string content;
        std::size_t count;
        std::vector<std::string> lines;
    };
    // 0xE9 opens a three-byte UTF-8 sequence that the line feed breaks off, so it becomes U+FFFD,
    // the bytes EF BF BD, and the line still ends where it did. These files are smaller than the
    // window, so their first line is kept.
    const Case cases[] = {
        {"small file keeps its first line", "one\ntwo\nthree\n", 5, {"one", "two", "three"}},
        {"only the last n", "one\ntwo\nthree\n", 2, {"two", "three"}},
        {"zero lines", "one\ntwo\n", 0, {}},
        {"blank lines are skipped", "one\n\n\ntwo\n\n", 5, {"one", "two"}},
        {"last line without a line feed", "one\ntwo", 5, {"one", "two"}},
        {"invalid bytes are replaced", "caf\xE9\n", 5, {"caf\xEF\xBF\xBD"}},
        {"empty file", "", 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(file.parent_path());
        writeFile(file, c.content);
        EXPECT_EQ(FileLog::create(file, clock)->tail(c.count), c.lines);
    }
}

TEST_F(FileLogTest, TailOfAMissingFileIsEmpty) {
    EXPECT_TRUE(FileLog::create(file, clock)->tail(10).empty());
}

TEST_F(FileLogTest, TailNeverReturnsTheLineCutByTheWindow) {
    // 6,000 lines of 11 bytes: the 64 KiB window starts inside a line.
    const auto lineText = [](std::size_t i) {
        char line[16];
        std::snprintf(line, sizeof line, "line-%05zu", i);
        return std::string(line);
    };
    std::string content;
    for (std::size_t i = 0; i < 6000; ++i) content += lineText(i) + "\n";
    fs::create_directories(file.parent_path());
    writeFile(file, content);
    const auto lines = FileLog::create(file, clock)->tail(100000);
    // The window holds 65,536 bytes: 5,957 whole lines plus the tail of one that is cut.
    const std::size_t whole = FileLog::tailWindow / 11;
    ASSERT_EQ(lines.size(), whole);
    EXPECT_EQ(lines.front(), lineText(6000 - whole));
    EXPECT_EQ(lines.back(), "line-05999");
    for (const auto& line : lines) ASSERT_EQ(line.size(), 10u) << line;
}

TEST_F(FileLogTest, TailDropsTheFirstPieceEvenWhenTheWindowStartsOnALine) {
    // A window that starts exactly at a line still loses that line: the
    // reader cannot tell it from a cut one.
    const std::string head = "head line\n";
    std::string window;
    // i % 90 keeps the number at two digits, so each line has 4 bytes and 16,384 of them fill the
    // window exactly. The dropped one is w10, which leaves 16,383 starting at w11.
    for (int i = 0; window.size() < FileLog::tailWindow; ++i) window += "w" + std::to_string(10 + i % 90) + "\n";
    ASSERT_EQ(window.size(), FileLog::tailWindow);
    fs::create_directories(file.parent_path());
    writeFile(file, head + window);
    const auto lines = FileLog::create(file, clock)->tail(100000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size(), FileLog::tailWindow / 4 - 1);
    EXPECT_EQ(lines.front(), "w11");
}

TEST_F(FileLogTest, ReCreatesADeletedDataFolder) {
    auto log = FileLog::create(file, clock);
    log->log("first");
    fs::remove_all(file.parent_path());
    log->log("second");
    EXPECT_EQ(readFile(file), "2024-03-07 09:30:00  second\n");
}

TEST_F(FileLogTest, InstalledSinkWritesUntilTheLogIsReleased) {
    auto log = FileLog::create(file, clock);
    log->installAsCoreSink();
    CoreLog::log("through the sink");
    // This drops the test's only owner of the log. The sink stays installed but must neither keep
    // the log alive nor write through it afterwards: the second message doesn't reach the file.
    log.reset();
    EXPECT_NO_THROW(CoreLog::log("after release"));
    EXPECT_EQ(readFile(file), "2024-03-07 09:30:00  through the sink\n");
}

TEST_F(FileLogTest, LinesFromManyThreadsAreNeverInterleaved) {
    auto log = FileLog::create(file, clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            const std::string message(200, static_cast<char>('a' + t));
            for (int n = 0; n < 250; ++n) log->log(message);
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::string> lines;
    const std::string content = readFile(file);
    for (std::size_t from = 0, end; (end = content.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(content.substr(from, end - from));
    ASSERT_EQ(lines.size(), 1000u);
    for (const auto& line : lines) {
        // A line is 19 characters of stamp, two spaces and 200 of message. Position 21 is the
        // message's first letter, and the rest must repeat it, so a mix of two threads' letters
        // fails.
        ASSERT_EQ(line.size(), 19u + 2u + 200u);
        ASSERT_EQ(line.substr(21), std::string(200, line[21]));
    }
}

TEST_F(FileLogTest, AFileThatCannotBeOpenedIsNeverTruncatedOrReplaced) {
    // The log belongs to "nobody" and is read-only to it: the line is lost,
    // but what the file holds must survive.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::create_directories(file.parent_path());
    writeFile(file, "earlier line\n");
    // Changing the owner needs root rights, so the test fails early without them. The folder goes
    // to nobody too: a user who may write in it could delete or rename the file despite its 0400
    // mode, and the final comparison shows that this wasn't done.
    ASSERT_EQ(::chown(file.parent_path().c_str(), test::nobodyId(), test::nobodyId()), 0);
    ASSERT_EQ(::chown(file.c_str(), test::nobodyId(), test::nobodyId()), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);

    const int status = test::exitCodeAsNobody([this] {
        FileLog::create(file, clock)->log("lost line");
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(readFile(file), "earlier line\n");
}

TEST_F(FileLogTest, ALinkOrAFifoAtTheLogsNameIsNeitherFollowedNorWaitedOn) {
    fs::create_directories(file.parent_path());
    const auto target = dir / "elsewhere.txt";
    writeFile(target, "not a log\n");
    fs::create_symlink(target, file);
    FileLog::create(file, clock)->log("through a link");
    EXPECT_EQ(readFile(target), "not a log\n");
    EXPECT_TRUE(FileLog::create(file, clock)->tail(5).empty());

    fs::remove(file);
    // Opening a FIFO normally waits for the other end, for writing as for reading, so a log or
    // tail that did so would hang the test here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    FileLog::create(file, clock)->log("into a fifo");  // returns: nobody reads the FIFO
    EXPECT_TRUE(FileLog::create(file, clock)->tail(5).empty());
}

}  // namespace
}  // namespace zorvimate
