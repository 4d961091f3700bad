#include "ui/PanelMenu.hpp"

#include <functional>

#include <QApplication>
#include <QLabel>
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

}  // namespace
}  // namespace zorvimate
