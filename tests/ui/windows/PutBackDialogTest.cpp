/*
 * Plays a person at the put-back dialog against a fake set of operations. The fake answers the
 * calendar list at once but keeps a restore's callbacks, so a test decides when progress and the
 * result arrive. Clicks and key presses go in through the widgets, and the outcome is read from
 * both the widgets and the dialog's sheet.
 */
#include "ui/windows/PutBackDialog.hpp"

#include <gtest/gtest.h>

#include <QTest>

namespace zorvimate {
namespace {

/// Holds each answer until the test releases it, so the dialog can be seen busy.
class HeldOperations final : public PutBackSheet::Operations {
public:
    int historyCount() override { return 4; }
    void candidates(std::function<void(std::vector<PutBackSheet::Calendar>)> done) override {
        done({{"work", "Work", true}, {"old", "Old", false}});
    }
    void createCalendar(const std::string&, std::function<void(std::optional<std::string>, std::string)> done) override {
        done("made", "");
    }
    void restoreHistory(const std::string& id, const std::string&, std::function<void(int, int)> progress,
                        std::function<void(std::string)> done) override {
        // Returns without calling either callback, which leaves the restore running from the
        // dialog's side until finish() is called.
        restoredInto = id;
        progress_ = std::move(progress);
        done_ = std::move(done);
    }
    // Needs a restore to have begun: before that progress_ is empty, and calling an empty
    // std::function throws. The same holds for done_ in finish().
    void report(int d, int t) { progress_(d, t); }
    void finish(std::string text) { done_(std::move(text)); }
    std::string restoredInto;

private:
    std::function<void(int, int)> progress_;
    std::function<void(std::string)> done_;
};

TEST(PutBackDialogTest, RunsWithProgressRefusesToCloseWhileBusyAndShowsTheResult) {
    // Declared before the dialog that uses it, so it is destroyed after it.
    HeldOperations operations;
    PutBackDialog dialog(operations, "Outlook");
    dialog.start();
    // A child widget's isVisible() is true only while its window is shown, so the result label's
    // check below depends on this.
    dialog.show();
    EXPECT_EQ(dialog.sheet().selection, "work");  // where the schedule syncs
    EXPECT_TRUE(dialog.putBackButton()->isEnabled());
    EXPECT_EQ(dialog.closeButton()->text(), "Cancel");

    // click() runs its handlers before it returns, so the restore has already reached the fake on
    // the next line.
    dialog.putBackButton()->click();
    EXPECT_EQ(operations.restoredInto, "work");
    EXPECT_FALSE(dialog.closeButton()->isEnabled());
    EXPECT_FALSE(dialog.putBackButton()->isEnabled());
    operations.report(2, 4);
    EXPECT_EQ(dialog.sheet().progress, "Putting back into 'Work': 2 of 4");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());  // Escape does nothing while it runs

    operations.finish("Put back 4 events into 'Work'.");
    EXPECT_TRUE(dialog.resultLabel()->isVisible());
    EXPECT_TRUE(dialog.resultLabel()->text().contains("Put back 4 events"));
    EXPECT_FALSE(dialog.sheet().failed);
    EXPECT_EQ(dialog.closeButton()->text(), "Done");
    // The same key that was refused during the restore now closes the dialog, since finish() ended
    // the busy state.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(PutBackDialogTest, ANewCalendarNeedsANameAndClickingTheNameChoosesItsRow) {
    HeldOperations operations;
    PutBackDialog dialog(operations, "Google");
    dialog.start();
    dialog.show();
    QTest::mouseClick(dialog.newNameField(), Qt::LeftButton);
    EXPECT_EQ(dialog.sheet().selection, "__new__");
    // Emptied first so that only the typed text decides whether the button is enabled.
    dialog.newNameField()->clear();
    // Three spaces are text but not a name, so the button stays disabled; typing on gives "
    // Trips", which is enough to enable it.
    QTest::keyClicks(dialog.newNameField(), "   ");
    EXPECT_FALSE(dialog.putBackButton()->isEnabled());
    QTest::keyClicks(dialog.newNameField(), "Trips");
    EXPECT_TRUE(dialog.putBackButton()->isEnabled());
}

}  // namespace
}  // namespace zorvimate
