// Windows and dialogs fit the screen they open on. The "ScaledScreen" test
// entries run this file on a 1280 × 800 screen at 1.5 and 2 times scale
// (QT_SCALE_FACTOR), and on a headless Wayland compositor at twice its
// scale; the ordinary run checks the same on its own screen.
#include <fstream>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ShellFakes.hpp"
#include "SettingsWindowFixture.hpp"
#include "app/Terms.hpp"
#include "core/edition/Product.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"
#include "ui/QtPrompter.hpp"
#include "ui/QuestionDialog.hpp"
#include "ui/Scenes.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/SignInWaitDialog.hpp"
#include "ui/settings/SettingsWindow.hpp"
#include "ui/windows/HelpWindow.hpp"
#include "ui/windows/LogWindow.hpp"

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

std::string longPage() {
    std::string html = "<html><body>";
    for (int i = 0; i < 80; ++i) html += "<p>Paragraph " + std::to_string(i) + " of the help.</p>";
    return html + "</body></html>";
}

// The part of the screen a window may take: the available area, less room
// for panels where the platform does not say where they are (Wayland).
QRect area() { return usableArea(*QGuiApplication::primaryScreen()); }

bool wayland() { return QGuiApplication::platformName().startsWith("wayland"); }

// The frame a desktop adds around a window: the one the platform reports
// where it draws a title bar (Qt's own on Wayland); where it reports none,
// or a border without a title bar (the offscreen platform), room for a title
// bar and thin borders all the same.
QMargins expectedFrame(const QWidget& window) {
    const QRect inside = window.geometry();
    const QRect outside = window.frameGeometry();
    const int titleBar = inside.top() - outside.top();
    if (titleBar > outside.bottom() - inside.bottom()) {
        return {inside.left() - outside.left(), titleBar, outside.right() - inside.right(),
                outside.bottom() - inside.bottom()};
    }
    return {4, 36, 4, 4};
}

// All of it inside the usable area, with room left for the title bar and
// borders a desktop adds around it. A Wayland compositor places windows
// itself and does not tell where: there only the size can be checked.
void expectOnScreen(const QWidget& window) {
    const QRect inside = window.geometry();
    const QSize outer = inside.size().grownBy(expectedFrame(window));
    EXPECT_LE(outer.width(), area().width()) << "room for the borders";
    EXPECT_LE(outer.height(), area().height()) << "room for the title bar: " << inside.height() << " on "
                                               << area().height();
    if (wayland()) {
        // Qt is not told of the panel weston's desktop shell draws at the top.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_LE(outer.height(), screen.height() - 32) << "room for the compositor's panel";
        return;
    }
    EXPECT_TRUE(area().contains(window.frameGeometry()))
        << "window " << inside.x() << "," << inside.y() << " " << inside.width() << "×" << inside.height() << " on "
        << area().x() << "," << area().y() << " " << area().width() << "×" << area().height();
}

// Each button lies whole inside its window (not cut off by its edge), so it
// is on screen wherever the window is.
void expectButtonsInside(const QWidget& window, const std::vector<const QWidget*>& buttons) {
    for (const QWidget* button : buttons) {
        ASSERT_NE(button, nullptr);
        SCOPED_TRACE(button->objectName().toStdString() + " " + button->property("text").toString().toStdString());
        EXPECT_TRUE(button->isVisible());
        const QRect placed(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.rect().contains(placed))
            << placed.y() << "+" << placed.height() << " in " << window.height();
        if (!wayland()) {
            EXPECT_TRUE(area().contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
        }
    }
}

void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

TEST(ScaledScreenTest, TheTermsDialogWithItsButtonsAndTitleBarIsOnScreen) {
    QtPrompter prompter;
    prompter.ask(Terms::question(Product::general(), longTerms(), false), [](std::optional<int>) {});
    QuestionDialog* dialog = nullptr;
    for (auto* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->objectName() == "question") dialog = static_cast<QuestionDialog*>(window);
    }
    ASSERT_NE(dialog, nullptr);
    settle();
    expectOnScreen(*dialog);
    expectButtonsInside(*dialog, {dialog->buttons()[0], dialog->buttons()[1]});
    // The text scrolls inside its box rather than pushing the dialog off screen.
    EXPECT_GT(dialog->detailsBox()->verticalScrollBar()->maximum(), 0);
    dialog->buttons()[0]->click();
}

