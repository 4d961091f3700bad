/*
 * Checks a process-wide log whose lines go to one replaceable sink, and the quoting that keeps
 * outside text on a single line. The sink tests install a function, log through it and look at
 * what arrived, including calls made from inside the sink and from several threads. Most of the
 * sinks capture local variables by reference, so they must be removed before those variables go
 * away.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/CoreLog.hpp"

namespace zorvimate {
namespace {

// The sink is process-wide: every test leaves it empty again.
class CoreLogTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a sink that refers to a finished test's locals does
    // not stay installed.
    void TearDown() override { CoreLog::set({}); }
};

TEST_F(CoreLogTest, DiscardsUntilASinkIsInstalledAndAfterItIsRemoved) {
    std::vector<std::string> lines;
    CoreLog::log("before any sink");
    CoreLog::set([&lines](const std::string& line) { lines.push_back(line); });
    CoreLog::log("kept");
    CoreLog::set({});
    CoreLog::log("after removal");
    // One line is left of three: those logged without a sink are dropped, not stored up for the
    // next one.
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

TEST_F(CoreLogTest, ASinkMayLogAndReplaceTheSinkWithoutDeadlock) {
    std::vector<std::string> lines;
    CoreLog::set([&lines](const std::string& line) {
        lines.push_back(line);
        if (line == "first") {
            // This call enters the same sink again while it is still running, which would block if
            // the log held a plain mutex during the call. The text differs from "first", so it
            // goes no deeper.
            CoreLog::log("nested");
            // The running sink replaces itself here and yet has to finish normally; only the next
            // line, "second", reaches the new one.
            CoreLog::set([&lines](const std::string& next) { lines.push_back("new sink: " + next); });
        }
    });
    CoreLog::log("first");
    CoreLog::log("second");
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "nested", "new sink: second"}));
}

TEST_F(CoreLogTest, ASinkThatThrowsDoesNotFailTheCaller) {
    CoreLog::set([](const std::string&) { throw std::runtime_error("disk gone"); });
    // Code that logs is not prepared for an exception, so the log has to keep the sink's error to
    // itself.
    EXPECT_NO_THROW(CoreLog::log("line"));
}

// Most telling under a sanitizer: an unguarded sink is a data race here.
TEST_F(CoreLogTest, ConcurrentLoggingAndSinkSwapsAreSafe) {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<bool> stop{false};
    CoreLog::set([&first](const std::string&) { ++first; });
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        loggers.emplace_back([&stop] {
            // A fixed number of calls per thread gives a lower bound to check, 4 times 2000, and
            // the loop after it keeps logging until the swaps are done.
            for (int n = 0; n < 2000; ++n) CoreLog::log("line");
            while (!stop) CoreLog::log("line");
        });
    }
    for (int swap = 0; swap < 200; ++swap) {
        // The swaps alternate between two counters, and a sink is installed throughout, so no line
        // may be lost in between.
        if (swap % 2) CoreLog::set([&first](const std::string&) { ++first; });
        else CoreLog::set([&second](const std::string&) { ++second; });
    }
    stop = true;
    for (auto& t : loggers) t.join();
    CoreLog::set({});
    // The total is at least 8000, not exactly that, because the threads may log more lines before
    // they see the stop flag.
    EXPECT_GE(first + second, 8000);
}

}  // namespace
}  // namespace zorvimate

namespace zorvimate {
namespace {

TEST(CoreLogQuotedTest, OutsideTextCannotBreakOrForgeALogLine) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // Common controls get short escapes such as \n, and others two upper-case hex digits, so byte
    // 1b becomes \x1B. Unquoted, the second case would start a new line that looks like a genuine
    // log entry with its own time.
    const Case cases[] = {
        {"plain text, ünïcode kept", "plain text, ünïcode kept"},
        {"uid\n2026-01-01 00:00:00  Sync finished.", "uid\\n2026-01-01 00:00:00  Sync finished."},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        // Line breaks outside ASCII, as a feed's summary can carry them.
        {"next\u0085line", "next\\u0085line"},
        {"line\u2028sep\u2029para", "line\\u2028sep\\u2029para"},
        {"near misses stay: \u2027\u202A\u0084", "near misses stay: \u2027\u202A\u0084"},
    };
    // The quoted form is used for the trace because the raw text could break up the test's own
    // output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(CoreLog::quoted(c.text), c.quoted);
    }
}

}  // namespace
}  // namespace zorvimate
