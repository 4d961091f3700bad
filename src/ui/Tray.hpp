#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/Ports.hpp"
#include "platform/NotificationText.hpp"
#include "ui/StatusNotifierItem.hpp"
#include "ui/TrayManagerWatch.hpp"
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
    /// Brings the Terms of Service forward (asks them when they are not
    /// open); what a click on the icon does while they wait for an answer.
    std::function<void()> showTerms;
    /// Posts a desktop notification through the program's notifier.
    std::function<void(DesktopNotification)> notify;
    /// Whether the program is on its way out (it closes its windows then).
    std::function<bool()> quitting;
};

/// The panel icon's menu; its lines of text draw themselves with the menu's
/// own item options.
class TrayMenu final : public QMenu {
public:
    using QMenu::initStyleOption;
};

/// The panel icon for a state: the desktop theme's icon where it has one,
/// the bundled picture otherwise.
[[nodiscard]] QIcon trayIcon(TrayIcon kind);

/// The panel icon and its menu. `show(state)` redraws both from the state.
/// The menu keeps its actions for the life of the icon and only changes
/// their texts, visibility and enabled state, so a panel that shows it over
/// D-Bus sees the same items (and ids) throughout and hears of a change only
/// when something it shows changed. The status lines are plain text: they
/// take no hover highlight and do nothing when chosen, and a panel that draws
/// the menu itself gets them as items that cannot be chosen. A left click on
/// the icon opens the same menu; its tooltip carries the status line. While
/// the Terms of Service wait for an answer, either click brings them forward
/// instead, and the tooltip says that they wait. Where a panel's
/// StatusNotifierWatcher is on the bus the icon is our own
/// StatusNotifierItem, whose title carries the status line too and whose
/// status asks for attention while the icon shows a problem; elsewhere it is
/// Qt's panel icon (the old-style tray). Main thread.
class Tray {
public:
    Tray(Prompter& prompter, std::string productName, TrayActions actions);

    /// Redraws the icon, its tooltip and the menu.
    void show(const MenuState& state);
    /// Puts the icon in the panel; false when the desktop has no panel for
    /// it now. On X11 the icon still goes into a panel that starts later.
    bool showInPanel();
    /// Whether the icon is in a panel now.
    [[nodiscard]] bool shownInPanel() const;
    /// Whether the panel is asked on a timer whether it is still there: only
    /// where the tray cannot be watched, so the idle program otherwise sleeps.
    [[nodiscard]] bool asksThePanelOnATimer() const { return trayCheck_.isActive(); }
    /// Calls `changed` each time the icon put in a panel by `showInPanel`
    /// leaves it or comes back (a panel that quits or restarts); the last
    /// function given is the one called.
    void onPanelChange(std::function<void()> changed);

    [[nodiscard]] QMenu& menu() { return menu_; }
    [[nodiscard]] QSystemTrayIcon& icon() { return icon_; }
    /// The menu's visible actions in order, separators included.
    [[nodiscard]] QList<QAction*> actions() const;

    /// Asks before quitting; quits and logs, with where it was asked, when the
    /// person confirms.
    void confirmQuit(QuitPlace place = QuitPlace::menu);

    /// The Settings window was closed. With no icon in a panel nothing is
    /// left on screen to reach the program by, so the first time in a run
    /// this tells the person (a desktop notification and a log line) that
    /// the program keeps syncing and that starting it again opens Settings;
    /// a close made by quitting says nothing.
    void settingsClosed();

private:
    void run(MenuAction action);
    QAction* actionFor(const std::string& key, const MenuItem& item, QAction* before);
    /// A click on the icon: the menu at `at`, or the terms while they wait.
    void clicked(QPoint at, int iconHeight);
    void openMenuAtIcon();
    /// Opens the menu at `at`, or above it when it would run off the screen
    /// (`iconHeight` is what it then has to clear).
    void popUpMenu(QPoint at, int iconHeight);
    /// Tells `panelChanged_` when `shownInPanel()` is no longer what it last told.
    void checkPanel();
    /// Lets clicks and the tooltip reach the old-style panel icon's window
    /// while the terms wait (`shown`: a window about to be shown, or none).
    void letTheIconThrough(QWidget* shown);

    Prompter& prompter_;
    std::string productName_;
    TrayActions actions_;
    /// Declared before the menu, so the menu goes first. Where a panel's
    /// StatusNotifierWatcher is on the bus, Qt's icon puts the menu on the
    /// bus over a connection of its own, even while the icon is hidden, and
    /// closes that connection on Qt's D-Bus thread once the icon is gone;
    /// a menu still there then could be reached from that thread while this
    /// one destroys it.
    QSystemTrayIcon icon_;
    TrayMenu menu_;
    /// Each item of the menu by its place: a button by what it does, a text
    /// line or a separator by its order among its kind.
    std::map<std::string, QAction*> byKey_;
    std::optional<TrayIcon> shownIcon_;
    PanelItemStatus panelStatus_;
    bool termsWaiting_ = false;
    bool toldOfBackground_ = false;
    std::function<void()> panelChanged_;
    bool inPanel_ = false;
    /// Who holds the old-style (XEmbed) tray, told by the X server.
    std::unique_ptr<TrayManagerWatch> trayWatch_;
    /// Where the old-style tray cannot be watched, it is asked now and then.
    QTimer trayCheck_;
    /// The icon where a StatusNotifierItem panel shows it; declared after
    /// the menu it shows.
    std::unique_ptr<StatusNotifierItem> panelItem_;
    /// Watches the windows being shown, for `letTheIconThrough`.
    std::unique_ptr<QObject> shownWindows_;
};

}  // namespace zorvimate
