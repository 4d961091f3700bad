// The panel icon as a StatusNotifierItem panel (KDE Plasma, GNOME with the
// AppIndicator extension, XFCE and LXQt panels) sees it: over a session bus
// of the test's own with a StatusNotifierWatcher from python-dbusmock, on a
// real desktop platform. The "TraySni" test entry runs this file under
// dbus-run-session and Xvfb; elsewhere it is skipped, so it never reaches
// the person's own session bus.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "ShellFakes.hpp"
#include "platform/DBusSignalRelay.hpp"
#include "support/ChildProcess.hpp"
#include "ui/Tray.hpp"

namespace zorvimate {
namespace {

const QString watcherService = "org.kde.StatusNotifierWatcher";
const QString menuInterface = "com.canonical.dbusmenu";

struct MenuNode {
    int id = 0;
    QString label;
    bool visible = true;
};

// The items of a dbusmenu layout, depth first: (ia{sv}av), children as variants.
void readLayout(const QDBusArgument& argument, std::vector<MenuNode>& out, bool root) {
    argument.beginStructure();
    MenuNode node;
    argument >> node.id;
    QVariantMap properties;
    argument >> properties;
    node.label = properties.value("label").toString();
    node.visible = properties.value("visible", true).toBool();
    if (!root) out.push_back(node);
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readLayout(child.variant().value<QDBusArgument>(), out, false);
    }
    argument.endArray();
    argument.endStructure();
}

// A call to the item, which lives in this very process: the loop must keep
// running while the answer comes, or the item could never give it.
QDBusMessage callItem(const QDBusMessage& call) {
    QDBusPendingCallWatcher pending(QDBusConnection::sessionBus().asyncCall(call));
    bool answered = false;
    QObject::connect(&pending, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    (void)test::waitUntil([&] { return answered || pending.isFinished(); });
    return pending.reply();
}

class TraySniTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("ZORVIMATE_SNI_BUS") != "1" || QGuiApplication::platformName() == "offscreen") {
            GTEST_SKIP() << "needs a desktop platform and a session bus of its own: the TraySni test entry";
        }
        auto bus = QDBusConnection::sessionBus();
        QDBusServiceWatcher started(watcherService, bus, QDBusServiceWatcher::WatchForRegistration);
        bool up = false;
        QObject::connect(&started, &QDBusServiceWatcher::serviceRegistered, [&] { up = true; });
        watcher_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", "-m", "dbusmock", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.kde.StatusNotifierWatcher"});
        ASSERT_TRUE(test::waitUntil([&] { return up || bus.interface()->isServiceRegistered(watcherService); }));
        mock("AddMethod", {watcherService, "RegisterStatusNotifierItem", "s", "", ""});
        mock("AddProperty", {watcherService, "IsStatusNotifierHostRegistered", true});
        mock("AddProperty", {watcherService, "ProtocolVersion", 0});
    }

    void mock(const QString& method, const QVariantList& arguments) {
        auto call = QDBusMessage::createMethodCall(watcherService, "/StatusNotifierWatcher",
                                                   "org.freedesktop.DBus.Mock", method);
        call.setArguments(arguments);
        const auto reply = QDBusConnection::sessionBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // The item's bus name, from the watcher's record of its registration.
    QString registeredItem() {
        auto call = QDBusMessage::createMethodCall(watcherService, "/StatusNotifierWatcher",
                                                   "org.freedesktop.DBus.Mock", "GetMethodCalls");
        call << QString("RegisterStatusNotifierItem");
        const auto reply = QDBusConnection::sessionBus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        const auto calls = reply.arguments().at(0).value<QDBusArgument>();
        QString service;
        calls.beginArray();
        while (!calls.atEnd()) {
            calls.beginStructure();
            quint64 stamp = 0;
            QVariantList arguments;
            calls >> stamp >> arguments;
            calls.endStructure();
            if (!arguments.isEmpty()) service = arguments.front().toString();
        }
        calls.endArray();
        return service;
    }

    std::vector<MenuNode> layout(const QString& item) {
        auto call = QDBusMessage::createMethodCall(item, "/MenuBar", menuInterface, "GetLayout");
        call << 0 << -1 << QStringList();
        const auto reply = callItem(call);
        std::vector<MenuNode> nodes;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return nodes;
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), nodes, true);
        return nodes;
    }

    QString toolTipTitle(const QString& item) {
        auto call = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        call << QString("org.kde.StatusNotifierItem") << QString("ToolTip");
        const auto reply = callItem(call);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        const auto tip = reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QString icon;
        QString title;
        tip.beginStructure();
        tip >> icon;
        tip.beginArray();
        while (!tip.atEnd()) {
            tip.beginStructure();
            int width = 0;
            int height = 0;
            QByteArray bytes;
            tip >> width >> height >> bytes;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title;
        tip.endStructure();
        return title;
    }

    test::RecordingPrompter prompter;
    std::unique_ptr<test::ChildProcess> watcher_;
};

