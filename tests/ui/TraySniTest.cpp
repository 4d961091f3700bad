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
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include "SettingsBesideTray.hpp"
#include "SettingsWindowFixture.hpp"
#include "ShellFakes.hpp"
#include "platform/DBusSignalRelay.hpp"
#include "support/ChildProcess.hpp"
#include "support/LogCapture.hpp"
#include "ui/Tray.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace zorvimate {
namespace {

const QString watcherService = "org.kde.StatusNotifierWatcher";
const QString menuInterface = "com.canonical.dbusmenu";

struct MenuNode {
    int id = 0;
    QString label;
    bool visible = true;
    bool enabled = true;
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
    node.enabled = properties.value("enabled", true).toBool();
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
        startWatcher();
    }

    // A watcher as a panel brings it: it takes registrations and says a host is there.
    void startWatcher() {
        auto bus = QDBusConnection::sessionBus();
        QDBusServiceWatcher started(watcherService, bus, QDBusServiceWatcher::WatchForRegistration);
        bool up = false;
        QObject::connect(&started, &QDBusServiceWatcher::serviceRegistered, [&] { up = true; });
        watcher_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", "-m", "dbusmock", "--session", "--template", ZORVIMATE_SNI_WATCHER});
        ASSERT_TRUE(test::waitUntil([&] { return up || bus.interface()->isServiceRegistered(watcherService); }));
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

    QVariant itemProperty(const QString& item, const QString& name) {
        auto call = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                                   "Get");
        call << QString("org.kde.StatusNotifierItem") << name;
        const auto reply = callItem(call);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    QString toolTipTitle(const QString& item) {
        const auto tip = itemProperty(item, "ToolTip").value<QDBusArgument>();
        QString icon;
        QString title;
        tip.beginStructure();
        tip >> icon;
        (void)imageSizes(tip);
        tip >> title;
        tip.endStructure();
        return title;
    }

    std::vector<std::pair<int, int>> iconSizes(const QString& item) {
        return imageSizes(itemProperty(item, "IconPixmap").value<QDBusArgument>());
    }

    // Pictures, a(iiay), as (width, height), each checked to carry four bytes a pixel.
    static std::vector<std::pair<int, int>> imageSizes(const QDBusArgument& images) {
        std::vector<std::pair<int, int>> sizes;
        images.beginArray();
        while (!images.atEnd()) {
            images.beginStructure();
            int width = 0;
            int height = 0;
            QByteArray bytes;
            images >> width >> height >> bytes;
            images.endStructure();
            EXPECT_EQ(bytes.size(), qsizetype(width) * height * 4);
            sizes.emplace_back(width, height);
        }
        images.endArray();
        return sizes;
    }

    // A click on a menu item as a panel sends it.
    QDBusMessage click(const QString& item, int id) {
        auto call = QDBusMessage::createMethodCall(item, "/MenuBar", menuInterface, "Event");
        call << id << QString("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
        return callItem(call);
    }

    // A tray in the panel showing `state`, and the item's bus name.
    QString showInPanel(Tray& tray, const MenuState& state) {
        tray.show(state);
        EXPECT_TRUE(tray.showInPanel()) << "a StatusNotifierWatcher is on the bus";
        QString item;
        EXPECT_TRUE(test::waitUntil([&] { return !(item = registeredItem()).isEmpty(); }));
        return item;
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
    const QString item = showInPanel(tray, state);
    ASSERT_FALSE(item.isEmpty());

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
    // Hidden, it offers no fix of a problem that has gone to a panel that
    // lists hidden items too.
    EXPECT_EQ(fixed[3].label.toStdString(), "");
    EXPECT_FALSE(fixed[3].enabled);
}

TEST_F(TraySniTest, TheTitleCarriesTheStatusLineAndTheStatusAsksForAttentionDuringAProblem) {
    Tray tray(prompter, "Zorvimate", {});
    MenuState state;
    state.status.text = "Last sync: Today 10:05";
    const QString item = showInPanel(tray, state);
    ASSERT_FALSE(item.isEmpty());
    EXPECT_TRUE(tray.shownInPanel());

    EXPECT_EQ(itemProperty(item, "Title").toString().toStdString(), "Zorvimate - Last sync: Today 10:05");
    EXPECT_EQ(itemProperty(item, "Status").toString().toStdString(), "Active");
    EXPECT_EQ(itemProperty(item, "Id").toString().toStdString(), "Zorvimate");
    EXPECT_EQ(itemProperty(item, "Category").toString().toStdString(), "ApplicationStatus");
    EXPECT_EQ(itemProperty(item, "Menu").value<QDBusObjectPath>().path().toStdString(), "/MenuBar");
    const std::vector<std::pair<int, int>> sizes = {{22, 22}, {64, 64}};
    EXPECT_EQ(iconSizes(item), sizes);

    struct {
        int titles = 0;
        int tips = 0;
        int icons = 0;
        std::vector<std::string> statuses;
    } heard;
    const auto bus = QDBusConnection::sessionBus();
    const QString sni = "org.kde.StatusNotifierItem";
    DBusSignalRelay titles(bus, item, "/StatusNotifierItem", sni, "NewTitle", [&](auto&) { ++heard.titles; });
    DBusSignalRelay tips(bus, item, "/StatusNotifierItem", sni, "NewToolTip", [&](auto&) { ++heard.tips; });
    DBusSignalRelay icons(bus, item, "/StatusNotifierItem", sni, "NewIcon", [&](auto&) { ++heard.icons; });
    DBusSignalRelay statuses(bus, item, "/StatusNotifierItem", sni, "NewStatus", [&](const QDBusMessage& signal) {
        heard.statuses.push_back(signal.arguments().value(0).toString().toStdString());
    });
    ASSERT_TRUE(titles.subscribed() && tips.subscribed() && icons.subscribed() && statuses.subscribed());
    // A call answered after the signals sent before it: what was sent has arrived.
    const auto settle = [&] {
        (void)itemProperty(item, "Status");
        QCoreApplication::processEvents();
    };

    state.status = {true, "Sign in to Outlook", Fix::signIn("outlook"), false};
    state.fixTitle = "Sign in to Outlook…";
    tray.show(state);
    ASSERT_TRUE(test::waitUntil([&] { return !heard.statuses.empty(); }));
    settle();
    EXPECT_EQ(heard.statuses, std::vector<std::string>{"NeedsAttention"});
    EXPECT_EQ(heard.titles, 1);
    EXPECT_EQ(heard.tips, 1);
    EXPECT_EQ(heard.icons, 1) << "the problem icon";
    EXPECT_EQ(itemProperty(item, "Status").toString().toStdString(), "NeedsAttention");
    EXPECT_EQ(itemProperty(item, "Title").toString().toStdString(), "Zorvimate - Sign in to Outlook");
    EXPECT_EQ(toolTipTitle(item).toStdString(), "Zorvimate - Sign in to Outlook");

    // The same state again tells the panel nothing.
    tray.show(state);
    settle();
    EXPECT_EQ(heard.statuses.size(), 1u);
    EXPECT_EQ(heard.titles, 1);
    EXPECT_EQ(heard.icons, 1);

    // A sync while the problem stands shows the arrows and "Syncing…": no
    // attention asked; the problem back after it asks again.
    state.syncing = true;
    tray.show(state);
    state.syncing = false;
    tray.show(state);
    state.status = {false, "Last sync: Today 10:30", std::nullopt, false};
    tray.show(state);
    ASSERT_TRUE(test::waitUntil([&] { return heard.statuses.size() >= 4; }));
    settle();
    EXPECT_EQ(heard.statuses, (std::vector<std::string>{"NeedsAttention", "Active", "NeedsAttention", "Active"}));
    EXPECT_EQ(itemProperty(item, "Status").toString().toStdString(), "Active");
    EXPECT_EQ(itemProperty(item, "Title").toString().toStdString(), "Zorvimate - Last sync: Today 10:30");
}

TEST_F(TraySniTest, AClickFromThePanelRunsTheItemsActionWhileItIsEnabled) {
    std::vector<std::string> called;
    TrayActions actions;
    actions.syncNow = [&] { called.push_back("syncNow"); };
    actions.settings = [&] { called.push_back("settings"); };
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.status.text = "Last sync: Today 10:05";
    const QString item = showInPanel(tray, state);
    ASSERT_FALSE(item.isEmpty());
    const auto idOf = [&](const std::string& label) {
        for (const auto& node : layout(item)) {
            if (node.label.toStdString() == label) return node.id;
        }
        return -1;
    };
    const int syncNow = idOf("Sync now");
    ASSERT_GT(syncNow, 0);
    const int settings = idOf("Settings…");
    ASSERT_GT(settings, 0);

    ASSERT_EQ(click(item, syncNow).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return !called.empty(); }));
    EXPECT_EQ(called, std::vector<std::string>{"syncNow"});

    // While syncing the same item is disabled: a click a panel still sends
    // does nothing. Other items still work.
    called.clear();
    state.syncing = true;
    tray.show(state);
    const auto enabled = [&](int id) {
        for (const auto& node : layout(item)) {
            if (node.id == id) return node.enabled;
        }
        return true;
    };
    ASSERT_TRUE(test::waitUntil([&] { return !enabled(syncNow); }));
    ASSERT_EQ(click(item, syncNow).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(click(item, settings).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return !called.empty(); }));
    EXPECT_EQ(called, std::vector<std::string>{"settings"});

