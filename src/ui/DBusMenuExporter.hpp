#pragma once

#include <map>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

namespace zorvimate {

/// One item of a menu and its items, as the menu protocol lays it out:
/// (ia{sv}av), each child wrapped in a variant.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

/// An item's properties by its id: (ia{sv}).
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};

/// Names of properties an item no longer has: (ias).
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};

/// One event a panel sends about an item: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

/// Shows a flat QMenu to a panel over D-Bus (com.canonical.dbusmenu, version
/// 3). Each action keeps its id for as long as it is in the menu, so a panel
/// can send a click for what it still shows. Changes are gathered until the
/// event loop runs: a new or removed action sends one layout update, changed
/// texts, visibility or enabled state only the items that really changed, and
/// a change that ends where it started sends nothing. A hidden action stays in
/// the layout with "visible" false. An action that shows a widget of its own
/// (a line of text in our menus) goes out as an item that cannot be chosen.
/// Any program on the bus may call: a group call names at most
/// `maxIdsPerCall` items, is answered once per item it names however often
/// it names it, and so never makes an answer larger than the menu. The public
/// slots are the protocol's methods and keep its names; their types are
/// written in full because Qt's D-Bus layer looks them up by name. Main
/// thread.
class DBusMenuExporter : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    /// The most items one group call may name; a larger call is refused whole.
    static constexpr qsizetype maxIdsPerCall = 1024;

    /// Reads the menu's actions as they are now; nothing is on the bus until
    /// `exportAt`.
    explicit DBusMenuExporter(QMenu& menu);
    ~DBusMenuExporter() override;

    /// Puts the menu on `bus` at `path`; false when the path is taken.
    bool exportAt(QDBusConnection bus, const QString& path);

    /// The id the menu's `action` has on the bus; 0 for none.
    [[nodiscard]] int idOf(const QAction* action) const;

    [[nodiscard]] uint version() const { return 3; }
    [[nodiscard]] QString textDirection() const;
    [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
    [[nodiscard]] QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   zorvimate::DBusMenuLayout& layout);
    QList<zorvimate::DBusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<zorvimate::DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    /// A panel is about to show the menu. Not on the bus.
    void opening();

    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<zorvimate::DBusMenuItem>& updatedProps,
                                             const QList<zorvimate::DBusMenuItemKeys>& removedProps);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* actionFor(int id) const;
    /// False (with an error reply) when a call names too many items.
    bool withinLimit(qsizetype count);
    QVariantMap propertiesOf(int id) const;
    QVariantMap propertiesOf(const QAction* action) const;
    void noteChange(bool layout);
    void sendChanges();
    void click(int id);

    QMenu& menu_;
    QDBusConnection bus_{QString()};
    QString path_;
    std::map<const QAction*, int> ids_;
    int nextId_ = 1;
    uint revision_ = 1;
    /// What the panel was last told of each item, to send only real changes.
    std::map<int, QVariantMap> told_;
    bool layoutChanged_ = false;
    bool sendPending_ = false;
};

}  // namespace zorvimate

Q_DECLARE_METATYPE(zorvimate::DBusMenuLayout)
Q_DECLARE_METATYPE(zorvimate::DBusMenuItem)
Q_DECLARE_METATYPE(zorvimate::DBusMenuItemKeys)
Q_DECLARE_METATYPE(zorvimate::DBusMenuEvent)
