/*
 * Gives a test its own D-Bus session bus and a record of the Notify calls that a mock server on it
 * received. The constructor starts the daemon, connects to it and, if capabilities are given,
 * launches the server and waits for its name on the bus. The code under test sends over
 * connection(), and posted() asks the mock over the same connection. Without capabilities no
 * server is started and posted() comes back empty.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSignalSpy>

#include "support/ChildProcess.hpp"

namespace zorvimate::test {

/// One Notify call as the server received it.
struct Posted {
    QString appName;
    quint32 replacesId = 0;
    QString title;
    QString body;
};

/// A private session bus, optionally with a notification server on it
/// (python-dbusmock's notification daemon). Everything stops with the fixture.
class NotificationBus {
public:
    explicit NotificationBus(std::optional<std::string> capabilities) {
        bus_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"});
        address_ = bus_->readLine(std::chrono::seconds(60));
        // Counts across all buses in the process, because a reused name would return an earlier
        // bus's connection.
        static int serial = 0;
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), QString("notify-test-%1").arg(++serial)));
        if (!capabilities) return;
        QDBusServiceWatcher watcher(service, *connection_, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        // env sets the address for the child alone, so the mock joins this bus and the test's own
        // environment is untouched. The capabilities are one space-separated string inside a JSON
        // object.
        server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3", "-m", "dbusmock", "--template",
            "notification_daemon", "--parameters", "{\"capabilities\": \"" + *capabilities + "\"}"});
        if (!connection_->interface()->isServiceRegistered(service)) registered.wait(20000);
    }

    ~NotificationBus() {
        // Closing takes the name; dropping the object would leave the connection registered with
        // Qt.
        if (connection_) QDBusConnection::disconnectFromBus(connection_->name());
    }

    [[nodiscard]] QDBusConnection& connection() { return *connection_; }

    /// The Notify calls the server has seen, oldest first.
    [[nodiscard]] std::vector<Posted> posted() const {
        auto message = QDBusMessage::createMethodCall(service, "/org/freedesktop/Notifications",
                                                      "org.freedesktop.DBus.Mock", "GetMethodCalls");
        message << QString("Notify");
        const auto reply = connection_->call(message);
        std::vector<Posted> calls;
        // An error reply gives an empty list, so a caller that polls for a count simply keeps
        // waiting.
        if (reply.type() != QDBusMessage::ReplyMessage) return calls;
        const auto list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            list.beginStructure();
            quint64 stamp = 0;
            // The time is not used, but it must be read to reach the arguments behind it.
            list >> stamp;
            QVariantList args;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant value;
                list >> value;
                args << value.variant();
            }
            list.endArray();
            list.endStructure();
            // Positions follow Notify's signature; 2 is the icon and is left out.
            calls.push_back({args.value(0).toString(), args.value(1).toUInt(), args.value(3).toString(),
                             args.value(4).toString()});
        }
        list.endArray();
        return calls;
    }

    static inline const QString service = "org.freedesktop.Notifications";

private:
    // Declared first and so destroyed last, after the server and the connection that use the bus.
    std::unique_ptr<test::ChildProcess> bus_;
    std::unique_ptr<test::ChildProcess> server_;
    std::string address_;
    std::unique_ptr<QDBusConnection> connection_;
};

}  // namespace zorvimate::test
