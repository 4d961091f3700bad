// Windows and dialogs fit the screen they open on. The "ScaledScreen" test
// entries run this file on a 1280 × 800 screen at 1.5 and 2 times scale
// (QT_SCALE_FACTOR); the ordinary run checks the same on its own screen.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "SettingsWindowFixture.hpp"
#include "app/Terms.hpp"
#include "core/edition/Product.hpp"
#include "support/VirtualTime.hpp"
#include "ui/QtPrompter.hpp"
#include "ui/QuestionDialog.hpp"
#include "ui/Scenes.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/SignInWaitDialog.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace zorvimate {
namespace {

// Long enough to need the scroll bar on any screen.
std::string longTerms() {
    std::string text = "ZORVIMATE TERMS OF SERVICE\nLast updated 2026-12-01\n";
    for (int i = 1; i <= 30; ++i) {
        text += "\n" + std::to_string(i) + ". A PARAGRAPH\nWith a line of text that goes on for a while,\nand one more.\n";
    }
    return text;
}

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// All of it on screen, with room left for the title bar a window manager
// adds above it (none is drawn here; move() places the frame's corner).
void expectOnScreen(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area().contains(frame)) << "window " << frame.x() << "," << frame.y() << " " << frame.width() << "×"
                                        << frame.height() << " on " << area().width() << "×" << area().height();
    const double titleBar = 36 / QGuiApplication::primaryScreen()->devicePixelRatio();
    EXPECT_LE(frame.height() + titleBar, area().height() + 1) << "room for the title bar";
}

TEST(ScaledScreenTest, TheTermsDialogWithItsButtonsAndTitleBarIsOnScreen) {
    QtPrompter prompter;
    prompter.ask(Terms::question(Product::general(), longTerms(), false), [](std::optional<int>) {});
    QuestionDialog* dialog = nullptr;
    for (auto* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->objectName() == "question") dialog = static_cast<QuestionDialog*>(window);
    }
    ASSERT_NE(dialog, nullptr);
    QApplication::processEvents();
    expectOnScreen(*dialog);
    for (auto* button : dialog->buttons()) {
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(area().contains(onScreen)) << button->text().toStdString();
    }
    // The text scrolls inside its box rather than pushing the dialog off screen.
    EXPECT_GT(dialog->detailsBox()->verticalScrollBar()->maximum(), 0);
    dialog->buttons()[0]->click();
}

TEST(ScaledScreenTest, WindowsOpenInsideTheScreenAtTheirSizeOrSmaller) {
    test::VirtualClock clock{Instant{}};
    test::VirtualDispatcher dispatcher{clock};
    Scenes scenes(dispatcher, {});
    scenes.openHelp();
    scenes.openLog();
    for (const char* name : {"help", "log"}) {
        SCOPED_TRACE(name);
        expectOnScreen(*scenes.existing(name));
    }
    const QSize help = scenes.existing("help")->size();
    EXPECT_TRUE(help.width() <= 880 && help.height() <= 640);
    if (area().width() >= 900 && area().height() >= 700) {
        EXPECT_EQ(help, QSize(880, 640)) << "room enough: as asked";
    }
}

TEST(ScaledScreenTest, SettingsStaysInsideTheScreenOnEveryTab) {
    test::ModelFixture fx;
    fx.model->refresh();  // the getting-set-up banner takes its room too
    Scenes scenes(fx.dispatcher, {[&] { return std::make_unique<SettingsWindow>(*fx.model); }, {}, {}});
    scenes.openSettings();
    auto& window = static_cast<SettingsWindow&>(*scenes.existing("settings"));
    // Each tab fits its content once its layout has settled, a step later;
    // a tab taller than the screen gives way to it.
    for (const char* tag : {"general", "feed", "sync", "events", "notifications", "history"}) {
        SCOPED_TRACE(tag);
        window.selectTab(tag);
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        // Shown, the window knows its frame (here the platform's, without a
        // title bar), so all of it in the area is the whole rule.
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(area().contains(frame)) << frame.y() << " " << frame.height() << " on " << area().height();
    }
}

TEST(ScaledScreenTest, TheSignInWaitAndTheSaveDialogOpenInsideTheScreen) {
    SignInWaitDialog wait;
    wait.show([] {});
    ASSERT_NE(wait.window(), nullptr);
    QApplication::processEvents();
    {
        SCOPED_TRACE("sign-in wait");
        expectOnScreen(*wait.window());
    }
    wait.hide();

    QtPrompter prompter;
    prompter.chooseSavePath("Save a copy of your history", "history.ics", "ics", [](std::optional<std::string>) {});
    QFileDialog* save = nullptr;
    for (auto* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) save = dialog;
    }
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->windowTitle(), "Save a copy of your history");
    QApplication::processEvents();
    {
        SCOPED_TRACE("save dialog");
        expectOnScreen(*save);
    }
    save->reject();
}

TEST(ScaledScreenTest, AWindowLargerThanItsMinimumAllowsKeepsItsTopLeftCornerOnScreen) {
    QWidget window;
    window.setMinimumSize(area().size() * 2);
    fitToScreen(window);
    EXPECT_EQ(window.pos(), area().topLeft());
}

}  // namespace
}  // namespace zorvimate
