#include "ui/Tray.hpp"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QWidgetAction>
#include <QWindow>

#include "core/base/CoreLog.hpp"
#include "ui/PanelMenu.hpp"
#include "ui/TrayManagerWatch.hpp"

namespace zorvimate {

namespace {

// The keys of one drawing of the menu, in order.
std::vector<std::string> keysOf(const std::vector<MenuItem>& items) {
    std::vector<std::string> keys;
    int lines = 0;
    int separators = 0;
    for (const auto& item : items) {
        if (item.separator) {
            keys.push_back("separator " + std::to_string(separators++));
        } else if (item.action == MenuAction::none) {
            keys.push_back("line " + std::to_string(lines++));
        } else {
            keys.push_back("button " + std::to_string(static_cast<int>(item.action)));
        }
    }
    return keys;
}

// Qt reads "&" in an action's text as the mark of an access key.
QString literalText(const std::string& text) {
    return QString::fromStdString(text).replace(u'&', QStringLiteral("&&"));
}

// A line of text in the menu: drawn as the menu draws its items, but never
// as the item under the pointer, and a click on it does nothing (the menu
// stays open, as for an item that cannot be chosen). A plain enabled action
// would light up under the pointer like a command; a disabled one would be
// greyed out like a command that cannot run now.
class MenuTextLine final : public QWidget {
public:
    MenuTextLine(TrayMenu& menu, QWidgetAction& action) : menu_(menu), action_(action) {
        QObject::connect(&action, &QAction::changed, this, [this] {
            updateGeometry();
            update();
        });
    }

    QSize sizeHint() const override {
        const QStyleOptionMenuItem option = itemOption();
        const QFontMetrics metrics(option.font);
        const QSize text = metrics.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, option.text).size();
        return style()->sizeFromContents(QStyle::CT_MenuItem, &option, QSize(text.width(), metrics.height()), &menu_);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        QStyleOptionMenuItem option = itemOption();
        option.rect = rect();
        style()->drawControl(QStyle::CE_MenuItem, &option, &painter, &menu_);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    QStyleOptionMenuItem itemOption() const {
        QStyleOptionMenuItem option;
        menu_.initStyleOption(&option, &action_);
        option.state &= ~(QStyle::State_Selected | QStyle::State_Sunken);
        option.state |= QStyle::State_Enabled;
        return option;
    }

    TrayMenu& menu_;
    QWidgetAction& action_;
};

// Tells of every window of the program about to be shown, before Qt decides
// whether a modal window blocks it.
class ShownWindows final : public QObject {
public:
    explicit ShownWindows(std::function<void(QWidget&)> shown) : shown_(std::move(shown)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto& widget = static_cast<QWidget&>(*watched);
            if (widget.isWindow()) shown_(widget);
        }
        return false;
    }

private:
    std::function<void(QWidget&)> shown_;
};

// Whether choosing the item opens a window (questions aside).
bool opensAWindow(MenuAction action) {
    switch (action) {
        case MenuAction::fix:
        case MenuAction::whatsNew:
        case MenuAction::syncNow:
        case MenuAction::settings:
        case MenuAction::openLog:
        case MenuAction::help: return true;
        case MenuAction::none:
        case MenuAction::checkForUpdates:
        case MenuAction::quit: return false;
    }
    return false;
}

}  // namespace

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
    icon_.setToolTip(QString::fromStdString(productName_));
    // Panels send a left click (or a keyboard activation) as a trigger; the
    // right click opens the context menu by itself, while there is one.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu_, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || (reason == QSystemTrayIcon::Context && termsWaiting_)) {
            openMenuAtIcon();
        }
    });
    shownWindows_ = std::make_unique<ShownWindows>([this](QWidget& window) { letTheIconThrough(&window); });
    QCoreApplication::instance()->installEventFilter(shownWindows_.get());
}

