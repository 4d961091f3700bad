#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "NotificationBus.hpp"
#include "ShellFakes.hpp"
#include "core/edition/FeedProvider.hpp"
#include "platform/DesktopNotifier.hpp"

namespace zorvimate {
namespace {

using test::NotificationBus;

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
    EXPECT_EQ(posted[2].replacesId, 1u) << "the second change notice takes the first one's place";
}

TEST(DesktopNotifierTest, APlainTextServerGetsTheTextAsItIs) {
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
    ASSERT_TRUE(test::waitUntil([&] { return !log.lines().empty() && notifier.idle(); }));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Notification could not be shown (", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace zorvimate