    // An id the menu never had is an error, not a click.
    EXPECT_EQ(click(item, 9999).type(), QDBusMessage::ErrorMessage);
}

TEST_F(TraySniTest, ActivateOpensTheMenuWhereThePanelSays) {
    Tray tray(prompter, "Zorvimate", {});
    const QString item = showInPanel(tray, {});
    ASSERT_FALSE(item.isEmpty());
    EXPECT_TRUE(itemProperty(item, "ItemIsMenu").toBool());

    auto call = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    call << 200 << 100;
    ASSERT_EQ(callItem(call).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return tray.menu().isVisible(); }));
    EXPECT_EQ(tray.menu().geometry().topLeft(), QPoint(200, 100));
    tray.menu().hide();

    // The middle click does nothing, as on the old-style tray.
    auto middle = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                 "SecondaryActivate");
    middle << 200 << 100;
    ASSERT_EQ(callItem(middle).type(), QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
    EXPECT_FALSE(tray.menu().isVisible());
}

TEST_F(TraySniTest, TheItemRegistersAgainWhenThePanelComesBack) {
    Tray tray(prompter, "Zorvimate", {});
    const QString item = showInPanel(tray, {});
    ASSERT_FALSE(item.isEmpty());

    watcher_->stop();
    // The item hears of it from the bus a moment later.
    EXPECT_TRUE(test::waitUntil([&] { return !tray.shownInPanel(); }));
    startWatcher();
    ASSERT_TRUE(test::waitUntil([&] { return registeredItem() == item; }));
    EXPECT_TRUE(tray.shownInPanel());
}