bool Tray::showInPanel() {
    if (StatusNotifierItem::watcherOnBus()) {
        auto item = std::make_unique<StatusNotifierItem>(QString::fromStdString(productName_), menu_);
        if (shownIcon_) item->setIcon(trayIcon(*shownIcon_));
        item->setToolTip(icon_.toolTip());
        item->setTitle(QString::fromStdString(panelStatus_.title));
        item->setNeedsAttention(panelStatus_.needsAttention);
        item->setMenuOnClick(!termsWaiting_);
        if (item->start()) {
            // The panel says where the click was, or (0, 0) when it cannot.
            QObject::connect(item.get(), &StatusNotifierItem::menuWanted, &menu_,
                             [this](QPoint at) { clicked(at.isNull() ? QCursor::pos() : at, 0); });
            // A panel that draws the menu itself announces that it opens it.
            QObject::connect(item.get(), &StatusNotifierItem::menuOpening, &menu_, [this] {
                if (termsWaiting_ && actions_.showTerms) actions_.showTerms();
            });
            QObject::connect(item.get(), &StatusNotifierItem::watchedChanged, &menu_, [this] { checkPanel(); });
            panelItem_ = std::move(item);
            inPanel_ = shownInPanel();
            return true;
        }
    }
    // On X11 the X server tells when the tray's panel quits or starts, so
    // the idle program sleeps; a tray that cannot be watched that way is
    // asked now and then.
    trayWatch_ = TrayManagerWatch::start([this] { checkPanel(); });
    const bool trayNow = QSystemTrayIcon::isSystemTrayAvailable();
    // A panel may start after the program (both start at login): where the
    // X server tells of it, the icon is shown all the same, and Qt docks it
    // once a panel takes the tray. Elsewhere nothing would tell of that panel.
    if (!trayNow && !trayWatch_) return false;
    icon_.show();
    inPanel_ = shownInPanel();
    if (!trayWatch_) {
        trayCheck_.setInterval(2000);
        QObject::connect(&trayCheck_, &QTimer::timeout, &menu_, [this] { checkPanel(); });
        trayCheck_.start();
    }
    return trayNow;
}

bool Tray::shownInPanel() const {
    if (panelItem_) return panelItem_->watched();
    // Qt's own answer may still name the tray of a panel that just quit:
    // the watch has the X server's word.
    if (trayWatch_) return icon_.isVisible() && trayWatch_->trayPresent();
    return icon_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

QList<QAction*> Tray::actions() const {
    QList<QAction*> shown;
    for (auto* action : menu_.actions()) {
        if (action->isVisible()) shown.push_back(action);
    }
    return shown;
}

void Tray::show(const MenuState& state) {
    // Only what changed is set again: every setting is news to a panel.
    const TrayIcon kind = trayIconFor(state.syncing, state.status);
    if (shownIcon_ != kind) {
        icon_.setIcon(trayIcon(kind));
        if (panelItem_) panelItem_->setIcon(icon_.icon());
        shownIcon_ = kind;
    }
    // The panel item's title is the tooltip's text.
    panelStatus_ = panelItemStatus(state);
    termsWaiting_ = termsWaiting(state);
    const QString tip = QString::fromStdString(panelStatus_.title);
    if (icon_.toolTip() != tip) icon_.setToolTip(tip);
    if (panelItem_) {
        panelItem_->setMenuOnClick(!termsWaiting_);
        panelItem_->setToolTip(tip);
        panelItem_->setTitle(QString::fromStdString(panelStatus_.title));
        panelItem_->setNeedsAttention(panelStatus_.needsAttention);
    }

    const auto items = statusMenuItems(state);
    const auto keys = keysOf(items);
    std::map<std::string, bool> wanted;
    // Backwards, so an item seen for the first time goes in front of the
    // one that follows it.
    QAction* next = nullptr;
    for (std::size_t i = items.size(); i-- > 0;) {
        next = actionFor(keys[i], items[i], next);
        wanted[keys[i]] = true;
        const auto& item = items[i];
        if (item.separator) continue;
        if (item.action == MenuAction::none) {
            next->setText(literalText(item.text));
        } else {
            next->setText(QString::fromStdString(item.text));
            next->setEnabled(item.enabled);
        }
    }
    for (auto& [key, action] : byKey_) {
        const bool shown = wanted.count(key) > 0;
        action->setVisible(shown);
        // A hidden item keeps no words of a state that has gone: a panel that
        // lists hidden items as well would otherwise offer an old fix under
        // a status it does not belong to.
        if (!shown && !action->isSeparator()) {
            action->setText({});
            action->setEnabled(false);
        }
    }
    // Handed to the icon once it has its items, so a panel first sees the
    // whole menu instead of one change per item. While the terms wait the
    // right click is the icon's to answer, not the menu's.
    QMenu* const contextMenu = termsWaiting_ ? nullptr : &menu_;
    if (icon_.contextMenu() != contextMenu) icon_.setContextMenu(contextMenu);
    letTheIconThrough(nullptr);
}

void Tray::letTheIconThrough(QWidget* shown) {
    // The old-style tray (XEmbed) shows a window of ours, and the terms, an
    // application-modal question, block input to it like to every other
    // window: neither click nor the tooltip would reach the icon. A modal
    // window does not block the windows that belong to it, so while the
    // terms wait the icon's window is made theirs. A question is counted as
    // modal by Qt only once it is shown, so the one being shown is taken.
    QWidget* question = shown && shown->isModal() ? shown : QApplication::activeModalWidget();
    QWindow* const owner = termsWaiting_ && question ? question->windowHandle() : nullptr;
    // Qt's name for the icon's window on X11, by which its own X11 layer
    // knows it too; the window is made anew when the panel restarts.
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->objectName() == QLatin1String("QSystemTrayIconSysWindow") && window->transientParent() != owner) {
            window->setTransientParent(owner);
        }
    }
}

