#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "SettingsBesideTray.hpp"
#include "SettingsWindowFixture.hpp"
#include "XEmbedTray.hpp"
#include "support/LogCapture.hpp"
#include "ShellFakes.hpp"
#include "ui/Tray.hpp"
#include "ui/TrayManagerWatch.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace zorvimate {
namespace {

class TrayTest : public ::testing::Test {
protected:
    TrayTest() {
        const auto record = [this](const char* what) { return [this, what] { called.push_back(what); }; };
        actions.fix = record("fix");
        actions.whatsNew = record("whatsNew");
        actions.syncNow = record("syncNow");
        actions.settings = record("settings");
        actions.openLog = record("openLog");
        actions.help = record("help");
        actions.checkForUpdates = record("checkForUpdates");
        actions.startsAtLogin = [this] { return startsAtLogin; };
        actions.quit = record("quit");
    }

    QAction* action(Tray& tray, const QString& text) {
        for (auto* action : tray.actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }

    // A menu action does its work from the event loop, once the menu let go.
    void choose(Tray& tray, const QString& text) {
        auto* chosen = action(tray, text);
        ASSERT_NE(chosen, nullptr) << text.toStdString();
        chosen->trigger();
        QCoreApplication::processEvents();
    }

    test::RecordingPrompter prompter;
    TrayActions actions;
    std::vector<std::string> called;
    bool startsAtLogin = false;
};

TEST_F(TrayTest, EachMenuItemCallsItsAction) {
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.status = {true, "Sign in to Outlook", Fix::signIn("outlook"), false};
    state.fixTitle = "Sign in to Outlook…";
    state.updateNote = "updated from v2.0";
    tray.show(state);

    struct Case {
        const char* text;
        const char* action;
    };
    const Case cases[] = {
        {"Sign in to Outlook…", "fix"},   {"What\u2019s new (updated from v2.0)", "whatsNew"},
        {"Sync now", "syncNow"},          {"Settings…", "settings"},
        {"Open log", "openLog"},          {"Help", "help"},
        {"Check for Updates…", "checkForUpdates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        called.clear();
        choose(tray, QString::fromUtf8(c.text));
        EXPECT_EQ(called, std::vector<std::string>{c.action});
    }
}

TEST_F(TrayTest, WhileSyncingTheMenuSaysSoOnceAndTheSyncButtonCannotBeChosen) {
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.syncing = true;
    tray.show(state);
    int syncing = 0;
    for (auto* item : tray.actions()) {
        if (item->text().startsWith("Syncing…")) ++syncing;
    }
    EXPECT_EQ(syncing, 1) << "the status line only";
    auto* button = action(tray, "Sync now");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
    choose(tray, "Sync now");
    EXPECT_TRUE(called.empty());
}

TEST_F(TrayTest, QuitAsksFirst) {
    struct Case {
        const char* name;
        bool atLogin;
        std::optional<int> answer;
        bool quits;
    };
    const Case cases[] = {
        {"Quit quits", false, 0, true},
        {"Cancel stays", false, 1, false},
        {"dismissing stays", true, std::nullopt, false},
        {"at login, Quit quits", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startsAtLogin = c.atLogin;
        prompter.asked.clear();
        called.clear();
        Tray tray(prompter, "Zorvimate", actions);
        tray.show({});
        test::LogCapture log;
        choose(tray, "Quit Zorvimate…");
        EXPECT_TRUE(called.empty()) << "nothing ends before the answer";
        ASSERT_EQ(prompter.asked.size(), 1u);
        EXPECT_EQ(prompter.asked[0].question.title, "Quit Zorvimate?");
        EXPECT_EQ(prompter.asked[0].question.message.find("log in") != std::string::npos, c.atLogin);
        prompter.asked[0].answer(c.answer);
        EXPECT_EQ(called, c.quits ? std::vector<std::string>{"quit"} : std::vector<std::string>{});
        EXPECT_EQ(log.lines(), c.quits ? std::vector<std::string>{"Zorvimate quit by the person from the menu."}
                                       : std::vector<std::string>{});
    }
}

TEST_F(TrayTest, TheMenuKeepsItsItemsAndChangesThemInPlace) {
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.shortVersion = "2.1";
    state.feedSummary = "Feed: calendar.example.org";
    state.status.text = "Last sync: Today 10:05";
    tray.show(state);
    const auto all = tray.menu().actions();
    const auto texts = [&] {
        std::vector<std::string> shown;
        for (auto* action : tray.actions()) shown.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return shown;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"Zorvimate 2.1", "Feed: calendar.example.org", "Last sync: Today 10:05",
                                                 "-", "Sync now", "Settings…", "Open log", "Help",
                                                 "Check for Updates…", "-", "Quit Zorvimate…"}));

    // A problem with a fix and an update note bring in two buttons, in their places.
    state.status = {true, "Outlook could not be updated - see the log", Fix::signIn("outlook"), false};
    state.fixTitle = "Sign in to Outlook…";
    state.updateNote = "updated from v2.0";
    tray.show(state);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Zorvimate 2.1", "Feed: calendar.example.org",
                                                 "Outlook could not be updated - see the log", "Sign in to Outlook…",
                                                 "What’s new (updated from v2.0)", "-", "Sync now", "Settings…",
                                                 "Open log", "Help", "Check for Updates…", "-", "Quit Zorvimate…"}));
    const auto grown = tray.menu().actions();

    // Back to the first state: the same items as before, none made anew.
    // The ones hidden keep no words of the problem that has gone, for a
    // panel that lists hidden items too.
    state.status = {false, "Last sync: Today 10:05", std::nullopt, false};
    state.updateNote.clear();
    tray.show(state);
    EXPECT_EQ(tray.menu().actions(), grown);
    for (auto* action : all) EXPECT_TRUE(grown.contains(action));
    for (auto* action : grown) {
        if (action->isVisible()) continue;
        EXPECT_EQ(action->text().toStdString(), "");
        EXPECT_FALSE(action->isEnabled());
    }

    // Drawing the same state again changes nothing a panel would hear of.
    int changes = 0;
    for (auto* action : grown) QObject::connect(action, &QAction::changed, [&] { ++changes; });
    tray.show(state);
    EXPECT_EQ(changes, 0);
    state.syncing = true;
    tray.show(state);
    EXPECT_EQ(changes, 2) << "the status line's text and the sync button's enabled state";
}