// A panel that quits or restarts takes the icon, and with it the menu's
// Quit: while it is away, Settings offers a Quit of its own, and once the
// icon is back in a panel, Settings leaves it to the menu again.
TEST_F(TraySniTest, SettingsOffersQuitWhileTheIconIsOutOfThePanel) {
    test::ModelFixture fx;
    Tray tray(prompter, "Zorvimate", {});
    const QString item = showInPanel(tray, {});
    ASSERT_FALSE(item.isEmpty());
    SettingsWindow settings(*fx.model, test::settingsFollowingThePanel(tray));
    settings.show();
    auto* quit = settings.findChild<QPushButton*>("quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_FALSE(quit->isVisible()) << "the icon is in the panel";

    for (const bool panel : {false, true}) {
        SCOPED_TRACE(panel ? "the panel is back" : "the panel quit");
        if (panel) {
            startWatcher();
        } else {
            watcher_->stop();
        }
        EXPECT_TRUE(test::waitUntil([&] { return tray.shownInPanel() == panel; }));
        EXPECT_TRUE(test::waitUntil([&] { return quit->isVisible() != panel; }));
    }
    settings.hide();
}

// The menu as a panel draws it: the status lines as items that cannot be
// chosen (no hover, no click), the commands as ones that can; "_" is the
// protocol's access-key mark, so a label's own "_" goes out doubled, and a
// "&" of the text itself goes out as it is.
TEST_F(TraySniTest, LinesGoOutAsItemsThatCannotBeChosenWithTheirOwnUnderscoresAndAmpersands) {
    Tray tray(prompter, "Zorvimate", {});
    MenuState state;
    state.shortVersion = "2.1";
    state.feedSummary = "Feed: my_calendar.example.org";
    state.status = {true, "Sign in to Tom & Ann_s Outlook", Fix::signIn("outlook"), false};
    state.fixTitle = "Sign in to Out_look…";
    const QString item = showInPanel(tray, state);
    ASSERT_FALSE(item.isEmpty());

    struct Case {
        const char* label;
        bool enabled;
    };
    const Case cases[] = {
        {"Zorvimate 2.1", false},
        {"Feed: my__calendar.example.org", false},
        {"Sign in to Tom & Ann__s Outlook", false},
        {"Sign in to Out__look…", true},
        {"Sync now", true},
    };
    std::vector<MenuNode> shown;
    for (const auto& node : layout(item)) {
        if (node.visible && !node.label.isEmpty()) shown.push_back(node);
    }
    ASSERT_GE(shown.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(shown[i].label.toStdString(), cases[i].label);
        EXPECT_EQ(shown[i].enabled, cases[i].enabled);
    }
}

// A panel that holds a layout asks for it again when the revision it is
// told of is new; one that stayed would leave it showing the old menu.
TEST_F(TraySniTest, ALayoutChangeRaisesTheRevision) {
    Tray tray(prompter, "Zorvimate", {});
    MenuState state;
    state.status.text = "Last sync: Today 10:05";
    const QString item = showInPanel(tray, state);
    ASSERT_FALSE(item.isEmpty());
    const auto revision = [&] {
        auto call = QDBusMessage::createMethodCall(item, "/MenuBar", menuInterface, "GetLayout");
        call << 0 << -1 << QStringList();
        const auto reply = callItem(call);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().at(0).toUInt() : 0u;
    };
    std::vector<uint> announced;
    const auto heard = [&](const QDBusMessage& signal) { announced.push_back(signal.arguments().at(0).toUInt()); };
    DBusSignalRelay layouts(QDBusConnection::sessionBus(), item, "/MenuBar", menuInterface, "LayoutUpdated", heard);
    ASSERT_TRUE(layouts.subscribed());
    const uint first = revision();
    ASSERT_GT(first, 0u);

    // Each new item is a new layout: a fix, then an update note.
    state.status = {true, "No calendar is switched on", Fix::calendar(""), false};
    state.fixTitle = "Choose a calendar…";
    tray.show(state);
    ASSERT_TRUE(test::waitUntil([&] { return announced.size() == 1; }));
    EXPECT_GT(announced[0], first);
    EXPECT_EQ(revision(), announced[0]);
    state.updateNote = "updated from v2.0";
    tray.show(state);
    ASSERT_TRUE(test::waitUntil([&] { return announced.size() == 2; }));
    EXPECT_GT(announced[1], announced[0]);
    EXPECT_EQ(revision(), announced[1]);
}

// Any program of the session may call the menu. One that names an item a
// million times must not make an answer over the bus's size limit (the bus
// would end the item's connection and the icon would be gone for the rest
// of the run): each item is answered once, and a call may name only so many.
TEST_F(TraySniTest, AGroupCallIsAnsweredOncePerItemAndBounded) {
    int syncs = 0;
    TrayActions actions;
    actions.syncNow = [&] { ++syncs; };
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.status.text = "Last sync: Today 10:05";
    const QString item = showInPanel(tray, state);
    ASSERT_FALSE(item.isEmpty());
    int syncNow = 0;
    for (const auto& node : layout(item)) {
        if (node.label == "Sync now") syncNow = node.id;
    }
    ASSERT_GT(syncNow, 0);
    test::LogCapture log;
    const auto groupProperties = [&](const QList<int>& ids) {
        auto call = QDBusMessage::createMethodCall(item, "/MenuBar", menuInterface, "GetGroupProperties");
        call << QVariant::fromValue(ids) << QStringList();
        return callItem(call);
    };
    const auto stillThere = [&] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(item).value() && tray.shownInPanel();
    };

    // Within the bound: each known id once, the unknown ones left out.
    QList<int> some(DBusMenuExporter::maxIdsPerCall - 1, syncNow);
    some.push_back(9999);
    const auto answer = groupProperties(some);
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    // a(ia{sv}), read as a panel reads it.
    std::vector<std::pair<int, QVariantMap>> items;
    const auto list = answer.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        int id = 0;
        QVariantMap properties;
        list.beginStructure();
        list >> id >> properties;
        list.endStructure();
        items.emplace_back(id, properties);
    }
    list.endArray();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, syncNow);
    EXPECT_EQ(items[0].second.value("label").toString(), "Sync now");

    // A million copies: refused whole, in a few bytes, and the icon stays.
    const auto flood = groupProperties(QList<int>(1'000'000, syncNow));
    EXPECT_EQ(flood.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(flood.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded") << flood.errorMessage().toStdString();
    EXPECT_TRUE(stillThere());

    // Events and the about-to-show group: a click named many times is one
    // click, an unknown id is told once.
    auto events = QDBusMessage::createMethodCall(item, "/MenuBar", menuInterface, "EventGroup");
    QList<DBusMenuEvent> clicks(DBusMenuExporter::maxIdsPerCall - 1,
                                DBusMenuEvent{syncNow, "clicked", QDBusVariant(QString()), 0});
    clicks.push_back({777, "clicked", QDBusVariant(QString()), 0});
    events << QVariant::fromValue(clicks);
    const auto clicked = callItem(events);
    ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(clicked.arguments().at(0)), QList<int>{777});
    ASSERT_TRUE(test::waitUntil([&] { return syncs > 0; }));
    auto toShow = QDBusMessage::createMethodCall(item, "/MenuBar", menuInterface, "AboutToShowGroup");
    toShow << QVariant::fromValue(QList<int>{syncNow, 555, 555, 0});
    const auto shown = callItem(toShow);
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(shown.arguments().at(1)), QList<int>{555});
    for (const char* method : {"EventGroup", "AboutToShowGroup"}) {
        SCOPED_TRACE(method);
        auto call = QDBusMessage::createMethodCall(item, "/MenuBar", menuInterface, method);
        if (std::string(method) == "EventGroup") {
            call << QVariant::fromValue(QList<DBusMenuEvent>(DBusMenuExporter::maxIdsPerCall + 1, clicks.front()));
        } else {
            call << QVariant::fromValue(QList<int>(DBusMenuExporter::maxIdsPerCall + 1, syncNow));
        }
        EXPECT_EQ(callItem(call).errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
    }

    // The icon is still there and still answers; nothing was said of it.
    EXPECT_TRUE(stillThere());
    EXPECT_EQ(layout(item).size(), 11u);
    QCoreApplication::processEvents();
    EXPECT_EQ(syncs, 1);
    EXPECT_TRUE(log.lines().empty());
}

