#include "ui/PanelMenu.hpp"

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

// The menu a panel asks for while a window of ours (Settings) has the
// keyboard. The real fault needs a Wayland compositor with a seat, which
// refuses a pop-up whose grab comes from another client's click; what is
// checked here is the window Qt is given to make: on Wayland one of its own,
// bound to none of our windows and holding no pop-up grab, that still
// closes the ways a menu does; on X11 the usual pop-up.
class PanelMenuTest : public ::testing::Test {
protected:
    PanelMenuTest() {
        settings.setWindowTitle("Zorvimate Settings");
        settings.resize(400, 300);
        settings.show();
        activate(settings);
        chosen = menu.addAction("Sync now");
        menu.addAction("Quit");
        QObject::connect(chosen, &QAction::triggered, [this] { ++triggered; });
    }
    ~PanelMenuTest() override {
        menu.hide();
        settings.hide();
    }

    static void activate(QWidget& window) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60'000));
    }

    QLabel settings{"settings"};
    QMenu menu;
    QAction* chosen = nullptr;
    int triggered = 0;
};

TEST_F(PanelMenuTest, OnWaylandTheMenuIsAWindowOfItsOwnThatClosesAsAMenuDoes) {
    const QPoint at(600, 20);
    popUpFromPanel(menu, at, "wayland");
    ASSERT_TRUE(menu.isVisible());
    EXPECT_NE(menu.windowType(), Qt::Popup);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no pop-up grab to be refused";
    ASSERT_NE(menu.windowHandle(), nullptr);
    EXPECT_EQ(menu.windowHandle()->transientParent(), nullptr) << "bound to no window of ours";
    EXPECT_TRUE(menu.windowFlags().testFlag(Qt::FramelessWindowHint));

    struct Case {
        const char* how;
        std::function<void()> leave;
        int triggered;
    };
    const Case cases[] = {
        {"Escape", [&] { QTest::keyClick(menu.windowHandle(), Qt::Key_Escape); }, 0},
        {"another window active", [&] { activate(settings); }, 0},
        {"an item chosen",
         [&] { QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(chosen).center()); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        triggered = 0;
        popUpFromPanel(menu, at, "wayland");
        ASSERT_TRUE(menu.isVisible());
        activate(menu);
        c.leave();
        QCoreApplication::processEvents();
        EXPECT_FALSE(menu.isVisible());
        EXPECT_EQ(triggered, c.triggered);
        EXPECT_EQ(menu.windowType(), Qt::Tool) << "it stays a window of its own";
    }
}

TEST_F(PanelMenuTest, OnX11TheMenuIsTheUsualPopUp) {
    popUpFromPanel(menu, QPoint(600, 20), "xcb");
    ASSERT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.windowType(), Qt::Popup);
    EXPECT_EQ(QApplication::activePopupWidget(), &menu);
}

// The same on a real Wayland compositor with a seat (tests/ui/with-weston-seat.py
// plays the person): a click in Settings, then one on the desktop's panel,
// which is where a panel's request for the menu comes from. A pop-up would
// grab with the click in Settings, which is no longer the last one, and the
// compositor would close it at once; the menu stays open and takes the keyboard.
TEST(PanelMenuOnWaylandTest, TheMenuStaysOpenAfterAClickInSettingsAndOneOnThePanel) {
    const QString clicks = qEnvironmentVariable("ZORVIMATE_PANEL_CLICKS");
    if (clicks.isEmpty() || !QGuiApplication::platformName().startsWith("wayland")) {
        GTEST_SKIP() << "Needs a Wayland compositor with a seat (tests/ui/with-weston-seat.py).";
    }
    const QDir folder(clicks);
    const auto say = [&](const char* what) { ASSERT_TRUE(QFile(folder.filePath(what)).open(QIODevice::WriteOnly)); };

    // Large enough to lie under the middle of the output wherever it is placed.
    QLabel settings("settings");
    settings.resize(700, 480);
    struct Pointer final : QObject {
        bool pressed = false;
        bool left = false;
        bool back = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            pressed = pressed || event->type() == QEvent::MouseButtonPress;
            left = left || (pressed && event->type() == QEvent::Leave);
            back = back || (left && event->type() == QEvent::Enter);
            return QObject::eventFilter(watched, event);
        }
    } inSettings;
    settings.installEventFilter(&inSettings);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings, 60'000));
    say("window-shown");
    ASSERT_TRUE(QTest::qWaitFor([&] { return inSettings.pressed; }, 60'000)) << "the click in Settings";
    say("window-clicked");
    // The pointer back over Settings comes after the click on the panel, so
    // by then the compositor has taken that click as the last one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.exists("panel-clicked") && inSettings.back; }, 60'000))
        << "the click on the panel";

    QMenu menu;
    menu.addAction("Sync now");
    menu.addAction("Quit");
    popUpFromPanel(menu, QPoint(600, 100), QGuiApplication::platformName());
    // Turned down, the menu closes as it opens; taken, the compositor gives
    // it the keyboard. (Qt counts a pop-up as active as soon as it shows.)
    const auto focused = [&] { return menu.windowHandle() && QGuiApplication::focusWindow() == menu.windowHandle(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu.isVisible() || focused(); }, 60'000));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(focused());
    menu.hide();
}

}  // namespace
}  // namespace zorvimate
