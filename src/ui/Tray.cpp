#include "ui/Tray.hpp"

#include "core/base/CoreLog.hpp"

namespace zorvimate {

QIcon trayIcon(TrayIcon kind) {
    switch (kind) {
        case TrayIcon::syncing: return QIcon::fromTheme("view-refresh", QIcon(":/icons/syncing.png"));
        case TrayIcon::problem: return QIcon::fromTheme("dialog-warning", QIcon(":/icons/problem.png"));
        case TrayIcon::inStep: break;
    }
    return QIcon::fromTheme("x-office-calendar", QIcon(":/icons/in-step.png"));
}

Tray::Tray(Prompter& prompter, std::string productName, TrayActions actions)
    : prompter_(prompter), productName_(std::move(productName)), actions_(std::move(actions)) {
    menu_.setObjectName("statusMenu");
    icon_.setContextMenu(&menu_);
    icon_.setToolTip(QString::fromStdString(productName_));
}

bool Tray::showInPanel() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_.show();
    return true;
}

void Tray::show(const MenuState& state) {
    icon_.setIcon(trayIcon(trayIconFor(state.syncing, state.status)));
    menu_.clear();
    for (const auto& item : statusMenuItems(state)) {
        if (item.separator) {
            menu_.addSeparator();
            continue;
        }
        auto* action = menu_.addAction(QString::fromStdString(item.text));
        action->setEnabled(item.enabled);
        if (item.action != MenuAction::none) {
            // Run it from the event loop, once the menu has let go of the action:
            // what it does may change the state and rebuild the menu.
            QObject::connect(action, &QAction::triggered, &menu_, [this, which = item.action] {
                QMetaObject::invokeMethod(&menu_, [this, which] { run(which); }, Qt::QueuedConnection);
            });
        }
    }
}

void Tray::run(MenuAction action) {
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    switch (action) {
        case MenuAction::none: return;
        case MenuAction::fix: return call(actions_.fix);
        case MenuAction::whatsNew: return call(actions_.whatsNew);
        case MenuAction::syncNow: return call(actions_.syncNow);
        case MenuAction::settings: return call(actions_.settings);
        case MenuAction::openLog: return call(actions_.openLog);
        case MenuAction::help: return call(actions_.help);
        case MenuAction::checkForUpdates: return call(actions_.checkForUpdates);
        case MenuAction::quit: return confirmQuit();
    }
}

void Tray::confirmQuit() {
    const bool atLogin = actions_.startsAtLogin && actions_.startsAtLogin();
    prompter_.ask(quitQuestion(productName_, atLogin), [this](std::optional<int> button) {
        if (button != 0) return;
        CoreLog::log(quitLogLine(productName_));
        if (actions_.quit) actions_.quit();
    });
}

}  // namespace zorvimate