// While the Terms of Service wait for an answer they block every other
// window, the menu's among them: both clicks on the icon, and a panel that
// opens the menu itself (announced with either call), bring the terms
// forward, and the tooltip says why. A menu item that would open a window
// (under the terms, where it takes no input) brings them forward too,
// chosen from the panel's own menu or from the one Qt draws (the old-style
// tray, Wayland); a question opens above the terms, so those items still ask.
TEST_F(TraySniTest, WhileTheTermsWaitEveryClickBringsThemForward) {
    int shown = 0;
    std::vector<std::string> called;
    TrayActions actions;
    actions.showTerms = [&] { ++shown; };
    const std::pair<std::function<void()>*, const char*> recorded[] = {
        {&actions.fix, "fix"},         {&actions.whatsNew, "whatsNew"}, {&actions.syncNow, "syncNow"},
        {&actions.settings, "settings"}, {&actions.openLog, "openLog"},   {&actions.help, "help"},
        {&actions.checkForUpdates, "checkForUpdates"}};
    for (const auto& [slot, name] : recorded) {
        *slot = [&called, name = std::string(name)] { called.push_back(name); };
    }
    Tray tray(prompter, "Zorvimate", actions);
    MenuState state;
    state.status = {true, "Agree to the Terms of Service to start", Fix::terms(), false};
    state.fixTitle = "Review the Terms of Service…";
    state.updateNote = "updated from v2.0";
    const QString item = showInPanel(tray, state);
    ASSERT_FALSE(item.isEmpty());
    EXPECT_EQ(toolTipTitle(item).toStdString(), "Zorvimate - The Terms of Service are waiting for your answer");
    EXPECT_FALSE(itemProperty(item, "ItemIsMenu").toBool()) << "a left click is the item's, not the menu's";

    const auto call = [&](const QString& path, const QString& interface, const char* method, auto... arguments) {
        auto message = QDBusMessage::createMethodCall(item, path, interface, method);
        (message << ... << arguments);
        return callItem(message).type();
    };
    const QString sni = "org.kde.StatusNotifierItem";
    int expected = 0;
    for (const char* method : {"Activate", "ContextMenu"}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(call("/StatusNotifierItem", sni, method, 200, 100), QDBusMessage::ReplyMessage);
        ++expected;
        ASSERT_TRUE(test::waitUntil([&] { return shown == expected; }));
        EXPECT_FALSE(tray.menu().isVisible());
    }
    ASSERT_EQ(call("/MenuBar", menuInterface, "AboutToShow", 0), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return shown == 3; })) << "a panel that draws the menu itself";
    // Panels that announce the menu with the group call name the root (0)
    // among the items they are about to show.
    ASSERT_EQ(call("/MenuBar", menuInterface, "AboutToShowGroup", QVariant::fromValue(QList<int>{0})),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return shown == 4; })) << "a panel that announces the menu with the group call";

    struct Case {
        const char* label;
        const char* runs;  // null: the terms come forward instead
    };
    const Case cases[] = {
        {"Review the Terms of Service…", nullptr},
        {"What\u2019s new (updated from v2.0)", nullptr},
        {"Sync now", nullptr},
        {"Settings…", nullptr},
        {"Open log", nullptr},
        {"Help", nullptr},
        {"Check for Updates…", "checkForUpdates"},
        {"Quit Zorvimate…", "the quit question"},
    };
    const auto choose = [&](const char* label, bool fromPanel) {
        if (fromPanel) {
            for (const auto& node : layout(item)) {
                if (node.visible && node.label == QString::fromUtf8(label)) return click(item, node.id).type();
            }
            return QDBusMessage::InvalidMessage;
        }
        for (auto* action : tray.actions()) {
            if (action->text() == QString::fromUtf8(label)) {
                action->trigger();
                return QDBusMessage::ReplyMessage;
            }
        }
        return QDBusMessage::InvalidMessage;
    };
    for (const bool fromPanel : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (fromPanel ? ", from the panel's menu" : ", from Qt's menu"));
            const int before = shown;
            const std::size_t asked = prompter.asked.size();
            called.clear();
            ASSERT_EQ(choose(c.label, fromPanel), QDBusMessage::ReplyMessage);
            ASSERT_TRUE(test::waitUntil(
                [&] { return shown > before || !called.empty() || prompter.asked.size() > asked; }));
            QCoreApplication::processEvents();
            std::vector<std::string> ran = called;
            if (prompter.asked.size() > asked) ran.push_back("the quit question");
            EXPECT_EQ(ran, c.runs ? std::vector<std::string>{c.runs} : std::vector<std::string>{});
            EXPECT_EQ(shown, c.runs ? before : before + 1);
        }
    }
    called.clear();
    const int broughtForward = shown;

    // Agreed: the clicks open the menu again.
    state.status = {false, "Last sync: Today 10:05", std::nullopt, false};
    tray.show(state);
    EXPECT_TRUE(itemProperty(item, "ItemIsMenu").toBool());
    EXPECT_EQ(toolTipTitle(item).toStdString(), "Zorvimate - Last sync: Today 10:05");
    ASSERT_EQ(call("/StatusNotifierItem", sni, "Activate", 200, 100), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return tray.menu().isVisible(); }));
    tray.menu().hide();
    ASSERT_EQ(call("/MenuBar", menuInterface, "AboutToShow", 0), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call("/MenuBar", menuInterface, "AboutToShowGroup", QVariant::fromValue(QList<int>{0})),
              QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, broughtForward);
    // And the items open their windows.
    ASSERT_EQ(choose("Help", true), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return !called.empty(); }));
    EXPECT_EQ(called, std::vector<std::string>{"help"});
    EXPECT_EQ(shown, broughtForward);
}

