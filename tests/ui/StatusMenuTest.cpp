/*
 * Feeds hand-made states to the functions behind the tray menu and compares the plain values they
 * return: menu items, tray icon, panel title with its attention flag, and the quit wording. No
 * widget is built and no event loop runs. The tests share no state; each works on its own copies,
 * and the tables name their cases through SCOPED_TRACE so a failure tells which one broke. Texts
 * are compared letter for letter, so a change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include "ui/presenters/StatusMenu.hpp"

namespace zorvimate {
namespace {

// The menu as "text|enabled" rows ("-" for a separator), easy to compare whole.
std::vector<std::string> rows(const MenuState& state) {
    std::vector<std::string> out;
    for (const auto& item : statusMenuItems(state)) {
        if (item.separator) {
            // Only the flag counts for a separator: its text and enabled state are dropped here
            // and cannot fail a test.
            out.push_back("-");
        } else {
            out.push_back(item.text + (item.enabled ? "|on" : "|off"));
        }
    }
    return out;
}

// A healthy idle state. What is not set keeps MenuState's defaults, which the "idle" case below
// shows to mean no fix row, no update note and an enabled "Sync now".
MenuState baseState() {
    MenuState state;
    state.shortVersion = "2.1";
    state.feedSummary = "12 events, next Mon 3 Jun";
    state.status.text = "In sync - last sync 09:14";
    return state;
}

TEST(StatusMenuTest, ShowsTheItemsInOrderForEachStatus) {
    // The rows after "Sync now" must not vary with the status, so they are written once and with()
    // appends them to each case's head.
    const std::vector<std::string> tail = {"Settings…|on", "Open log|on", "Help|on", "Check for Updates…|on",
                                           "-", "Quit Zorvimate…|on"};
    const auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        MenuState state;
        std::vector<std::string> expected;
    };
    auto idle = baseState();
    auto problem = baseState();
    problem.status = {true, "Sign in to Outlook", Fix::signIn("outlook"), false};
    // The fix row takes its text from fixTitle, the status line from status.text; the closing "…"
    // tells the two rows apart.
    problem.fixTitle = "Sign in to Outlook…";
    // Copied from problem with its fix title still set, so the missing fix row can only come from
    // syncing.
    auto syncingWithProblem = problem;
    syncingWithProblem.syncing = true;
    auto syncingWithProgress = idle;
    syncingWithProgress.syncing = true;
    syncingWithProgress.syncProgress = "Outlook 3/12";
    auto updated = idle;
    // The part from " - see Help" on is cut and the rest goes into brackets: this gives "What's
    // new (updated from v2.0)".
    updated.updateNote = "updated from v2.0 - see Help, What's new";
    auto noteWithoutSuffix = idle;
    noteWithoutSuffix.updateNote = "updated from v1.9";
    auto noVersion = idle;
    noVersion.shortVersion.reset();

    const Case cases[] = {
        {"idle", idle,
         with({"Zorvimate 2.1|off", "12 events, next Mon 3 Jun|off", "In sync - last sync 09:14|off", "-",
               "Sync now|on"})},
        {"a problem offers its fix", problem,
         with({"Zorvimate 2.1|off", "12 events, next Mon 3 Jun|off", "Sign in to Outlook|off", "Sign in to Outlook…|on",
               "-", "Sync now|on"})},
        // "Syncing…" once: the status line says it, the button only stops taking clicks.
        {"syncing hides the fix and disables the sync button", syncingWithProblem,
         with({"Zorvimate 2.1|off", "12 events, next Mon 3 Jun|off", "Syncing…|off", "-", "Sync now|off"})},
        {"progress follows two spaces", syncingWithProgress,
         with({"Zorvimate 2.1|off", "12 events, next Mon 3 Jun|off", "Syncing…  Outlook 3/12|off", "-", "Sync now|off"})},
        {"the update note loses its help suffix", updated,
         with({"Zorvimate 2.1|off", "12 events, next Mon 3 Jun|off", "In sync - last sync 09:14|off",
               "What\u2019s new (updated from v2.0)|on", "-", "Sync now|on"})},
        {"a note without the suffix is shown whole", noteWithoutSuffix,
         with({"Zorvimate 2.1|off", "12 events, next Mon 3 Jun|off", "In sync - last sync 09:14|off",
               "What\u2019s new (updated from v1.9)|on", "-", "Sync now|on"})},
        {"a missing version leaves the name alone", noVersion,
         with({"Zorvimate |off", "12 events, next Mon 3 Jun|off", "In sync - last sync 09:14|off", "-", "Sync now|on"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows(c.state), c.expected);
    }
}

TEST(StatusMenuTest, EachButtonNamesItsAction) {
    auto state = baseState();
    // The last true marks first set-up: the fix is still offered then, although the icon and the
    // panel do not flag the problem.
    state.status = {true, "Choose a calendar", Fix::calendar("google"), true};
    state.fixTitle = "Choose a calendar…";
    state.updateNote = "updated from v2.0";
    std::vector<MenuAction> actions;
    for (const auto& item : statusMenuItems(state)) {
        // Status lines and separators carry none; dropping them leaves the eight items that can be
        // chosen, in menu order.
        if (item.action != MenuAction::none) actions.push_back(item.action);
    }
    EXPECT_EQ(actions, (std::vector<MenuAction>{MenuAction::fix, MenuAction::whatsNew, MenuAction::syncNow,
                                                MenuAction::settings, MenuAction::openLog, MenuAction::help,
                                                MenuAction::checkForUpdates, MenuAction::quit}));
}

// Syncing is decided first, then a problem outside first set-up, and inStep is what remains: true,
// true, false gives syncing, while false, true, true gives inStep.
TEST(StatusMenuTest, PicksTheIcon) {
    struct Case {
        const char* name;
        bool syncing;
        bool problem;
        bool settingUp;
        TrayIcon expected;
    };
    const Case cases[] = {
        {"in step", false, false, false, TrayIcon::inStep},
        {"a problem", false, true, false, TrayIcon::problem},
        {"a problem during first set-up", false, true, true, TrayIcon::inStep},
        {"syncing wins over a problem", true, true, false, TrayIcon::syncing},
        {"syncing", true, false, false, TrayIcon::syncing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncStatus status;
        status.problem = c.problem;
        status.settingUp = c.settingUp;
        EXPECT_EQ(trayIconFor(c.syncing, status), c.expected);
    }
}

// The title is the name, " - " and the status text, or "Syncing…" in its place during a sync. An
// empty text drops the dash as well, leaving just "Zorvimate".
TEST(StatusMenuTest, ThePanelItemIsTitledWithTheStatusAndAsksForAttentionOnlyForAProblem) {
    struct Case {
        const char* name;
        bool syncing;
        SyncStatus status;
        PanelItemStatus expected;
    };
    const Case cases[] = {
        {"in step", false, {false, "Last sync: Today 10:05", std::nullopt, false},
         {"Zorvimate - Last sync: Today 10:05", false}},
        {"a problem", false, {true, "Sign in to Outlook", Fix::signIn("outlook"), false},
         {"Zorvimate - Sign in to Outlook", true}},
        // First set-up is a step to take, not a fault to flag in the panel.
        {"a problem during first set-up", false, {true, "Your calendar feed is not set up yet", Fix::feed(), true},
         {"Zorvimate - Your calendar feed is not set up yet", false}},
        // The title says "Syncing…" then, and the icon shows the arrows.
        {"syncing while a problem stands", true, {true, "Sign in to Outlook", Fix::signIn("outlook"), false},
         {"Zorvimate - Syncing…", false}},
        {"no status text", false, {false, "", std::nullopt, false}, {"Zorvimate", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuState state;
        state.syncing = c.syncing;
        state.status = c.status;
        EXPECT_EQ(panelItemStatus(state), c.expected);
    }
}

// Starting at login adds a second way for updates to resume, so the message gains the clause "or
// until you next log in to this computer".
TEST(StatusMenuTest, QuitQuestionMentionsLoginOnlyWhenStartingAtLogin) {
    const auto atLogin = quitQuestion("Zorvimate", true);
    EXPECT_EQ(atLogin.title, "Quit Zorvimate?");
    EXPECT_EQ(atLogin.message,
              "Your calendar will stop being updated until you open Zorvimate again, or until you next log in to this "
              "computer.");
    EXPECT_EQ(atLogin.buttons, (std::vector<std::string>{"Quit", "Cancel"}));
    EXPECT_EQ(quitQuestion("Zorvimate", false).message,
              "Your calendar will stop being updated until you open Zorvimate again.");
    EXPECT_EQ(quitLogLine("Zorvimate", QuitPlace::menu), "Zorvimate quit by the person from the menu.");
    EXPECT_EQ(quitLogLine("Zorvimate", QuitPlace::settingsWindow),
              "Zorvimate quit by the person from the Settings window.");
}

}  // namespace
}  // namespace zorvimate