TEST_F(TrayTest, StatusLinesReadAsTextAndDoNothing) {
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.feedSummary = "Feed: calendar.example.org";
    state.status = {true, "No calendar is switched on", Fix::calendar(""), false};
    state.fixTitle = "Choose a calendar…";
    tray.show(state);
    // Drawn as the menu draws an item; under the pointer (or the keyboard)
    // a line stays as it is, where a command lights up.
    tray.menu().popup(QPoint(100, 100));
    ASSERT_TRUE(tray.menu().isVisible());
    const auto look = [&](QAction* item) {
        QCoreApplication::processEvents();
        return tray.menu().grab(tray.menu().actionGeometry(item)).toImage();
    };
    auto* command = action(tray, "Sync now");
    ASSERT_NE(command, nullptr);
    const QImage idleCommand = look(command);
    tray.menu().setActiveAction(command);
    EXPECT_NE(look(command), idleCommand) << "the check below can see a highlight";
    for (const char* line : {"Zorvimate ", "Feed: calendar.example.org", "No calendar is switched on"}) {
        SCOPED_TRACE(line);
        auto* item = action(tray, QString::fromUtf8(line));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isEnabled()) << "drawn as ordinary text, not greyed out";
        const QImage idle = look(item);
        tray.menu().setActiveAction(item);
        EXPECT_EQ(look(item), idle) << "a line takes no highlight";
        called.clear();
        choose(tray, QString::fromUtf8(line));
        EXPECT_TRUE(called.empty());
        EXPECT_TRUE(prompter.asked.empty());
    }
    tray.menu().hide();
}

TEST_F(TrayTest, TheTooltipCarriesTheStatusLine) {
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.status.text = "Last sync: Today 10:05";
    tray.show(state);
    EXPECT_EQ(tray.icon().toolTip().toStdString(), "Zorvimate - Last sync: Today 10:05");
    state.status = {true, "Your calendar feed is not set up yet", Fix::feed(), true};
    tray.show(state);
    EXPECT_EQ(tray.icon().toolTip().toStdString(), "Zorvimate - Your calendar feed is not set up yet");
    state.syncing = true;
    state.syncProgress = "Outlook: 3 of 12";
    tray.show(state);
    EXPECT_EQ(tray.icon().toolTip().toStdString(), "Zorvimate - Syncing…  Outlook: 3 of 12");
}

TEST_F(TrayTest, ALeftClickOpensTheSameMenu) {
    Tray tray(prompter, "Zorvimate", actions);
    tray.show({});
    EXPECT_EQ(tray.icon().contextMenu(), &tray.menu()) << "the right click's menu";
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.menu().isVisible());
    tray.menu().hide();
    emit tray.icon().activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(tray.menu().isVisible());
}