// A panel at the bottom of the screen: a menu opened below the click would
// not fit, and moved up only as far as it must, it would cover the icon.
// It opens above the point the panel gives instead.
TEST_F(TraySniTest, NearTheScreensBottomTheMenuOpensAboveTheIcon) {
    Tray tray(prompter, "Zorvimate", {});
    const QString item = showInPanel(tray, {});
    ASSERT_FALSE(item.isEmpty());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.height(), 800) << "the test's X server has a 1280 x 800 screen";

    struct Case {
        const char* name;
        QPoint at;
        bool above;
    };
    for (const auto& c : {Case{"a panel at the bottom", {300, screen.bottom() - 5}, true},
                          Case{"a panel at the top", {300, screen.top() + 24}, false}}) {
        SCOPED_TRACE(c.name);
        auto activate =
            QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
        activate << c.at.x() << c.at.y();
        ASSERT_EQ(callItem(activate).type(), QDBusMessage::ReplyMessage);
        ASSERT_TRUE(test::waitUntil([&] { return tray.menu().isVisible(); }));
        const QRect menu = tray.menu().geometry();
        if (c.above) {
            EXPECT_LT(menu.bottom(), c.at.y()) << "the menu covers the icon";
        } else {
            EXPECT_EQ(menu.topLeft(), c.at) << "room below: the menu opens where the panel says";
        }
        EXPECT_TRUE(screen.contains(menu));
        tray.menu().hide();
        QCoreApplication::processEvents();
    }
}

