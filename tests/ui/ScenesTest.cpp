#include <cstdlib>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include "ShellFakes.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"
#include "ui/Scenes.hpp"
#include "ui/WindowRaise.hpp"
#include "ui/windows/HelpWindow.hpp"
#include "ui/windows/LogWindow.hpp"

namespace zorvimate {
namespace {

// How the desktop minimises a window and brings it back; the test then
// waits until the window has taken the change in.
struct Minimiser {
    std::function<void(QWidget&)> minimise;
    std::function<void(QWidget&)> restore;
};

// What an ICCCM window manager does when the person minimises a window and
// brings it back: it unmaps the window and marks its WM_STATE Iconic, then
// maps it and marks it Normal. On a connection of its own to the X server.
class WindowManagerHand {
public:
    WindowManagerHand() : connection_(xcb_connect(nullptr, nullptr)) {
        if (!connected()) return;
        const char name[] = "WM_STATE";
        const auto cookie = xcb_intern_atom(connection_, 0, sizeof name - 1, name);
        auto* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        wmState_ = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
    ~WindowManagerHand() { xcb_disconnect(connection_); }
    WindowManagerHand(const WindowManagerHand&) = delete;
    WindowManagerHand& operator=(const WindowManagerHand&) = delete;

    [[nodiscard]] bool connected() const { return !xcb_connection_has_error(connection_); }

    void iconify(WId window) {
        setState(window, iconicState);
        xcb_unmap_window(connection_, static_cast<xcb_window_t>(window));
        xcb_flush(connection_);
    }
    void restore(WId window) {
        xcb_map_window(connection_, static_cast<xcb_window_t>(window));
        setState(window, normalState);
        xcb_flush(connection_);
    }

private:
    static constexpr std::uint32_t normalState = 1;
    static constexpr std::uint32_t iconicState = 3;

    void setState(WId window, std::uint32_t state) {
        const std::uint32_t value[] = {state, XCB_WINDOW_NONE};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), wmState_,
                            wmState_, 32, 2, value);
    }