TEST_F(TrayTest, TheIconHasAPictureForEveryState) {
    for (const auto kind : {TrayIcon::inStep, TrayIcon::syncing, TrayIcon::problem}) {
        EXPECT_FALSE(trayIcon(kind).isNull());
    }
}

// How the event loop of the calling thread waits once it is idle: whether
// it was seen asleep in its poll and the time limit the poll was given
// (none: it sleeps until something happens). Read from /proc while the loop
// waits; nothing announces that a thread fell asleep, so it is looked at
// every 10 ms, for at most 30 s.
// The panel icon on an old-style X11 tray (XEmbed): the test's own tray on
// a real X server, the "TrayXEmbed" test entry; skipped elsewhere.
class TrayOnXEmbedTest : public TrayTest {
protected:
    void SetUp() override {
        if (qgetenv("ZORVIMATE_XEMBED_TRAY") != "1" || QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs an X server of its own: the TrayXEmbed test entry";
        }
        panel = std::make_unique<test::XEmbedTray>();
        ASSERT_TRUE(panel->running()) << "the tray and XTEST on the test's X server";
    }

    // The icon docked in the panel.
    bool docked() { return test::waitUntil([&] { return panel->icons().size() == 1; }); }

    std::unique_ptr<test::XEmbedTray> panel;
};

// A panel that quits takes the icon, and with it the menu's Quit: while it
// is away, Settings offers a Quit of its own, and once a panel holds the
// tray again (the icon docks anew), Settings leaves it to the menu. The X
// server tells of both; nothing asks the tray now and then.
TEST_F(TrayOnXEmbedTest, SettingsOffersQuitWhileThePanelIsAway) {
    test::ModelFixture fx;
    Tray tray(prompter, "Zorvimate", {});
    tray.show({});
    ASSERT_TRUE(tray.showInPanel());
    ASSERT_TRUE(docked());
    SettingsWindow settings(*fx.model, test::settingsFollowingThePanel(tray));
    settings.show();
    auto* quit = settings.findChild<QPushButton*>("quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_FALSE(quit->isVisible()) << "the icon is in the panel";

    for (const bool there : {false, true, false, true}) {
        SCOPED_TRACE(there ? "a panel starts" : "the panel quits");
        if (there) {
            panel = std::make_unique<test::XEmbedTray>();
            ASSERT_TRUE(panel->running());
        } else {
            panel.reset();
        }
        EXPECT_TRUE(test::waitUntil([&] { return tray.shownInPanel() == there; }));
        EXPECT_TRUE(test::waitUntil([&] { return quit->isVisible() != there; }));
        if (there) {
            EXPECT_TRUE(docked());
        }
    }
    settings.hide();
}

// A program started before any panel (both start at login, in either
// order) says at first that its icon is not in one, and once a panel takes
// the tray the icon docks in it and Settings leaves Quit to the menu.
TEST_F(TrayOnXEmbedTest, AnIconShownBeforeAnyPanelDocksWhenOneComes) {
    panel.reset();
    // The X server's word that no panel holds the tray any more.
    const auto trayWatch = TrayManagerWatch::start({});
    ASSERT_NE(trayWatch, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !trayWatch->trayPresent() && !QSystemTrayIcon::isSystemTrayAvailable(); }));

    test::ModelFixture fx;
    Tray tray(prompter, "Zorvimate", {});
    tray.show({});
    EXPECT_FALSE(tray.showInPanel()) << "no panel yet";
    SettingsWindow settings(*fx.model, test::settingsFollowingThePanel(tray));
    settings.show();
    auto* quit = settings.findChild<QPushButton*>("quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_TRUE(quit->isVisible()) << "no icon in a panel";

    panel = std::make_unique<test::XEmbedTray>();
    ASSERT_TRUE(panel->running());
    EXPECT_TRUE(docked()) << "the panel that came has the icon";
    EXPECT_TRUE(test::waitUntil([&] { return tray.shownInPanel() && !quit->isVisible(); }));
    settings.hide();
}

// The idle program with its icon on an old-style tray sleeps until
// something happens: no timer wakes it to look whether the tray is there.
TEST_F(TrayOnXEmbedTest, TheIdleProgramAsksThePanelNothingOnATimer) {
    Tray tray(prompter, "Zorvimate", {});
    tray.show({});
    ASSERT_TRUE(tray.showInPanel());
    ASSERT_TRUE(docked());
    // The X server tells when the tray goes or comes (see the test above),
    // so nothing wakes the idle program to ask.
    EXPECT_FALSE(tray.asksThePanelOnATimer());
}

}  // namespace
}  // namespace zorvimate