// With the icon in the panel, closing Settings needs no word: the icon is
// the way back.
TEST_F(TraySniTest, WithTheIconInThePanelClosingSettingsSaysNothing) {
    std::vector<DesktopNotification> posted;
    TrayActions actions;
    actions.notify = [&](DesktopNotification notification) { posted.push_back(std::move(notification)); };
    Tray tray(prompter, "Zorvimate", actions);
    const QString item = showInPanel(tray, {});
    ASSERT_FALSE(item.isEmpty());
    ASSERT_TRUE(tray.shownInPanel());
    test::LogCapture log;
    tray.settingsClosed();
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(log.lines().empty());
}

// Qt's own panel icon, hidden while the item shows the icon, still puts the
// menu on the bus over a connection of its own, and closes that connection on
// Qt's D-Bus thread once the icon is gone. The menu must be gone by then: that
// thread could otherwise reach it while the tray's owner destroys it.
TEST_F(TraySniTest, WhenTheTrayGoesItsMenuIsGoneBeforeQtsIconClosesItsConnection) {
    auto tray = std::make_unique<Tray>(prompter, "Zorvimate", TrayActions{});
    const QString item = showInPanel(*tray, {});
    ASSERT_FALSE(item.isEmpty());
    ASSERT_EQ(tray->icon().contextMenu(), &tray->menu()) << "Qt's icon has the menu to put on the bus";
    const QPointer<QMenu> menu = &tray->menu();
    bool iconGone = false;
    bool menuGoneBefore = false;
    // Told once the icon has let go of its connection.
    QObject::connect(&tray->icon(), &QObject::destroyed, [&] {
        iconGone = true;
        menuGoneBefore = menu.isNull();
    });
    tray.reset();
    ASSERT_TRUE(iconGone);
    EXPECT_TRUE(menuGoneBefore);
}

// The bus ends a connection that breaks its rules, and the icon then leaves
// the panel for the rest of the run: that is said in the log. To break them
// here the item's own connection sends more file descriptors in one message
// than the bus takes.
TEST_F(TraySniTest, LosingTheBusConnectionIsLogged) {
    Tray tray(prompter, "Zorvimate", {});
    const QString item = showInPanel(tray, {});
    ASSERT_FALSE(item.isEmpty());
    ASSERT_TRUE(tray.shownInPanel());
    test::LogCapture log;

    QDBusConnection connection("zorvimate-panel-item-" + item.section(u'-', -1));
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing);
    auto message = QDBusMessage::createSignal("/Test", "org.zorvimate.Test", "ManyFiles");
    QList<QDBusUnixFileDescriptor> files;
    for (int i = 0; i < 40; ++i) files.push_back(QDBusUnixFileDescriptor(2));
    message << QVariant::fromValue(files);
    ASSERT_TRUE(connection.send(message));

    ASSERT_TRUE(test::waitUntil([&] { return !log.lines().empty(); }));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"The panel icon lost its connection to the session bus; it stays "
                                                    "away until Zorvimate starts again."});
    EXPECT_FALSE(tray.shownInPanel());
}

}  // namespace
}  // namespace zorvimate
