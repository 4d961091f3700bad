/*
 * Checks the reader behind the log window, which keeps the last 600 lines of a file and reports on
 * each reload whether the text changed. The tests write a file, reload and compare the text with
 * literal lines or with the tail computed directly from the same content. A reload that finds
 * nothing usable returns false and leaves the earlier text in place.
 */
#include "app/windows/LogTail.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

// Feeds go between the lines, so 600 lines hold 599 of them. With trailingFeed the text ends in
// one more, which adds an empty last line.
std::string numberedLines(int count, bool trailingFeed) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) text += "\n";
        text += "line " + std::to_string(i);
    }
    if (trailingFeed) text += "\n";
    return text;
}

class LogTailTest : public ::testing::Test {
protected:
    void write(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the content is written
        // before the change time is set. In the other order, the write would replace that time
        // again.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
        // Two writes within one clock tick can share a change time; the size
        // usually differs, but make the change visible whatever the tick.
        bump_ += std::chrono::seconds(1);
        std::filesystem::last_write_time(path_, std::filesystem::file_time_type::clock::now() + bump_);
    }
    test::TempDir dir_;
    // Built from dir_, so it has to be declared after it. No file exists here until a test first
    // writes one.
    std::filesystem::path path_ = dir_.path() / "zorvimate.log";
    std::chrono::seconds bump_{0};
};

TEST_F(LogTailTest, KeepsTheLast600LinesAndSaysWhenThereAreMore) {
    struct Case {
        const char* name;
        int lines;
        bool trailingFeed;
        bool note;
        std::string firstShown;
    };
    const Case cases[] = {
        {"exactly 600", 600, false, false, "line 1"},
        {"601", 601, false, true, "line 2"},
        // The trailing empty line counts among the 600.
        {"600 and a final feed", 600, true, true, "line 2"},
        {"599 and a final feed", 599, true, false, "line 1"},
        {"one", 1, false, false, "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(numberedLines(c.lines, c.trailingFeed));
        LogTail tail(path_);
        EXPECT_TRUE(tail.reload());
        const std::string& text = tail.text();
        const std::string note = std::string(LogTail::earlierNote) + "\n";
        EXPECT_EQ(text.starts_with(note), c.note);
        const std::string body = c.note ? text.substr(note.size()) : text;
        EXPECT_EQ(body.substr(0, body.find('\n')), c.firstShown);
        // One more than the number of feeds is the number of lines. For 599 lines and a feed that
        // is 600, and for 601 lines the limit holds it at 600.
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n') + 1, std::min(c.lines + (c.trailingFeed ? 1 : 0), 600));
        EXPECT_EQ(text, LogTail::tailOf(numberedLines(c.lines, c.trailingFeed)));
    }
}

TEST_F(LogTailTest, MissingEmptyBrokenAndDeletedFilesKeepWhatIsShown) {
    LogTail tail(path_);
    EXPECT_FALSE(tail.reload());  // missing
    EXPECT_EQ(tail.text(), "");   // "Copy all" copies nothing, not the placeholder
    EXPECT_EQ(tail.shown(), "Nothing logged yet.");

    write("");
    EXPECT_FALSE(tail.reload());
    EXPECT_EQ(tail.shown(), "Nothing logged yet.");

    write("first\nsecond\n");
    EXPECT_TRUE(tail.reload());
    EXPECT_EQ(tail.text(), "first\nsecond\n");
    EXPECT_FALSE(tail.reload());  // nothing new

    write("first\nsecond\n\xff\xfe broken\n");
    // The bytes 0xff and 0xfe never occur in UTF-8, so the whole read is refused, including the
    // two good lines before them.
    EXPECT_FALSE(tail.reload());
    EXPECT_EQ(tail.text(), "first\nsecond\n");

    std::filesystem::remove(path_);
    EXPECT_FALSE(tail.reload());
    EXPECT_EQ(tail.text(), "first\nsecond\n");

    // A file created anew after a deletion is picked up again, and its text replaces the old one
    // entirely.
    write("again\n");
    EXPECT_TRUE(tail.reload());
    EXPECT_EQ(tail.text(), "again\n");
}

TEST_F(LogTailTest, AGrowingFileIsFollowed) {
    LogTail tail(path_);
    write(numberedLines(700, true));
    ASSERT_TRUE(tail.reload());
    write(numberedLines(701, true));
    ASSERT_TRUE(tail.reload());
    EXPECT_TRUE(tail.text().ends_with("line 700\nline 701\n"));
    EXPECT_EQ(tail.text(), LogTail::tailOf(numberedLines(701, true)));
}

TEST_F(LogTailTest, ReadsOnlyTheEndOfAFileWithoutLineFeeds) {
    // One long run with no line feed, then a few lines: the read stops at its
    // limit and starts at the first whole line it has.
    std::string text(LogTail::maxTailBytes + 100, 'x');
    text += "\nlast one\nand this";
    write(text);
    LogTail tail(path_);
    ASSERT_TRUE(tail.reload());
    // Only two lines remain, far fewer than 600, yet the note is shown because the long run before
    // them was cut off.
    EXPECT_EQ(tail.text(), std::string(LogTail::earlierNote) + "\nlast one\nand this");
}

}  // namespace
}  // namespace zorvimate