TEST(ScaledScreenTest, HelpAndTheLogOpenInsideTheScreenWithTheirButtonsInReach) {
    test::TempDir dir;
    const auto logFile = dir / "zorvimate.log";
    {
        std::ofstream out(logFile);
        for (int i = 0; i < 200; ++i) out << "2026-12-16 09:14:02  Line " << i << " of the log.\n";
    }
    test::VirtualClock clock{Instant{}};
    test::VirtualDispatcher dispatcher{clock};
    test::RecordingOpener opener;
    SceneFactory factory;
    factory.help = [&] { return std::make_unique<HelpWindow>(longPage(), opener); };
    factory.log = [&] { return std::make_unique<LogWindow>(logFile, dispatcher, [](const std::string&) {}); };
    Scenes scenes(dispatcher, factory);
    scenes.openHelp();
    scenes.openLog();
    dispatcher.advance(0.1);
    settle();

    auto& help = static_cast<HelpWindow&>(*scenes.existing("help"));
    auto& log = static_cast<LogWindow&>(*scenes.existing("log"));
    struct Case {
        const char* name;
        QWidget& window;
        QSize asked;
        QSize minimum;
        QAbstractScrollArea* text;
    };
    for (const Case& c : {Case{"help", help, {880, 640}, {760, 520}, help.browser()},
                          Case{"log", log, {760, 520}, {620, 420}, log.textArea()}}) {
        SCOPED_TRACE(c.name);
        expectOnScreen(c.window);
        // Fitted before it is first shown: with room for a title bar and borders.
        const QSize room = area().size().shrunkBy({4, 36, 4, 4});
        EXPECT_EQ(c.window.size(), c.asked.boundedTo(room)) << "as asked, or as large as the screen allows";
        // The minimum gives way to a smaller screen, so the person can also
        // make the window smaller than the screen; the text scrolls.
        EXPECT_EQ(c.window.minimumSize(), c.minimum.boundedTo(room));
        EXPECT_GT(c.text->verticalScrollBar()->maximum(), 0);
    }
    std::vector<const QWidget*> logButtons;
    for (const auto* button : log.findChildren<QPushButton*>()) logButtons.push_back(button);
    ASSERT_EQ(logButtons.size(), 2u) << "Copy all, Show file";
    expectButtonsInside(log, logButtons);
    expectButtonsInside(log, {log.followSwitch()});
}

TEST(ScaledScreenTest, SettingsKeepsOneHeightInsideTheScreenOnEveryTab) {
    test::ModelFixture fx;
    fx.model->refresh();  // the getting-set-up banner takes its room too
    Scenes scenes(fx.dispatcher, {[&] { return std::make_unique<SettingsWindow>(*fx.model); }, {}, {}});
    scenes.openSettings();
    auto& window = static_cast<SettingsWindow&>(*scenes.existing("settings"));
    settle();
    const int height = window.height();
    bool anyScrolls = false;
    for (const char* tag : {"general", "feed", "sync", "events", "notifications", "history"}) {
        SCOPED_TRACE(tag);
        window.selectTab(tag);
        settle();
        // The footer's buttons stay where they are from tab to tab.
        EXPECT_EQ(window.height(), height);
        expectOnScreen(window);
        expectButtonsInside(window,
                            {window.findChild<QPushButton*>("help"), window.findChild<QPushButton*>("syncNow")});
        anyScrolls |= window.scrollArea(tag)->verticalScrollBar()->isVisible();
    }
    // The tallest tab's height: none scrolls unless the screen is too small for it.
    if (anyScrolls) {
        const QMargins frame = expectedFrame(window);
        EXPECT_EQ(window.height(), area().height() - frame.top() - frame.bottom());
    }
}