TEST_F(TraySniTest, TheItemRegistersAndItsMenuKeepsItsIdsAcrossAStatusChange) {
    Tray tray(prompter, "Zorvimate", {});
    MenuState state;
    state.shortVersion = "2.1";
    state.feedSummary = "Feed: calendar.example.org";
    state.status.text = "Last sync: Today 10:05";
    tray.show(state);
    ASSERT_TRUE(tray.showInPanel()) << "a StatusNotifierWatcher is on the bus";
    QString item;
    ASSERT_TRUE(test::waitUntil([&] { return !(item = registeredItem()).isEmpty(); }));

    const auto before = layout(item);
    ASSERT_EQ(before.size(), 11u);
    EXPECT_EQ(before[2].label.toStdString(), "Last sync: Today 10:05");
    EXPECT_EQ(toolTipTitle(item).toStdString(), "Zorvimate - Last sync: Today 10:05");

    // The menu's signals as a panel receives them.
    struct {
        int layouts = 0;
        int properties = 0;
    } heard;
    const auto bus = QDBusConnection::sessionBus();
    DBusSignalRelay layouts(bus, item, "/MenuBar", menuInterface, "LayoutUpdated", [&](auto&) { ++heard.layouts; });
    DBusSignalRelay properties(bus, item, "/MenuBar", menuInterface, "ItemsPropertiesUpdated",
                               [&](auto&) { ++heard.properties; });
    ASSERT_TRUE(layouts.subscribed() && properties.subscribed());
    // A call answered after the signals sent before it: what was sent has arrived.
    const auto settle = [&] {
        (void)layout(item);
        QCoreApplication::processEvents();
    };

    // The same state again: nothing a panel shows changed, nothing is sent.
    tray.show(state);
    settle();
    EXPECT_EQ(heard.layouts, 0);
    EXPECT_EQ(heard.properties, 0);

    // A new status line: the same items under the same ids, only new text.
    state.status.text = "Last sync: Today 10:20";
    tray.show(state);
    ASSERT_TRUE(test::waitUntil([&] { return heard.properties > 0; }));
    settle();
    const auto after = layout(item);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i].id) << i;
    EXPECT_EQ(after[2].label.toStdString(), "Last sync: Today 10:20");
    EXPECT_EQ(heard.layouts, 0) << "a changed text is not a new layout";
    EXPECT_EQ(toolTipTitle(item).toStdString(), "Zorvimate - Last sync: Today 10:20");

    // A problem with a fix brings one new item: one layout update, and the
    // ids already shown stay; once the problem goes, the item is hidden.
    state.status = {true, "No calendar is switched on", Fix::calendar(""), false};
    state.fixTitle = "Choose a calendar…";
    tray.show(state);
    ASSERT_TRUE(test::waitUntil([&] { return heard.layouts > 0; }));
    settle();
    EXPECT_EQ(heard.layouts, 1);
    const auto withFix = layout(item);
    ASSERT_EQ(withFix.size(), before.size() + 1);
    EXPECT_EQ(withFix[3].label.toStdString(), "Choose a calendar…");
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(withFix[i < 3 ? i : i + 1].id, before[i].id) << i;

    state.status = {false, "Last sync: Today 10:30", std::nullopt, false};
    tray.show(state);
    settle();
    EXPECT_EQ(heard.layouts, 1);
    const auto fixed = layout(item);
    EXPECT_FALSE(fixed[3].visible);
    EXPECT_EQ(fixed[3].id, withFix[3].id);
}

}  // namespace
}  // namespace zorvimate
