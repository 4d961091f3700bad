/*
 * Checks how question dialogs are answered, dismissed and stacked, mostly on QuestionDialog
 * directly and once through QtPrompter, which opens the dialogs and passes the answer to a
 * callback. An answer is the index of a button in the order the question lists them; a dialog
 * closed without one has no answer. The terms hold out against Return, Escape and the desktop's
 * close, while an ordinary question takes Return as its first button and Escape as no answer. No
 * event loop runs between steps, so the prompter test carries out deferred deletions itself.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <map>

#include "app/Terms.hpp"
#include "ui/QtPrompter.hpp"
#include "ui/QuestionDialog.hpp"
#include "ui/presenters/StatusMenu.hpp"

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
    // Both properties matter: QDialog hands Return to its default button, and an auto-default
    // button becomes that as soon as it has the focus.
    for (auto* button : dialog.buttons()) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }

    // Return where the dialog opens (the terms box), on the dialog, and with "Agree" focused.
    QTest::keyClick(dialog.detailsBox(), Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Return);
    // Key_Enter is the key on the number pad, which Qt reports separately from Key_Return.
    QTest::keyClick(&dialog, Qt::Key_Enter);
    agree->setFocus();
    QTest::keyClick(agree, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(dialog.answer());

    // A click does answer, so the silence above comes from the keys and not from a dialog that
    // cannot finish.
    QTest::mouseClick(agree, Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(dialog.answer(), 0);
}

TEST(QuestionDialogTest, ShowsTheTermsReadOnlyAboveOtherWindows) {
    QuestionDialog dialog(Terms::question(Product::general(), terms, true));
    ASSERT_NE(dialog.detailsBox(), nullptr);
    EXPECT_TRUE(dialog.detailsBox()->isReadOnly());
    // The box holds the text as Terms::reflowed returns it, not the raw string with its line
    // breaks.
    EXPECT_EQ(dialog.detailsBox()->toPlainText().toStdString(), Terms::reflowed(terms));
    // It asks for 540 × 340 and gives way on a smaller screen, scrolling instead.
    EXPECT_GE(dialog.detailsBox()->sizeHint().width(), 540);
    EXPECT_GE(dialog.detailsBox()->sizeHint().height(), 340);
    EXPECT_LT(dialog.detailsBox()->minimumSizeHint().height(), 340);
    EXPECT_LT(dialog.detailsBox()->minimumSizeHint().width(), 540);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "The Zorvimate Terms of Service have changed");
}

TEST(QuestionDialogTest, OnlyTheButtonsAnswerTheTerms) {
    QuestionDialog dialog(Terms::question(Product::general(), terms, false));
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint) << "no close button is offered";

    // A plain QDialog rejects itself on Escape and would emit finished.
    QTest::keyClick(dialog.detailsBox(), Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // What the window manager sends for its close button or Alt+F4: a close
    // from outside the program (sendEvent would mark it as from inside).
    QCloseEvent fromDesktop;
    QSpontaneKeyEvent::setSpontaneous(&fromDesktop);
    // event() is protected in QWidget but public in QObject, hence the cast. Calling it directly
    // keeps the spontaneous mark set above.
    static_cast<QObject&>(dialog).event(&fromDesktop);
    EXPECT_FALSE(fromDesktop.isAccepted());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);

    // The program's own closing of its windows when it is stopped goes through.
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
    // Hidden without a button pressed, so there is still no answer for a caller to mistake for
    // consent.
    EXPECT_FALSE(dialog.answer());
}

// The questions the program has open now, by title.
std::map<std::string, QuestionDialog*> openQuestions() {
    std::map<std::string, QuestionDialog*> open;
    for (auto* window : QApplication::topLevelWidgets()) {
        // Closed dialogs can linger until their deletion, so hidden ones are left out. The object
        // name is what justifies the cast below: a window named "question" must be a
        // QuestionDialog.
        if (window->isVisible() && window->objectName() == "question") {
            open[window->windowTitle().toStdString()] = static_cast<QuestionDialog*>(window);
        }
    }
    return open;
}

TEST(QuestionDialogTest, AQuestionAskedWhileTheTermsAreOpenStaysAboveThemAndQuittingClosesBoth) {
    QtPrompter prompter;
    std::vector<std::optional<int>> termsAnswers;
    // ask returns while the dialog is still open, and the answer arrives later through the
    // callback; that is how a second question can be asked below.
    prompter.ask(Terms::question(Product::general(), terms, false),
                 [&](std::optional<int> button) { termsAnswers.push_back(button); });
    const auto termsTitle = Terms::question(Product::general(), terms, false).title;
    ASSERT_EQ(openQuestions().count(termsTitle), 1u);

    // The menu's Quit while the terms wait: its question blocks the terms,
    // so it must not open hidden behind them.
    std::vector<std::optional<int>> quitAnswers;
    prompter.ask(quitQuestion("Zorvimate", false), [&](std::optional<int> button) { quitAnswers.push_back(button); });
    auto open = openQuestions();
    ASSERT_EQ(open.count("Quit Zorvimate?"), 1u);
    EXPECT_TRUE(open["Quit Zorvimate?"]->windowFlags() & Qt::WindowStaysOnTopHint);
    open["Quit Zorvimate?"]->buttons()[0]->click();
    EXPECT_EQ(quitAnswers, std::vector<std::optional<int>>{0});

    // Quitting closes every window from inside the program: the terms go
    // too, unanswered.
    QApplication::closeAllWindows();
    EXPECT_EQ(openQuestions().count(termsTitle), 0u);
    // The callback runs exactly once even when no button was pressed, and then carries no index.
    EXPECT_EQ(termsAnswers, std::vector<std::optional<int>>{std::nullopt});
    // Deletions put off with deleteLater wait for an event loop; this carries out the pending ones
    // before the next question is asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // With nothing above other windows open, a question does not stay above them.
    prompter.ask(quitQuestion("Zorvimate", false), [](std::optional<int>) {});
    // Read again, since the pointers in the old map belong to dialogs that have been closed.
    open = openQuestions();
    ASSERT_EQ(open.count("Quit Zorvimate?"), 1u);
    EXPECT_FALSE(open["Quit Zorvimate?"]->windowFlags() & Qt::WindowStaysOnTopHint);
    // Index 1 is Cancel; it closes the dialog so that no window is left over for the next test.
    open["Quit Zorvimate?"]->buttons()[1]->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QuestionDialogTest, TheTermsKeepTheirWebAddressOnOneLine) {
    QuestionDialog dialog(Terms::question(Product::general(), terms, false));
    const QString shown = dialog.messageLabel()->text();
    const QString address = "https://" + QString::fromStdString(Product::general().site) + "/terms.";
    QString plain = shown;
    // U+2060 is the word joiner: it has no width and forbids a line break where it stands. Taking
    // it out must give back the original message.
    plain.remove(QChar(0x2060));
    EXPECT_EQ(plain.toStdString(), Terms::question(Product::general(), terms, false).message) << "nothing else changes";

    // Plain, the text could break after "https://"; as shown, Qt's own line
    // breaking finds no place to break inside the address.
    QTextBoundaryFinder plainBreaks(QTextBoundaryFinder::Line, plain);
    plainBreaks.setPosition(plain.indexOf(address) + 8);
    EXPECT_TRUE(plainBreaks.isAtBoundary());
    QStringList parts;
    for (const QChar c : address) parts << QRegularExpression::escape(c);
    // Asks for a joiner between every two characters: for "a.b" the pattern is a, joiner, escaped
    // dot, joiner, b. One gap without a joiner and nothing matches.
    const auto found = QRegularExpression(parts.join(QChar(0x2060))).match(shown);
    ASSERT_TRUE(found.hasMatch()) << shown.toStdString();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
    // Position i lies before character i. The start itself is skipped, because a break in front of
    // the whole address is fine, and the end is left out for the same reason.
    for (qsizetype i = found.capturedStart() + 1; i < found.capturedEnd(); ++i) {
        breaks.setPosition(i);
        EXPECT_FALSE(breaks.isAtBoundary()) << "a break before " << shown.mid(i).toStdString();
    }
}

TEST(QuestionDialogTest, TheQuitQuestionShowsTheWarningSign) {
    Question quit = makeQuestion("Quit Zorvimate?", "Your calendar will stop being updated.", {"Quit", "Cancel"});
    quit.warning = true;
    QuestionDialog warned(quit);
    ASSERT_NE(warned.warningSign(), nullptr);
    // A label can exist with no picture in it, so the pixmap is checked as well as the pointer.
    EXPECT_FALSE(warned.warningSign()->pixmap().isNull());
    QuestionDialog plain(Terms::question(Product::general(), terms, false));
    EXPECT_EQ(plain.warningSign(), nullptr);
}

TEST(QuestionDialogTest, AnOrdinaryQuestionAnswersReturnWithItsFirstButton) {
    QuestionDialog dialog(makeQuestion("Quit Zorvimate?", "Your calendar will stop being updated.", {"Quit", "Cancel"}));
    dialog.show();
    EXPECT_EQ(dialog.detailsBox(), nullptr);
    EXPECT_TRUE(dialog.buttons()[0]->isDefault());
    // Sent to the dialog and not to a button: QDialog passes it on to its default button, here
    // index 0.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.answer(), 0);

    QuestionDialog dismissed(makeQuestion("Quit Zorvimate?", "", {"Quit", "Cancel"}));
    dismissed.show();
    QTest::keyClick(&dismissed, Qt::Key_Escape);
    EXPECT_FALSE(dismissed.isVisible());
    // This differs from pressing Cancel, which would answer 1.
    EXPECT_FALSE(dismissed.answer()) << "Escape answers no button";
}

}  // namespace
}  // namespace zorvimate