TEST(ScaledScreenTest, TheSignInWaitAndTheSaveDialogOpenInsideTheScreen) {
    SignInWaitDialog wait;
    wait.show([] {});
    ASSERT_NE(wait.window(), nullptr);
    settle();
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
    settle();
    {
        SCOPED_TRACE("save dialog");
        expectOnScreen(*save);
    }
    save->reject();
}

TEST(ScaledScreenTest, AWindowWhoseLayoutNeedsMoreThanTheScreenKeepsItsTopLeftCornerOnScreen) {
    if (wayland()) GTEST_SKIP() << "The compositor places windows.";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* wide = new QWidget;
    wide->setMinimumSize(area().size() * 2);
    layout->addWidget(wide);
    fitToScreen(window);
    EXPECT_EQ(window.pos(), area().topLeft());
    EXPECT_GE(window.width(), area().width() * 2) << "what the layout needs stays";
}

// A shown window whose platform reports no frame (or a border without a
// title bar) is still given room for a title bar: a desktop may draw one
// without telling.
TEST(ScreenFitTest, AFrameReportedAsZeroStillLeavesRoomForATitleBar) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    settle();
    const QMargins reported(window.geometry().left() - window.frameGeometry().left(),
                            window.geometry().top() - window.frameGeometry().top(),
                            window.frameGeometry().right() - window.geometry().right(),
                            window.frameGeometry().bottom() - window.geometry().bottom());
    if (reported.top() > reported.bottom()) GTEST_SKIP() << "This platform reports a title bar.";
    EXPECT_EQ(windowFrame(window), QMargins(4, 36, 4, 4));
    EXPECT_EQ(roomFor(window), area().size() - QSize(8, 40));
    // A window too tall for the screen is fitted below a title bar's room.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("tall"));
    fitToScreen(window, area().size() * 2);
    EXPECT_EQ(window.size(), area().size() - QSize(8, 40));
}

TEST(ScreenFitTest, AWindowIsCentredInTheUsableAreaWhereverItLies) {
    struct Case {
        const char* name;
        QRect area;
        QSize outer;
        QPoint corner;
    };
    const Case cases[] = {
        {"the whole screen", {0, 0, 1280, 800}, {888, 680}, {196, 60}},
        {"a panel on the left and one on top", {64, 32, 1216, 768}, {888, 680}, {64 + 164, 32 + 44}},
        {"a second screen to the right", {1280, 0, 1920, 1080}, {888, 680}, {1280 + 516, 200}},
        {"a screen above and left of the first", {-1920, -1080, 1920, 1050}, {800, 600}, {-1920 + 560, -1080 + 225}},
        {"larger than the area: its top-left corner", {1280, 24, 640, 376}, {888, 680}, {1280, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centredIn(c.area, c.outer), c.corner);
    }
}

TEST(ScreenFitTest, WaylandLeavesRoomForPanelsItDoesNotReport) {
    const QRect screen(0, 0, 640, 400);
    struct Case {
        const char* name;
        QRect available;
        const char* platform;
        QRect usable;
    };
    const Case cases[] = {
        {"X11 reports its panels", {0, 27, 640, 373}, "xcb", {0, 27, 640, 373}},
        {"X11 without panels", screen, "xcb", screen},
        {"Wayland reports the whole screen", screen, "wayland", {0, 32, 640, 336}},
        {"Wayland through EGL, the same", screen, "wayland-egl", {0, 32, 640, 336}},
        {"Wayland that reports its panels", {0, 32, 640, 368}, "wayland", {0, 32, 640, 368}},
        {"no desktop at all", screen, "offscreen", screen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usableArea(screen, c.available, c.platform), c.usable);
    }
}

}  // namespace
}  // namespace zorvimate
