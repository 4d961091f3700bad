#pragma once

#include <string>
#include <vector>

#include "app/Ports.hpp"
#include "app/SyncStatus.hpp"

namespace zorvimate {

/// What the panel icon and its menu read of the app model. Plain C++: the
/// presenter and its tests never touch Qt.
struct MenuState {
    bool syncing = false;
    std::string syncProgress;
    std::string feedSummary;
    SyncStatus status;
    /// The title of the status's fix (the app model words it); unused when there is none.
    std::string fixTitle;
    std::string updateNote;
    /// The short version; a missing one shows as nothing after the name.
    std::optional<std::string> shortVersion;
};

/// What choosing a menu item does.
enum class MenuAction { none, fix, whatsNew, syncNow, settings, openLog, help, checkForUpdates, quit };

/// One row of the status menu: a separator, a text line (action none, never
/// clickable) or a button.
struct MenuItem {
    std::string text;
    MenuAction action = MenuAction::none;
    bool enabled = false;
    bool separator = false;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

/// The status menu, top to bottom, for the state.
[[nodiscard]] std::vector<MenuItem> statusMenuItems(const MenuState& state);

/// The status line of the menu: "Syncing…" (with the progress after two
/// spaces) while a sync runs, the status's text otherwise.
[[nodiscard]] std::string statusLine(const MenuState& state);
/// Whether the Terms of Service wait for the person's answer (the status's
/// fix is to agree to them). The terms question blocks every other window
/// then, so a click on the panel icon brings it forward instead of opening
/// the menu.
[[nodiscard]] bool termsWaiting(const MenuState& state);
/// The panel icon's tooltip: the name and the status line,
/// "Zorvimate - Last sync: Today 10:05"; while the terms wait, that they do.
[[nodiscard]] std::string trayToolTip(const MenuState& state);

/// The panel icon: arrows while syncing, the warning calendar for a problem
/// outside first set-up, the plain calendar otherwise.
enum class TrayIcon { inStep, syncing, problem };
[[nodiscard]] TrayIcon trayIconFor(bool syncing, const SyncStatus& status);

/// What a panel that lists its items by name reads of the icon: the title
/// (the tooltip's words, so the list names the program and its status) and
/// whether the item asks for attention, which it does exactly while the icon
/// shows the problem.
struct PanelItemStatus {
    std::string title;
    bool needsAttention = false;

    friend bool operator==(const PanelItemStatus&, const PanelItemStatus&) = default;
};
[[nodiscard]] PanelItemStatus panelItemStatus(const MenuState& state);

/// The quit confirmation for the product `name`; mentions the next log-in only
/// while the program starts at login. Button 0 ("Quit") quits.
[[nodiscard]] Question quitQuestion(const std::string& name, bool startsAtLogin);
/// Where the person asked to quit: the panel menu, or the Settings window's
/// footer (offered while there is no panel icon).
enum class QuitPlace { menu, settingsWindow };
/// The log line of a quit from `place`.
[[nodiscard]] std::string quitLogLine(const std::string& name, QuitPlace place);

/// What the program of the product `name` says when Settings closes and no
/// panel icon is left to reach it by: a desktop notification (title and
/// body) and its log line.
struct BackgroundNotice {
    std::string title;
    std::string body;
    std::string logLine;
};
[[nodiscard]] BackgroundNotice backgroundNotice(const std::string& name);

}  // namespace zorvimate
