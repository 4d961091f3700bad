/*
 * Answers a panel's D-Bus calls from the live QMenu and tells the panel of later changes. The
 * constructor numbers the actions and watches the menu through an event filter; after that, menu
 * events go to noteChange, which queues one sendChanges for the event loop. That pass compares
 * each action's properties with told_ and emits a layout or a property signal. Clicks come back by
 * id through Event or EventGroup to click, which triggers the action. Id 0 stands for the menu
 * itself; actions are numbered from 1.
 */
#include "ui/DBusMenuExporter.hpp"

#include <QAction>
#include <QActionEvent>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QSet>
#include <QWidgetAction>

#include "ui/DBusStructure.hpp"

namespace zorvimate {

// Putting a child into a variant brings Qt back to this operator for it, so registerTypes must
// have run first. The array names its element type up front, which gives an item without children
// a valid, empty array of variants.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const auto& child : item.children) argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    // The target may already hold children, and the loop only appends.
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // The variant holds a still unread structure; the cast calls this operator again, one
        // level further down.
        item.children.push_back(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item) {
    return writeStructure(argument, item.id, item.properties);
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item) {
    return readStructure(argument, item.id, item.properties);
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
    return writeStructure(argument, item.id, item.names);
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
    return readStructure(argument, item.id, item.names);
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    return writeStructure(argument, event.id, event.eventId, event.data, event.timestamp);
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    return readStructure(argument, event.id, event.eventId, event.data, event.timestamp);
}

namespace {

// Qt needs the stream operators of each type before it can carry that type in a call or signal,
// and a list counts as a type of its own. The static runs this once per process, however many
// menus are exported.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<QList<DBusMenuItem>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        return true;
    }();
    (void)registered;
}

// Qt marks the access key with "&" ("&&" for the sign itself), the menu
// protocol with "_" ("__" for the sign itself).
QString protocolLabel(const QString& text) {
    // "&Save_as && quit" becomes "_Save__as & quit". A "&" at the very end has nothing to mark and
    // is copied as it is.
    QString label;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'_') {
            label += QStringLiteral("__");
        } else if (c == u'&' && i + 1 < text.size()) {
            label += text[i + 1] == u'&' ? QChar(u'&') : QChar(u'_');
            // Only a doubled sign uses up two characters; after a single one the marked letter is
            // still copied by the next round.
            if (text[i + 1] == u'&') ++i;
        } else {
            label += c;
        }
    }
    return label;
}

// Each id once, in the order first named.
QList<int> distinct(const QList<int>& ids) {
    QList<int> once;
    QSet<int> seen;
    for (const int id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            once.push_back(id);
        }
    }
    return once;
}

// No names means every property. A name the item lacks is left out, not answered with a default.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty()) return properties;
    QVariantMap kept;
    for (const auto& name : names) {
        if (properties.contains(name)) kept.insert(name, properties.value(name));
    }
    return kept;
}

}  // namespace

DBusMenuExporter::DBusMenuExporter(QMenu& menu) : menu_(menu) {
    registerTypes();
    for (const auto* action : menu_.actions()) ids_[action] = nextId_++;
    // What the menu holds now counts as told, so the first sendChanges lists only items that
    // changed after this.
    for (const auto& [action, id] : ids_) told_[id] = propertiesOf(action);
    menu_.installEventFilter(this);
}

DBusMenuExporter::~DBusMenuExporter() {
    menu_.removeEventFilter(this);
    // The path is set only once registration has succeeded, so an exporter that never got onto the
    // bus has nothing to take off it.
    if (!path_.isEmpty()) bus_.unregisterObject(path_);
}

bool DBusMenuExporter::exportAt(QDBusConnection bus, const QString& path) {
    if (!bus.registerObject(path, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportScriptableSignals |
                                QDBusConnection::ExportAllProperties)) {
        return false;
    }
    bus_ = std::move(bus);
    path_ = path;
    return true;
}

