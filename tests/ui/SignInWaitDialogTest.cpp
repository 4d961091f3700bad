/*
 * Shows the sign-in wait window twice on one counter, ended first by its button and then by code,
 * to check that the callback runs for the click alone.
 */
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/SignInWaitDialog.hpp"

namespace zorvimate {
namespace {

TEST(SignInWaitDialogTest, CancelReportsOnceAndHidingReportsNothing) {
    SignInWaitDialog wait;
    int cancelled = 0;
    wait.show([&] { ++cancelled; });
    ASSERT_NE(wait.window(), nullptr);
    EXPECT_TRUE(wait.window()->isVisible());
    // The search gives no name, so the text check below confirms which button it found.
    auto* cancel = wait.window()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(wait.window()->isVisible());

    // A sign-in that finished hides the window without a cancel.
    wait.show([&] { ++cancelled; });
    wait.hide();
    // Still 1 from the click above; a report on hiding would make it 2.
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(wait.window()->isVisible());
}

}  // namespace
}  // namespace zorvimate
