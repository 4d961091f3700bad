/*
 * Turns what NetworkManager reports over D-Bus into a single up-or-down answer and passes it on
 * only when it flips. Signal handlers, the service watcher and the asynchronous first read all
 * write the same two optional values, then call `apply()`, which judges them through `isUp` and
 * compares the result with the last one. An empty value means unknown and never counts against the
 * network. Everything runs from the event loop, so the shared values have no lock.
 */
#include "platform/NetworkManagerMonitor.hpp"

#include <utility>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include "platform/DBusSignalRelay.hpp"

namespace zorvimate {

namespace {

const QString nmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString nmInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// NetworkManager's NMState values that mean no usable connection.
constexpr std::uint32_t stateAsleep = 10;
constexpr std::uint32_t stateConnecting = 40;
// NMConnectivityState: the host is not connected to any network.
constexpr std::uint32_t connectivityNone = 1;

// A missing property arrives as an invalid QVariant, whose conversion fails, so it becomes empty
// rather than 0.
std::optional<std::uint32_t> unsignedValue(const QVariant& value) {
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional<std::uint32_t>(number) : std::nullopt;
}

QVariantMap propertyMap(const QVariant& argument) {
    // Signals carry a{sv} as a QDBusArgument; demarshal it here.
    if (argument.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(argument.value<QDBusArgument>());
    return argument.toMap();
}

}  // namespace

NetworkManagerMonitor::NetworkManagerMonitor(QDBusConnection bus) : bus_(std::move(bus)) {}

// Defined here because the header only forward-declares the relay and watcher types, and
// unique_ptr needs them complete to delete them.
NetworkManagerMonitor::~NetworkManagerMonitor() = default;

bool NetworkManagerMonitor::isUp(std::optional<std::uint32_t> state, std::optional<std::uint32_t> connectivity) {
    // Both ends are included: 10 and 40 are down, 50 is not, and neither is a value below 10 or an
    // empty one.
    if (state && *state >= stateAsleep && *state <= stateConnecting) return false;
    // Can still bring down a network whose state passed: state 50 with connectivity 1 is down,
    // with connectivity 2 or none known it is up.
    return !(connectivity && *connectivity == connectivityNone);
}

void NetworkManagerMonitor::start(std::function<void(bool up)> onChange) {
    onChange_ = std::move(onChange);
    // A change signal carries only what changed, so a key that is absent keeps its earlier value;
    // a signal with `Connectivity` alone is judged together with the last known `State`.
    const auto takeProperties = [this](const QVariantMap& changed) {
        if (changed.contains(QStringLiteral("State"))) state_ = unsignedValue(changed.value(QStringLiteral("State")));
        if (changed.contains(QStringLiteral("Connectivity"))) {
            connectivity_ = unsignedValue(changed.value(QStringLiteral("Connectivity")));
        }
        apply();
    };
    stateRelay_ = std::make_unique<DBusSignalRelay>(bus_, nmService, nmPath, nmInterface, QStringLiteral("StateChanged"),
                                                    [this](const QDBusMessage& signal) {
                                                        const auto arguments = signal.arguments();
                                                        if (arguments.size() != 1) return;
                                                        state_ = unsignedValue(arguments.constFirst());
                                                        apply();
                                                    });
    // The standard change signal names the interface first; older
    // NetworkManager releases (and their mocks) also send one on their own
    // interface with the changes alone.
    propertiesRelay_ = std::make_unique<DBusSignalRelay>(
        bus_, nmService, nmPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
        [takeProperties](const QDBusMessage& signal) {
            const auto arguments = signal.arguments();
            // The same signal serves every interface on this object path, so changes that belong
            // to another one are passed over.
            if (arguments.size() >= 2 && arguments.constFirst().toString() == nmInterface) {
                takeProperties(propertyMap(arguments.at(1)));
            }
        });
    legacyPropertiesRelay_ = std::make_unique<DBusSignalRelay>(
        bus_, nmService, nmPath, nmInterface, QStringLiteral("PropertiesChanged"),
        [takeProperties](const QDBusMessage& signal) {
            const auto arguments = signal.arguments();
            if (arguments.size() == 1) takeProperties(propertyMap(arguments.constFirst()));
        });
    // Without a bus there is no watcher and no read, and the network keeps counting as up.
    if (!bus_.isConnected()) return;
    // NetworkManager started or restarted: read it afresh. Stopped: nobody
    // answers for the network any more, so it counts as up.
    watcher_ = std::make_unique<QDBusServiceWatcher>(
        nmService, bus_, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, watcher_.get(), [this] { readAll(); });
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, watcher_.get(), [this] {
        state_.reset();
        connectivity_.reset();
        apply();
    });
    // The watcher reports only later arrivals, so a service already running has to be read here.
    // It comes last because the pending call needs `watcher_` as its parent, which also drops an
    // unanswered call when the monitor is destroyed.
    readAll();
}

void NetworkManagerMonitor::readAll() {
    QDBusMessage call = QDBusMessage::createMethodCall(nmService, nmPath, propertiesInterface, QStringLiteral("GetAll"));
    call << nmInterface;
    // Asked without waiting: the answer arrives through the event loop, so a
    // slow NetworkManager never holds up the thread that started the monitor.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), watcher_.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, watcher_.get(),
                     [this](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<QVariantMap> reply = *finished;
                         finished->deleteLater();
                         // A failed read leaves both values as they were; on the first read they
                         // are empty, which counts as up.
                         if (reply.isError()) return;
                         const QVariantMap properties = reply.value();
                         state_ = unsignedValue(properties.value(QStringLiteral("State")));
                         connectivity_ = unsignedValue(properties.value(QStringLiteral("Connectivity")));
                         apply();
                     });
}

void NetworkManagerMonitor::apply() {
    const bool up = isUp(state_, connectivity_);
    if (up == up_) return;
    // Stored before the callback runs, so a nested call to `apply()` compares against the new
    // value. As `up_` begins true, the first report can only be a down.
    up_ = up;
    if (onChange_) onChange_(up);
}

}  // namespace zorvimate
