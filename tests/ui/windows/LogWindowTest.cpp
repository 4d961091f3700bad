/*
 * Runs the log window against a real file in a temporary folder, with virtual time instead of
 * waiting. A test appends numbered lines, opens the window and advances the dispatcher, which lets
 * the window's timed reads run. The text area then shows what was loaded, and its scroll bar where
 * the view stands. The fixture owns the file path, clock and dispatcher, so a test starts with no
 * log file until it appends.
 */
#include "ui/windows/LogWindow.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollBar>
#include <fstream>

#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"

namespace zorvimate {
namespace {

class LogWindowTest : public ::testing::Test {
protected:
    // Both ends count: append(1, 300) writes 300 lines. The stream closes on return, so the lines
    // are flushed before the next timed read.
    void append(int from, int to) {
        std::ofstream out(logFile_, std::ios::app);
        for (int i = from; i <= to; ++i) out << "line " << i << "\n";
    }
    std::unique_ptr<LogWindow> open() {
        // The callback holds the fixture's `this`, so the window must go before the fixture does;
        // a local unique_ptr in the test body sees to that.
        auto window = std::make_unique<LogWindow>(logFile_, dispatcher_, [this](const std::string& path) {
            revealed_.push_back(path);
        });
        window->resize(620, 420);
        window->show();
        return window;
    }
    int position(const LogWindow& window) const { return window.textArea()->verticalScrollBar()->value(); }
    int bottom(const LogWindow& window) const { return window.textArea()->verticalScrollBar()->maximum(); }

    // Order matters here: logFile_ is built from dir_ and dispatcher_ from clock_, and members are
    // initialised in the order declared.
    test::TempDir dir_;
    std::filesystem::path logFile_ = dir_.path() / "zorvimate.log";
    test::VirtualClock clock_{Instant{}};
    test::VirtualDispatcher dispatcher_{clock_};
    std::vector<std::string> revealed_;
};

TEST_F(LogWindowTest, OpensAtTheEndAndFollowsAGrowingFileEveryTwoSeconds) {
    append(1, 300);
    auto window = open();
    dispatcher_.advance(0.1);
    EXPECT_EQ(position(*window), bottom(*window));
    EXPECT_TRUE(window->textArea()->toPlainText().endsWith("line 300\n"));

    append(301, 400);
    dispatcher_.advance(1.5);  // not yet re-read
    EXPECT_FALSE(window->textArea()->toPlainText().contains("line 400"));
    // 0.1 + 1.5 + 0.6 makes 2.2 seconds since opening, just past the two-second mark that 1.6 had
    // not reached.
    dispatcher_.advance(0.6);
    EXPECT_TRUE(window->textArea()->toPlainText().endsWith("line 400\n"));
    EXPECT_EQ(position(*window), bottom(*window));
}

TEST_F(LogWindowTest, WithFollowOffNewLinesLoadButTheViewStays) {
    append(1, 300);
    auto window = open();
    dispatcher_.advance(0.1);
    // Follow goes off before the scroll and the append, so the next read finds the view at 10 with
    // nothing to pull it down.
    window->followSwitch()->setChecked(false);
    window->textArea()->verticalScrollBar()->setValue(10);
    append(301, 400);
    dispatcher_.advance(2.1);
    EXPECT_TRUE(window->textArea()->toPlainText().endsWith("line 400\n"));
    EXPECT_EQ(position(*window), 10);

    // Switching follow back on scrolls at the next change, not at once.
    window->followSwitch()->setChecked(true);
    // This interval passes with the file unchanged, so turning follow on has no new text to scroll
    // for.
    dispatcher_.advance(2.0);
    EXPECT_EQ(position(*window), 10);
    append(401, 410);
    dispatcher_.advance(2.1);
    EXPECT_EQ(position(*window), bottom(*window));
}

TEST_F(LogWindowTest, CopyAllTakesExactlyTheLoadedTextAndShowFileNamesTheLog) {
    auto window = open();
    // With no file yet the window shows a placeholder, which copyAll must leave out of the
    // clipboard.
    EXPECT_EQ(window->textArea()->toPlainText(), "Nothing logged yet.");
    window->copyAll();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

    append(1, 2);
    dispatcher_.advance(2.1);
    window->copyAll();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line 1\nline 2\n");

    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == "Show file") button->click();
    }
    EXPECT_EQ(revealed_, std::vector<std::string>{logFile_.string()});
}

TEST_F(LogWindowTest, ClosingTheWindowStopsItsTimer) {
    auto window = open();
    // Checked first so that the zero after closing proves the window took its own timer away.
    EXPECT_GT(dispatcher_.pending(), 0u);
    window.reset();
    EXPECT_EQ(dispatcher_.pending(), 0u);
    dispatcher_.advance(10);  // nothing runs against the gone window
}

}  // namespace
}  // namespace zorvimate
