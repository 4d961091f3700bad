#pragma once

#include <functional>
#include <memory>

#include <QMenu>
#include <QSystemTrayIcon>

#include "app/Ports.hpp"
#include "ui/presenters/StatusMenu.hpp"

namespace zorvimate {

/// What the menu's buttons do; an empty action does nothing.
struct TrayActions {
    std::function<void()> fix;
    std::function<void()> whatsNew;
    std::function<void()> syncNow;
    std::function<void()> settings;
    std::function<void()> openLog;
    std::function<void()> help;
    std::function<void()> checkForUpdates;
    /// Whether the program starts at login, for the quit question's wording.
    std::function<bool()> startsAtLogin;
    /// Ends the program; called once the person confirmed.
    std::function<void()> quit;
};

/// The panel icon for a state: the desktop theme's icon where it has one,
/// the bundled picture otherwise.
[[nodiscard]] QIcon trayIcon(TrayIcon kind);

/// The panel icon and its menu. `show(state)` redraws both from the state;
/// the menu is rebuilt whole, so it always reads the latest state. Main thread.
class Tray {
public:
    Tray(Prompter& prompter, std::string productName, TrayActions actions);

    /// Redraws the icon and the menu.
    void show(const MenuState& state);
    /// Puts the icon in the panel; false when the desktop has no panel for it.
    bool showInPanel();

    [[nodiscard]] QMenu& menu() { return menu_; }
    [[nodiscard]] QSystemTrayIcon& icon() { return icon_; }
    /// The menu's actions in order, separators included.
    [[nodiscard]] QList<QAction*> actions() const { return menu_.actions(); }

    /// Asks before quitting; quits and logs when the person confirms.
    void confirmQuit();

private:
    void run(MenuAction action);

    Prompter& prompter_;
    std::string productName_;
    TrayActions actions_;
    QMenu menu_;
    QSystemTrayIcon icon_;
};

}  // namespace zorvimate