int DBusMenuExporter::idOf(const QAction* action) const {
    const auto found = ids_.find(action);
    return found == ids_.end() ? 0 : found->second;
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Searches the menu's present actions, so the id of a removed one finds nothing. Neither does 0,
// which callers that accept the menu itself must test for first.
QAction* DBusMenuExporter::actionFor(int id) const {
    for (auto* action : menu_.actions()) {
        if (idOf(action) == id) return action;
    }
    return nullptr;
}

// An unknown id gives an empty map, which lets GetProperty refuse an unknown item and an unknown
// property with one test.
QVariantMap DBusMenuExporter::propertiesOf(int id) const {
    if (id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    return propertiesOf(actionFor(id));
}

QVariantMap DBusMenuExporter::propertiesOf(const QAction* action) const {
    if (!action) return {};
    if (action->isSeparator()) {
        return {{QStringLiteral("type"), QStringLiteral("separator")},
                {QStringLiteral("visible"), action->isVisible()}};
    }
    // A panel draws a line of text as an item it cannot choose: no hover, no click.
    const bool line = qobject_cast<const QWidgetAction*>(action) != nullptr;
    return {{QStringLiteral("label"), protocolLabel(action->text())},
            {QStringLiteral("enabled"), action->isEnabled() && !line},
            {QStringLiteral("visible"), action->isVisible()}};
}

// A caller must return right after false: the error has then answered the call, and Qt sends no
// return value after it.
bool DBusMenuExporter::withinLimit(qsizetype count) {
    if (count <= maxIdsPerCall) return true;
    sendErrorReply(QDBusError::LimitsExceeded,
                   QStringLiteral("One call may name at most %1 menu items, not %2.").arg(maxIdsPerCall).arg(count));
    return false;
}

// Qt sends the return value first and the reference parameter after it, so the reply is the
// revision, then the layout. A depth of 1 and one of -1 give the same answer.
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayout& layout) {
    if (parentId != 0 && !actionFor(parentId)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has no item %1.").arg(parentId));
        return 0;
    }
    layout = {parentId, only(propertiesOf(parentId), propertyNames), {}};
    // The menu is flat: only the top has children.
    if (parentId == 0 && recursionDepth != 0) {
        for (const auto* action : menu_.actions()) {
            layout.children.push_back({idOf(action), only(propertiesOf(action), propertyNames), {}});
        }
    }
    // While a sendChanges is queued, the layout above already shows the new state under the old
    // number; the LayoutUpdated that follows a layout change carries a higher one.
    return revision_;
}

QList<DBusMenuItem> DBusMenuExporter::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    QList<DBusMenuItem> items;
    if (!withinLimit(ids.size())) return items;
    for (const int id : distinct(ids)) {
        if (id == 0 || actionFor(id)) items.push_back({id, only(propertiesOf(id), propertyNames)});
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    const auto properties = propertiesOf(id);
    if (!properties.contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu item %1 has no %2.").arg(id).arg(name));
        return {};
    }
    return QDBusVariant(properties.value(name));
}

// Events other than a click are accepted for a known item and have no effect.
void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant& /*data*/, uint /*timestamp*/) {
    if (id != 0 && !actionFor(id)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has no item %1.").arg(id));
        return;
    }
    if (eventId == QStringLiteral("clicked")) click(id);
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent>& events) {
    QList<int> unknown;
    if (!withinLimit(events.size())) return unknown;
    // One click per item however often the group names it: a person's click
    // is one event.
    QSet<int> clicked;
    for (const auto& event : events) {
        // Looked up afresh for each event, since an earlier click in the group may have changed
        // the menu.
        if (event.id != 0 && !actionFor(event.id)) {
            if (!unknown.contains(event.id)) unknown.push_back(event.id);
        } else if (event.eventId == QStringLiteral("clicked") && !clicked.contains(event.id)) {
            clicked.insert(event.id);
            click(event.id);
        }
    }
    // Without the test for an empty group, 0 unknown of 0 events would count as all unknown and be
    // refused.
    if (!events.isEmpty() && unknown.size() == events.size()) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has none of these items."));
    }
    return unknown;
}

// False tells the panel it need not fetch the layout again: what listeners to opening change in
// the menu reaches it through the queued signals.
bool DBusMenuExporter::AboutToShow(int id) {
    if (id == 0) emit opening();
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    if (!withinLimit(ids.size())) return {};
    const QList<int> once = distinct(ids);
    for (const int id : once) {
        if (id != 0 && !actionFor(id)) idErrors.push_back(id);
    }
    // Emitted once even when the group names 0 several times, and also when other ids in it are
    // unknown.
    if (once.contains(0)) emit opening();
    return {};
}

void DBusMenuExporter::click(int id) {
    // A panel may still show what the menu no longer offers.
    auto* action = actionFor(id);
    if (!action || action->isSeparator() || !action->isVisible() || !action->isEnabled()) return;
    // Slots connected directly run inside this call, so the menu may be different when it returns.
    action->trigger();
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &menu_) {
        switch (event->type()) {
            case QEvent::ActionAdded: {
                const auto* action = static_cast<QActionEvent*>(event)->action();
                if (!ids_.count(action)) ids_[action] = nextId_++;
                noteChange(true);
                break;
            }
            case QEvent::ActionRemoved: {
                const auto* action = static_cast<QActionEvent*>(event)->action();
                if (const auto found = ids_.find(action); found != ids_.end()) {
                    // The pointer serves only as a key here, so this holds even for an action
                    // being destroyed. Dropping it keeps a later action at the same address from
                    // inheriting the id, and as numbers are not reused, a late click cannot reach
                    // another item.
                    told_.erase(found->second);
                    ids_.erase(found);
                }
                noteChange(true);
                break;
            }
            case QEvent::ActionChanged: noteChange(false); break;
            default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::noteChange(bool layout) {
    // Recorded before the early return, so a new action that follows a text change still turns the
    // pending send into a layout update.
    layoutChanged_ = layoutChanged_ || layout;
    if (sendPending_) return;
    sendPending_ = true;
    QMetaObject::invokeMethod(this, &DBusMenuExporter::sendChanges, Qt::QueuedConnection);
}

void DBusMenuExporter::sendChanges() {
    // Cleared first, so a change made while the signals below are handled queues a send of its
    // own.
    sendPending_ = false;
    QList<DBusMenuItem> changed;
    for (const auto* action : menu_.actions()) {
        const int id = idOf(action);
        auto properties = propertiesOf(action);
        // A new action gets an empty entry here, which differs from its properties and is filled
        // below.
        auto& told = told_[id];
        if (told == properties) continue;
        // Copied before the move into the list empties it. It is stored even when only a layout
        // update goes out, so the same change is not sent again later.
        told = properties;
        changed.push_back({id, std::move(properties)});
    }
    if (layoutChanged_) {
        // A new layout carries every property with it.
        layoutChanged_ = false;
        // With revision 1, one action added and another renamed give a single LayoutUpdated(2, 0),
        // where 0 asks the panel to read the whole menu again.
        ++revision_;
        emit LayoutUpdated(revision_, 0);
    } else if (!changed.isEmpty()) {
        emit ItemsPropertiesUpdated(changed, {});
    }
}

}  // namespace zorvimate