    xcb_connection_t* connection_;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
};

class ScenesTest : public ::testing::Test {
protected:
    // Settings' closes are told of, its minimises (by `desktop`) are not:
    // also not one right after a close it turned down.
    void expectOnlyClosesToldOf(const Minimiser& desktop) {
        // A window that turns down the close requests made of it while told to.
        class Reluctant final : public QLabel {
        public:
            Reluctant() : QLabel("settings") {}
            bool refuse = false;

        protected:
            void closeEvent(QCloseEvent* event) override {
                if (refuse) event->ignore();
            }
        };
        Reluctant* window = nullptr;
        SceneFactory factory;
        factory.settings = [&] {
            auto made = std::make_unique<Reluctant>();
            window = made.get();
            return made;
        };
        Scenes scenes(dispatcher, factory);
        int closed = 0;
        scenes.onSettingsClosed([&] { ++closed; });
        scenes.openSettings();
        ASSERT_NE(window, nullptr);

        struct Case {
            const char* name;
            bool refusedCloseFirst;
            bool minimise;
            int told;
        };
        const Case cases[] = {
            {"minimised", false, true, 0},
            {"a close turned down, then minimised", true, true, 0},
            {"a close turned down", true, false, 0},
            {"closed", false, false, 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            closed = 0;
            scenes.openSettings();
            ASSERT_TRUE(test::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
            ASSERT_TRUE(window->isVisible());
            ASSERT_FALSE(window->isMinimized());
            if (c.refusedCloseFirst) {
                window->refuse = true;
                EXPECT_FALSE(window->close());
                window->refuse = false;
            }
            if (c.minimise) {
                desktop.minimise(*window);
                EXPECT_TRUE(test::waitUntil([&] { return window->isMinimized(); }));
                QCoreApplication::processEvents();
            } else if (!c.refusedCloseFirst) {
                EXPECT_TRUE(window->close());
            }
            EXPECT_EQ(closed, c.told);
            if (c.minimise) {
                desktop.restore(*window);
                EXPECT_TRUE(test::waitUntil([&] { return !window->isMinimized(); }));
            }
            window->hide();
            QCoreApplication::processEvents();
        }
    }

    test::VirtualClock clock{Instant{}};
    test::VirtualDispatcher dispatcher{clock};

    // Help and the log window, which close on Ctrl+W.
    SceneFactory helpAndLog() {
        SceneFactory factory;
        factory.help = [this] { return std::make_unique<HelpWindow>("<p>Help</p>", opener); };
        factory.log = [this] {
            return std::make_unique<LogWindow>(dir / "z.log", dispatcher, [](const std::string&) {});
        };
        return factory;
    }
    test::TempDir dir;
    test::RecordingOpener opener;
};

TEST_F(ScenesTest, EachWindowIsMadeOnceWithItsNameTitleAndSize) {
    int settingsMade = 0;
    SceneFactory factory;
    factory.settings = [&] {
        ++settingsMade;
        auto window = std::make_unique<QLabel>("settings");
        window->setWindowTitle("General");
        return window;
    };
    Scenes scenes(dispatcher, factory);
    EXPECT_EQ(scenes.existing("log"), nullptr) << "nothing is made before it is opened";

    scenes.openLog();
    scenes.openLog();
    scenes.openHelp();
    scenes.openSettings();
    scenes.openSettings();
    dispatcher.advance(1);

    struct Case {
        const char* name;
        const char* title;
        QSize size;
    };
    for (const auto& c : {Case{"log", "Zorvimate Log", {760, 520}}, Case{"help", "Zorvimate Help", {880, 640}}}) {
        SCOPED_TRACE(c.name);
        auto* window = scenes.existing(c.name);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->objectName().toStdString(), c.name);
        EXPECT_EQ(window->windowTitle().toStdString(), c.title);
        // As asked where the screen has room, else as large as it allows
        // beside the window manager's frame (help on an 800 × 600 screen).
        const QSize room = window->screen()->availableGeometry().size() - QSize(8, 40);
        EXPECT_EQ(window->size(), c.size.boundedTo(room));
        EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_EQ(settingsMade, 1);
    ASSERT_NE(scenes.existing("settings"), nullptr);
    EXPECT_EQ(scenes.existing("settings")->windowTitle(), "General") << "the settings window keeps its own title";
    int logs = 0;
    for (auto* window : QApplication::topLevelWidgets()) logs += window->objectName() == "log";
    EXPECT_EQ(logs, 1);
}

TEST_F(ScenesTest, CtrlWClosesHelpAndTheLogAndTheNextOpeningShowsThemAgain) {
    // A window whose title bar is out of reach still closes from the keyboard.
    Scenes scenes(dispatcher, helpAndLog());
    struct Case {
        const char* name;
        void (Scenes::*open)();
    };
    for (const auto& c : {Case{"help", &Scenes::openHelp}, Case{"log", &Scenes::openLog}}) {
        SCOPED_TRACE(c.name);
        (scenes.*c.open)();
        QWidget* window = scenes.existing(c.name);
        ASSERT_NE(window, nullptr);
        QApplication::setActiveWindow(window);
        // Wherever the keyboard focus is inside it: the text, which takes
        // keys of its own, included.
        QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(window->isVisible());
        (scenes.*c.open)();
        EXPECT_EQ(scenes.existing(c.name), window);
        EXPECT_TRUE(window->isVisible());
        window->hide();
    }
}

// With both open, the key closes the window it is pressed in and leaves
// the other one where it is.
TEST_F(ScenesTest, CtrlWClosesOnlyItsOwnWindowWhenHelpAndTheLogAreBothOpen) {
    Scenes scenes(dispatcher, helpAndLog());
    struct Case {
        const char* pressedIn;
        const char* other;
    };
    for (const auto& c : {Case{"help", "log"}, Case{"log", "help"}}) {
        SCOPED_TRACE(c.pressedIn);
        scenes.openHelp();
        scenes.openLog();
        QWidget* pressedIn = scenes.existing(c.pressedIn);
        QWidget* other = scenes.existing(c.other);
        ASSERT_TRUE(pressedIn && other);
        ASSERT_TRUE(pressedIn->isVisible() && other->isVisible());
        // Active as the platform has it, not only as the application was
        // told: the desktop's own news of the window opened last would
        // otherwise make that one active again just before the key.
        pressedIn->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pressedIn, 60'000));
        ASSERT_EQ(QGuiApplication::focusWindow(), pressedIn->windowHandle());
        // The key as the desktop delivers it: to the active window, where
        // its focused control may claim it before any shortcut does.
        QTest::keyClick(pressedIn->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        QCoreApplication::processEvents();
        EXPECT_FALSE(pressedIn->isVisible());
        EXPECT_TRUE(other->isVisible());
        other->hide();
    }
}

// Only a close that hides Settings counts: minimising it, also right after
// a close it turned down, leaves it open on the taskbar and says nothing.
TEST_F(ScenesTest, OnlyAClosedSettingsWindowIsToldOfAndNotAMinimisedOne) {
    expectOnlyClosesToldOf({[](QWidget& window) { window.showMinimized(); },
                            [](QWidget& window) { window.showNormal(); }});
}

// The same where a minimise really hides the window: on X11 the window
// manager takes it off the screen, and Qt hides the window (a spontaneous
// hide) while it stays open. The test's X server runs no window manager:
// the test does its part. The "ScenesX11" test entry; skipped elsewhere.
TEST_F(ScenesTest, OnX11OnlyAClosedSettingsWindowIsToldOfAndNotOneTheWindowManagerMinimised) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server: the ScenesX11 test entry";
    WindowManagerHand windowManager;
    ASSERT_TRUE(windowManager.connected());
    expectOnlyClosesToldOf({[&](QWidget& window) {
                                windowManager.iconify(window.winId());
                                // Off the screen, as Qt hears from the X server.
                                EXPECT_TRUE(test::waitUntil([&] { return !window.windowHandle()->isExposed(); }));
                            },
                            [&](QWidget& window) { windowManager.restore(window.winId()); }});
}

TEST_F(ScenesTest, OpeningRaisesAgainAtTheSetMoments) {
    Scenes scenes(dispatcher, {});
    scenes.openSettings();
    scenes.openHelp();
    auto* settings = scenes.existing("settings");
    auto* help = scenes.existing("help");
    // Each later raise shows a window the person closed in between.
    settings->hide();
    help->hide();
    dispatcher.advance(0.05);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(help->isVisible());
    settings->hide();
    help->hide();
    dispatcher.advance(0.25);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(help->isVisible());
    settings->hide();
    help->hide();
    dispatcher.advance(0.61);
    EXPECT_TRUE(settings->isVisible()) << "Settings is raised a third time at 0.9 s";
    EXPECT_FALSE(help->isVisible()) << "help is raised twice only";
}

TEST_F(ScenesTest, RaisingSettingsNeverPicksTheLog) {
    QLabel log("log");
    log.setWindowTitle("Zorvimate Log");
    QLabel help("help");
    help.setWindowTitle("Zorvimate Help");
    help.show();
    log.show();
    log.activateWindow();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &log);

    // No settings window: the first visible ordinary window that is not the log.
    bringWindowToFront("Settings");
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &help);

    // A settings window is found by its name, whatever tab its title names.
    QLabel settings("settings");
    settings.setObjectName("zorvimate-Settings-window");
    settings.setWindowTitle("Feed");
    bringWindowToFront("Settings");
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &settings);

    // Nothing ends with the title: nothing changes.
    bringWindowToFront("Nowhere");
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &settings);
}

}  // namespace
}  // namespace zorvimate
