/*
 * Drives a real TermsDialog with synthetic keys and clicks to show that Return and Enter do not
 * agree to the terms while a click does. It then checks the wording and minimum sizes for new and
 * changed terms, and that bundledText finds the terms.
 */
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/BundledText.hpp"
#include "ui/TermsDialog.hpp"

namespace zorvimate {
namespace {

TEST(TermsDialogTest, ReturnNeverAgrees) {
    TermsDialog dialog("Zorvimate", "zorvimate.app", "TERMS\nFirst paragraph.", false);
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);

    // In a QDialog a push button is auto-default unless told otherwise, and Return then presses it
    // while it has the focus; isDefault() alone would miss that.
    EXPECT_FALSE(dialog.agreeButton()->isDefault());
    EXPECT_FALSE(dialog.quitButton()->isDefault());
    EXPECT_FALSE(dialog.agreeButton()->autoDefault());
    // Return where the dialog opens, in the terms box, and with the focus on "Agree".
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(dialog.textBox(), Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    dialog.agreeButton()->setFocus();
    QTest::keyClick(dialog.agreeButton(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 0);
    // Still visible rules out that Return rejected the dialog, which the accepted count would not
    // show.
    EXPECT_TRUE(dialog.isVisible());

    // The click proves that the spy and the button work, so the zero above means something.
    QTest::mouseClick(dialog.agreeButton(), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
}

TEST(TermsDialogTest, ShowsTheTermsReadOnlyWithTheProductsWords) {
    struct Case {
        bool changed;
        const char* title;
    };
    for (const auto& c : {Case{false, "Zorvimate Terms of Service"},
                          Case{true, "The Zorvimate Terms of Service have changed"}}) {
        TermsDialog dialog("Zorvimate", "zorvimate.app", "The terms.", c.changed);
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.title);
        EXPECT_TRUE(dialog.textBox()->isReadOnly());
        EXPECT_EQ(dialog.textBox()->toPlainText(), "The terms.");
        EXPECT_GE(dialog.textBox()->minimumWidth(), 540);
        EXPECT_GE(dialog.textBox()->minimumHeight(), 340);
        EXPECT_EQ(dialog.quitButton()->text(), "Quit Zorvimate");
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    }
}

TEST(TermsDialogTest, TheTermsShipInTheTermsFolderWithADate) {
    const auto terms = bundledText("terms-Zorvimate.txt", "Terms");
    ASSERT_TRUE(terms);
    // The leading newline requires the date to start a line of its own, after the first.
    EXPECT_NE(terms->find("\nLast updated "), std::string::npos);
    EXPECT_FALSE(bundledText("terms-Other.txt", "Terms"));
}

}  // namespace
}  // namespace zorvimate
