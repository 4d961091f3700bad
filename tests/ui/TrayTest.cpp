#include <QCoreApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "ShellFakes.hpp"
#include "ui/Tray.hpp"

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

TEST_F(TrayTest, WhileSyncingTheSyncButtonCannotBeChosen) {
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.syncing = true;
    tray.show(state);
    const auto items = tray.actions();
    int syncing = 0;
    for (auto* item : items) {
        if (item->text() == "Syncing…") ++syncing;
    }
    EXPECT_EQ(syncing, 2) << "the status line and the disabled button";
    EXPECT_EQ(action(tray, "Sync now"), nullptr);
    std::vector<bool> enabled;
    for (auto* item : items) {
        if (item->text() == "Syncing…") enabled.push_back(item->isEnabled());
    }
    EXPECT_EQ(enabled, (std::vector<bool>{true, false})) << "the status line reads as text; the button is disabled";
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

TEST_F(TrayTest, TheIconHasAPictureForEveryState) {
    for (const auto kind : {TrayIcon::inStep, TrayIcon::syncing, TrayIcon::problem}) {
        EXPECT_FALSE(trayIcon(kind).isNull());
    }
}

}  // namespace
}  // namespace zorvimate
