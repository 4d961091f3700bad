#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/Terms.hpp"
#include "ui/QuestionDialog.hpp"

namespace zorvimate {
namespace {

const std::string terms = "ZORVIMATE TERMS\nLast updated 2026-12-01\n\n1. USE\nOne line\nand the next.";

TEST(QuestionDialogTest, ReturnNeverAgreesToTheTerms) {
    QuestionDialog dialog(Terms::question(Product::general(), terms, false));
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    ASSERT_EQ(dialog.buttons().size(), 2u);
    auto* agree = dialog.buttons()[0];
    EXPECT_EQ(agree->text(), "Agree");
    EXPECT_EQ(dialog.buttons()[1]->text(), "Quit Zorvimate");
    for (auto* button : dialog.buttons()) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }

    // Return where the dialog opens (the terms box), on the dialog, and with "Agree" focused.
    QTest::keyClick(dialog.detailsBox(), Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    agree->setFocus();
    QTest::keyClick(agree, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(dialog.answer());

    QTest::mouseClick(agree, Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(dialog.answer(), 0);
}

TEST(QuestionDialogTest, ShowsTheTermsReadOnlyAboveOtherWindows) {
    QuestionDialog dialog(Terms::question(Product::general(), terms, true));
    ASSERT_NE(dialog.detailsBox(), nullptr);
    EXPECT_TRUE(dialog.detailsBox()->isReadOnly());
    EXPECT_EQ(dialog.detailsBox()->toPlainText().toStdString(), Terms::reflowed(terms));
    EXPECT_GE(dialog.detailsBox()->minimumWidth(), 540);
    EXPECT_GE(dialog.detailsBox()->minimumHeight(), 340);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "The Zorvimate Terms of Service have changed");
}

TEST(QuestionDialogTest, AnOrdinaryQuestionAnswersReturnWithItsFirstButton) {
    QuestionDialog dialog(makeQuestion("Quit Zorvimate?", "Your calendar will stop being updated.", {"Quit", "Cancel"}));
    dialog.show();
    EXPECT_EQ(dialog.detailsBox(), nullptr);
    EXPECT_TRUE(dialog.buttons()[0]->isDefault());
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.answer(), 0);

    QuestionDialog dismissed(makeQuestion("Quit Zorvimate?", "", {"Quit", "Cancel"}));
    dismissed.show();
    QTest::keyClick(&dismissed, Qt::Key_Escape);
    EXPECT_FALSE(dismissed.isVisible());
    EXPECT_FALSE(dismissed.answer()) << "Escape answers no button";
}

}  // namespace
}  // namespace zorvimate
