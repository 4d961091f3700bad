#pragma once

#include <memory>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include "ui/DBusMenuExporter.hpp"

class QMenu;

namespace zorvimate {

/// A picture as the panel protocol sends it: width, height and ARGB32
/// pixels in network byte order, (iiay).
struct DBusImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

/// A tooltip as the panel protocol sends it: (sa(iiay)ss).
struct DBusToolTip {
    QString iconName;
    QList<DBusImage> images;
    QString title;
    QString text;
};

/// The panel icon as a StatusNotifierItem (org.kde.StatusNotifierItem), the
/// way KDE Plasma, GNOME's AppIndicator extension and the XFCE and LXQt
/// panels show icons, with its menu beside it over the menu protocol. Unlike
/// Qt's own panel icon it lets the title and the status follow the program's
/// state. It lives on a bus connection of its own, so its object paths never
/// clash with anything else of the process, and registers again whenever a
/// panel's watcher comes (back) on the bus. The public slots and signals are
/// the protocol's and keep its names. Main thread.
class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QList<zorvimate::DBusImage> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(QList<zorvimate::DBusImage> OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ iconName)
    Q_PROPERTY(QList<zorvimate::DBusImage> AttentionIconPixmap READ iconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(zorvimate::DBusToolTip ToolTip READ toolTip)

public:
    /// Whether a panel's watcher is on the session bus, so an item would show.
    [[nodiscard]] static bool watcherOnBus();

    /// An item named `id` whose menu is `menu`; nothing is on the bus until `start`.
    StatusNotifierItem(const QString& id, QMenu& menu);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    /// Puts the item and its menu on the bus and registers with the watcher;
    /// false when the session bus cannot be reached.
    bool start();
    /// The bus name panels reach the item at.
    [[nodiscard]] QString serviceName() const { return serviceName_; }
    /// Whether a panel's watcher is on the bus now, as last heard from the
    /// bus; asks the bus nothing.
    [[nodiscard]] bool watched() const { return watched_; }

    /// The icon is sent each time it is set; the texts and the status only
    /// when they changed.
    void setIcon(const QIcon& icon);
    void setTitle(const QString& title);
    void setToolTip(const QString& toolTip);
    void setNeedsAttention(bool needsAttention);
    /// Whether a left click opens the menu (the panel does it itself) or
    /// activates the item; read by the panel each time it asks.
    void setMenuOnClick(bool menuOnClick) { menuOnClick_ = menuOnClick; }

    [[nodiscard]] QString category() const { return QStringLiteral("ApplicationStatus"); }
    [[nodiscard]] QString id() const { return id_; }
    [[nodiscard]] QString title() const { return title_; }
    [[nodiscard]] QString status() const;
    [[nodiscard]] int windowId() const { return 0; }
    /// The panel opens the menu itself on a click (unless that was switched
    /// off); `Activate` opens it too, for panels that call it anyway.
    [[nodiscard]] bool itemIsMenu() const { return menuOnClick_; }
    [[nodiscard]] QDBusObjectPath menuPath() const;
    [[nodiscard]] QString iconName() const { return icon_.name(); }
    [[nodiscard]] QList<DBusImage> iconPixmap() const { return pixmaps_; }
    [[nodiscard]] QString noName() const { return {}; }
    [[nodiscard]] QList<DBusImage> noImages() const { return {}; }
    [[nodiscard]] DBusToolTip toolTip() const { return {{}, {}, toolTip_, {}}; }

public slots:
    void Activate(int x, int y);
    void ContextMenu(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

signals:
    /// The person asked for the menu at `at` (screen coordinates; the
    /// origin when the panel does not say where). Not on the bus: only the
    /// scriptable signals below are.
    void menuWanted(QPoint at);
    /// A panel that draws the menu itself is about to show it. Not on the bus.
    void menuOpening();
    /// A panel's watcher came on the bus or left it (`watched()` changed).
    /// Not on the bus.
    void watchedChanged(bool watched);

    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);

private slots:
    /// The bus ended the item's connection.
    void connectionLost();

private:
    void registerWithWatcher();
    void setWatched(bool watched);

    QString id_;
    QString connectionName_;
    QDBusConnection bus_;
    QString serviceName_;
    DBusMenuExporter menuExporter_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    QIcon icon_;
    QList<DBusImage> pixmaps_;
    QString title_;
    QString toolTip_;
    bool needsAttention_ = false;
    bool started_ = false;
    /// The item and its end-of-connection listener are on the bus; unlike
    /// `started_`, still true after the bus ended the connection.
    bool exported_ = false;
    bool watched_ = false;
    bool menuOnClick_ = true;
};

}  // namespace zorvimate

Q_DECLARE_METATYPE(zorvimate::DBusImage)
Q_DECLARE_METATYPE(zorvimate::DBusToolTip)
