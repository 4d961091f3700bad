/*
 * Drives DesktopNotifier over a private D-Bus session bus and reads back, from the mock
 * notification server on that bus, what it was sent. Each test builds the bus first and the
 * notifier on its connection second, so the notifier is destroyed before the bus goes. The
 * assertions come after a wait, because the calls to notice and alert do not promise that the
 * server has seen anything when they return. The last test starts no server and reads the log
 * instead.
 */
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/ChildProcess.hpp"
#include "support/LogCapture.hpp"
#include "ShellFakes.hpp"
#include "core/edition/FeedProvider.hpp"
#include "platform/DesktopNotifier.hpp"

namespace zorvimate {
namespace {

/// One Notify call as the server received it.
struct Posted {
    QString appName;
    // Zero asks for a new notification; another value is the id of the one to replace.
    quint32 replacesId = 0;
    QString title;
    QString body;
};

/// A private session bus, optionally with a notification server on it
/// (python-dbusmock's notification daemon). Everything stops with the fixture.
class NotificationBus {
public:
    explicit NotificationBus(std::optional<std::string> capabilities) {
        // --nofork keeps the daemon in the process that ChildProcess holds, and --print-address
        // makes it write the address that the next line reads.
        bus_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"});
        address_ = bus_->readLine(std::chrono::seconds(60));
        // Qt looks connections up by name and hands back the existing one when a name is reused,
        // so each bus gets its own: notify-test-1, then notify-test-2.
        static int serial = 0;
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), QString("notify-test-%1").arg(++serial)));
        if (!capabilities) return;
        // The watcher and its spy exist before the server starts, so a registration cannot slip by
        // between the launch and the wait.
        QDBusServiceWatcher watcher(service, *connection_, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3", "-m", "dbusmock", "--template",
            "notification_daemon", "--parameters", "{\"capabilities\": \"" + *capabilities + "\"}"});
        // The name may be taken already, and then waiting for the signal would be pointless;
        // otherwise the wait ends at the signal or after 20 seconds.
        if (!connection_->interface()->isServiceRegistered(service)) registered.wait(20000);
    }

    ~NotificationBus() {
        // Destroying a QDBusConnection object does not close a named connection, so it is closed
        // by name, while the daemon is still running.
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
        if (reply.type() != QDBusMessage::ReplyMessage) return calls;
        // The reply is an array of structures, each a timestamp and an array of variants; the
        // begin and end calls must follow that nesting exactly.
        const auto list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            list.beginStructure();
            quint64 stamp = 0;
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
            // Notify's arguments start with application name, replaced id, icon, title and body,
            // so index 2, the icon, is passed over. A missing argument reads as an empty string or
            // 0.
            calls.push_back({args.value(0).toString(), args.value(1).toUInt(), args.value(3).toString(),
                             args.value(4).toString()});
        }
        list.endArray();
        return calls;
    }

    static inline const QString service = "org.freedesktop.Notifications";

private:
    // Members are destroyed from the last to the first, so the server stops before the bus it is
    // connected to.
    std::unique_ptr<test::ChildProcess> bus_;
    std::unique_ptr<test::ChildProcess> server_;
    std::string address_;
    std::unique_ptr<QDBusConnection> connection_;
};

TEST(DesktopNotifierTest, PostsToTheServerAndReplacesTheLastChangeNotice) {
    NotificationBus bus(std::string("body body-markup"));
    DesktopNotifier notifier(bus.connection(), "Zorvimate", "com.lumbrix.zorvimate");
    notifier.notice({"Mon 3 Jun: <b>Flight</b> & crew"});
    notifier.alert({"Syncing has failed", "Since 14:05.", "09:14"});
    notifier.notice({"Tue 4 Jun: Meeting moved"});
    ASSERT_TRUE(test::waitUntil([&] { return bus.posted().size() == 3; }));

    const auto posted = bus.posted();
    EXPECT_EQ(posted[0].appName, "Zorvimate");
    EXPECT_EQ(posted[0].title.toStdString(), "Zorvimate: your " + FeedProvider::current().feedNoun + " changed");
    EXPECT_EQ(posted[0].body, "Mon 3 Jun: &lt;b&gt;Flight&lt;/b&gt; &amp; crew") << "the server reads markup";
    EXPECT_EQ(posted[0].replacesId, 0u);
    EXPECT_EQ(posted[1].title, "Syncing has failed");
    EXPECT_EQ(posted[1].body, "Since 14:05.\nLast successful sync: 09:14");
    EXPECT_EQ(posted[1].replacesId, 0u) << "an alert does not replace the change notice";
    EXPECT_EQ(posted[2].body, "Tue 4 Jun: Meeting moved");
    // The server numbers from 1: the first notice got 1 and the alert 2, so a 1 here points past
    // the alert to the earlier notice.
    EXPECT_EQ(posted[2].replacesId, 1u) << "the second change notice takes the first one's place";
}

TEST(DesktopNotifierTest, APlainTextServerGetsTheTextAsItIs) {
    // Without body-markup among the capabilities the text must arrive unescaped: the brackets in
    // <i>x</i> stay brackets.
    NotificationBus bus(std::string("body"));
    DesktopNotifier notifier(bus.connection(), "Zorvimate", "com.lumbrix.zorvimate");
    notifier.alert({"A & B", "<i>x</i>", ""});
    notifier.alert({"A & B", "again", ""});
    ASSERT_TRUE(test::waitUntil([&] { return bus.posted().size() == 2; }));
    const auto posted = bus.posted();
    EXPECT_EQ(posted[0].body, "<i>x</i>\nLast successful sync: ");
    EXPECT_EQ(posted[0].title, "A & B");
    EXPECT_EQ(posted[1].replacesId, 1u) << "the same alert title replaces the earlier one";
}

TEST(DesktopNotifierTest, WithoutAServerItLogsOnceAndCarriesOn) {
    NotificationBus bus(std::nullopt);
    test::LogCapture log;
    DesktopNotifier notifier(bus.connection(), "Zorvimate", "com.lumbrix.zorvimate");
    notifier.notice({"one"});
    notifier.notice({"two"});
    notifier.alert({"three", "", ""});
    // A logged line alone is not enough to stop at: later posts could still be under way and log a
    // second one after the count was taken.
    ASSERT_TRUE(test::waitUntil([&] { return !log.lines().empty() && notifier.idle(); }));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Notification could not be shown (", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace zorvimate