QAction* Tray::actionFor(const std::string& key, const MenuItem& item, QAction* before) {
    if (const auto found = byKey_.find(key); found != byKey_.end()) return found->second;
    QAction* action = nullptr;
    if (!item.separator && item.action == MenuAction::none) {
        auto* line = new QWidgetAction(&menu_);
        line->setDefaultWidget(new MenuTextLine(menu_, *line));
        action = line;
    } else {
        action = new QAction(&menu_);
    }
    action->setSeparator(item.separator);
    if (item.action != MenuAction::none) {
        // Run it from the event loop, once the menu has let go of the action:
        // what it does may change the state and redraw the menu.
        QObject::connect(action, &QAction::triggered, &menu_, [this, which = item.action] {
            QMetaObject::invokeMethod(&menu_, [this, which] { run(which); }, Qt::QueuedConnection);
        });
    }
    menu_.insertAction(before, action);
    byKey_[key] = action;
    return action;
}

void Tray::openMenuAtIcon() {
    // Where the desktop tells us the icon is; panels that draw the icon
    // themselves do not, and then the menu opens where the click was.
    const QRect where = icon_.geometry();
    clicked(where.isValid() && !where.isEmpty() ? where.bottomLeft() : QCursor::pos(), where.height());
}

void Tray::clicked(QPoint at, int iconHeight) {
    // The terms question blocks every other window, the menu's among them:
    // the icon leads to the terms instead.
    if (termsWaiting_) {
        if (actions_.showTerms) actions_.showTerms();
        return;
    }
    popUpMenu(at, iconHeight);
}

void Tray::popUpMenu(QPoint at, int iconHeight) {
    if (const auto* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        const QSize size = menu_.sizeHint();
        if (at.y() + size.height() > area.bottom()) at.setY(std::max(area.top(), at.y() - size.height() - iconHeight));
    }
    popUpFromPanel(menu_, at, QGuiApplication::platformName());
}

void Tray::run(MenuAction action) {
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    // The terms block every window opened under them: an item that opens one
    // (Sync now too, which opens Settings at the fix) brings the terms
    // forward instead. A question (Check for Updates, Quit) opens above them.
    if (termsWaiting_ && opensAWindow(action)) return call(actions_.showTerms);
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

void Tray::onPanelChange(std::function<void()> changed) { panelChanged_ = std::move(changed); }

void Tray::checkPanel() {
    const bool shown = shownInPanel();
    if (shown == inPanel_) return;
    inPanel_ = shown;
    if (panelChanged_) panelChanged_();
}

void Tray::settingsClosed() {
    // Quitting closes every window on its way out: that close is no reason
    // to say the program keeps syncing, right before it stops.
    if (actions_.quitting && actions_.quitting()) return;
    if (toldOfBackground_ || shownInPanel()) return;
    toldOfBackground_ = true;
    const auto notice = backgroundNotice(productName_);
    CoreLog::log(notice.logLine);
    if (actions_.notify) actions_.notify({notice.title, notice.body, "background"});
}

void Tray::confirmQuit(QuitPlace place) {
    const bool atLogin = actions_.startsAtLogin && actions_.startsAtLogin();
    prompter_.ask(quitQuestion(productName_, atLogin), [this, place](std::optional<int> button) {
        if (button != 0) return;
        CoreLog::log(quitLogLine(productName_, place));
        if (actions_.quit) actions_.quit();
    });
}

}  // namespace zorvimate
