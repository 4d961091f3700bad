#include "ui/StatusNotifierItem.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

#include "ui/DBusStructure.hpp"

#include "core/base/CoreLog.hpp"

namespace zorvimate {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image) {
    return writeStructure(argument, image.width, image.height, image.pixels);
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image) {
    return readStructure(argument, image.width, image.height, image.pixels);
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& tip) {
    return writeStructure(argument, tip.iconName, tip.images, tip.title, tip.text);
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& tip) {
    return readStructure(argument, tip.iconName, tip.images, tip.title, tip.text);
}

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemObjectPath = QStringLiteral("/StatusNotifierItem");
const QString menuObjectPath = QStringLiteral("/MenuBar");
// Where libdbus tells of the end of a connection.
const QString localPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString localInterface = QStringLiteral("org.freedesktop.DBus.Local");

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusImage>();
        qDBusRegisterMetaType<QList<DBusImage>>();
        qDBusRegisterMetaType<DBusToolTip>();
        return true;
    }();
    (void)registered;
}

// Each item of the process gets names of its own.
int nextItemNumber() {
    static int count = 0;
    return ++count;
}

// The icon at the sizes panels draw it: 22 px in the panel, 64 px where
// they show it large.
QList<DBusImage> imagesOf(const QIcon& icon) {
    QList<DBusImage> images;
    for (const int size : {22, 64}) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        DBusImage out{image.width(), image.height(), {}};
        out.pixels.resize(qsizetype(image.width()) * image.height() * 4);
        auto* to = reinterpret_cast<uchar*>(out.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian(line[x], to);
        }
        images.push_back(std::move(out));
    }
    return images;
}

}  // namespace

bool StatusNotifierItem::watcherOnBus() {
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(watcherService).value();
}

StatusNotifierItem::StatusNotifierItem(const QString& id, QMenu& menu)
    : id_(id),
      connectionName_(QStringLiteral("zorvimate-panel-item-%1").arg(nextItemNumber())),
      bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)),
      menuExporter_(menu) {
    registerTypes();
}

StatusNotifierItem::~StatusNotifierItem() {
    watcher_.reset();
    // The connection's own thread closes it once the last copy is gone, which
    // can be while this object is still being destroyed, and closing touches
    // every object still exported or listening on it. So nothing of this
    // object stays on the connection, not even after the bus ended it.
    if (exported_) {
        bus_.disconnect(QString(), localPath, localInterface, QStringLiteral("Disconnected"), this,
                        SLOT(connectionLost()));
        bus_.unregisterObject(itemObjectPath);
        bus_.unregisterService(serviceName_);
    }
    // The connection closes once the menu's copy of it is gone too.
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool StatusNotifierItem::start() {
    if (!bus_.isConnected()) return false;
    // The name older panels expect; the connection's own name when it is taken.
    serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(connectionName_.section(u'-', -1));
    if (!bus_.registerService(serviceName_)) serviceName_ = bus_.baseService();
    if (!bus_.registerObject(itemObjectPath, this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportScriptableSignals |
                                 QDBusConnection::ExportAllProperties) ||
        !menuExporter_.exportAt(bus_, menuObjectPath)) {
        bus_.unregisterObject(itemObjectPath);
        bus_.unregisterService(serviceName_);
        return false;
    }
    started_ = true;
    exported_ = true;
    QObject::connect(&menuExporter_, &DBusMenuExporter::opening, this, &StatusNotifierItem::menuOpening);
    // The bus ends a connection that breaks its rules (a message over its
    // size limit, say), and the icon then leaves the panel for good: that is
    // said in the log. libdbus tells of the end with a signal of its own.
    bus_.connect(QString(), localPath, localInterface, QStringLiteral("Disconnected"), this, SLOT(connectionLost()));
    // A panel that restarts brings a new watcher, which knows no items yet.
    // Whether one is there is followed from the bus's own signals, so asking
    // it costs no round trip.
    watcher_ = std::make_unique<QDBusServiceWatcher>(watcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
        setWatched(true);
        registerWithWatcher();
    });
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] { setWatched(false); });
    watched_ = watcherOnBus();
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher() {
    auto call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                                               QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* answered) {
        if (answered->isError()) {
            CoreLog::log("The panel did not take the icon: " + answered->error().message().toStdString());
        }
        answered->deleteLater();
    });
}

void StatusNotifierItem::setWatched(bool watched) {
    if (watched_ == watched) return;
    watched_ = watched;
    emit watchedChanged(watched);
}

void StatusNotifierItem::connectionLost() {
    if (!started_) return;
    started_ = false;
    watcher_.reset();
    setWatched(false);
    CoreLog::log("The panel icon lost its connection to the session bus; it stays away until " + id_.toStdString() +
                 " starts again.");
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    pixmaps_ = imagesOf(icon);
    emit NewIcon();
    emit NewAttentionIcon();
}

void StatusNotifierItem::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    emit NewTitle();
}

void StatusNotifierItem::setToolTip(const QString& toolTip) {
    if (toolTip_ == toolTip) return;
    toolTip_ = toolTip;
    emit NewToolTip();
}

void StatusNotifierItem::setNeedsAttention(bool needsAttention) {
    if (needsAttention_ == needsAttention) return;
    needsAttention_ = needsAttention;
    emit NewStatus(status());
}

QString StatusNotifierItem::status() const {
    return needsAttention_ ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

QDBusObjectPath StatusNotifierItem::menuPath() const { return QDBusObjectPath(menuObjectPath); }

void StatusNotifierItem::Activate(int x, int y) { emit menuWanted(QPoint(x, y)); }

void StatusNotifierItem::ContextMenu(int x, int y) { emit menuWanted(QPoint(x, y)); }

// The middle click and the wheel do nothing, as on the old-style tray.
void StatusNotifierItem::SecondaryActivate(int /*x*/, int /*y*/) {}

void StatusNotifierItem::Scroll(int /*delta*/, const QString& /*orientation*/) {}

}  // namespace zorvimate
