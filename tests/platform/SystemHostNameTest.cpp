#include <climits>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusVariant>

#include "PrivateSystemBus.hpp"
#include "platform/SystemHostName.hpp"

namespace zorvimate {
namespace {

using test::PrivateSystemBus;

const QString hostname1 = QStringLiteral("org.freedesktop.hostname1");
const QString hostname1Path = QStringLiteral("/org/freedesktop/hostname1");

std::string kernelHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

void startHostnamed(PrivateSystemBus& bus, const QString& pretty) {
    bus.startMock(hostname1, {"org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.hostname1"});
    bus.call(hostname1, hostname1Path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddProperty"),
             {hostname1, QStringLiteral("PrettyHostname"), QVariant::fromValue(QDBusVariant(pretty))});
}

TEST(SystemHostNameTest, PrefersThePrettyNameThenTheKernelName) {
    struct Case {
        const char* name;
        bool hostnamed;
        QString pretty;
        std::string expected;
    };
    const Case cases[] = {
        {"a pretty name", true, QStringLiteral("Anna's Laptop"), "Anna's Laptop"},
        {"no pretty name set", true, QString(), kernelHostName()},
        {"only blanks", true, QStringLiteral("  "), kernelHostName()},
        {"no hostnamed", false, QString(), kernelHostName()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSystemBus bus;
        if (c.hostnamed) startHostnamed(bus, c.pretty);
        const SystemHostName name(bus.connection());
        bus.deliverAnswers(c.hostnamed ? hostname1 : QStringLiteral("org.freedesktop.DBus"));
        EXPECT_EQ(name.machineName(), c.expected);
    }
}

TEST(SystemHostNameTest, ANameIsReadWithoutWaitingForHostnamed) {
    PrivateSystemBus bus;
    startHostnamed(bus, QStringLiteral("Anna's Laptop"));

    // Until hostnamed's answer has been handled, the name is the one a
    // machine without hostnamed has; the read does not wait for it.
    const SystemHostName name(bus.connection());
    EXPECT_EQ(name.machineName(), kernelHostName());
    EXPECT_TRUE(test::waitUntil([&] { return name.machineName() == "Anna's Laptop"; }));

    // A name changed while the program runs is read on a later pass.
    const QString renamed = QStringLiteral("Ben's Desk");
    bus.call(hostname1, hostname1Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
             {hostname1, QStringLiteral("PrettyHostname"), QVariant::fromValue(QDBusVariant(renamed))});
    EXPECT_TRUE(test::waitUntil([&] { return name.machineName() == "Ben's Desk"; }));
}

TEST(SystemHostNameTest, AHostnamedThatDoesNotAnswerHoldsNothingUp) {
    PrivateSystemBus bus;
    startHostnamed(bus, QStringLiteral("Anna's Laptop"));
    bus.holdMocks();

    const SystemHostName name(bus.connection());
    EXPECT_EQ(name.machineName(), kernelHostName());
    // The loop goes on handling events while hostnamed keeps its answer.
    bool handled = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { handled = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(test::waitUntil([&] { return handled; }));
    EXPECT_EQ(name.machineName(), kernelHostName());

    // Its late answer is taken when it comes.
    bus.resumeMocks();
    EXPECT_TRUE(test::waitUntil([&] { return name.machineName() == "Anna's Laptop"; }));
}

TEST(SystemHostNameTest, AHostnamedThatLeavesKeepsTheLastNameItGave) {
    PrivateSystemBus bus;
    startHostnamed(bus, QStringLiteral("Anna's Laptop"));
    const SystemHostName name(bus.connection());
    ASSERT_TRUE(test::waitUntil([&] { return name.machineName() == "Anna's Laptop"; }));
    bus.stopMocks(hostname1);
    // Whatever was asked before it left is answered first; the read after
    // that asks a bus without hostnamed, whose error the daemon gives.
    bus.deliverAnswers();
    EXPECT_EQ(name.machineName(), "Anna's Laptop");
    bus.deliverAnswers();
    EXPECT_EQ(name.machineName(), "Anna's Laptop");
}

}  // namespace
}  // namespace zorvimate
