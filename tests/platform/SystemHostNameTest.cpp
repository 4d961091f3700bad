#include <climits>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusVariant>

#include "PrivateSystemBus.hpp"
#include "platform/SystemHostName.hpp"

namespace zorvimate {
namespace {

const QString hostname1 = QStringLiteral("org.freedesktop.hostname1");

std::string kernelHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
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
        test::PrivateSystemBus bus;
        if (c.hostnamed) {
            bus.startMock(hostname1, {"org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                      "org.freedesktop.hostname1"});
            bus.call(hostname1, QStringLiteral("/org/freedesktop/hostname1"), QStringLiteral("org.freedesktop.DBus.Mock"),
                     QStringLiteral("AddProperty"),
                     {hostname1, QStringLiteral("PrettyHostname"), QVariant::fromValue(QDBusVariant(c.pretty))});
        }
        EXPECT_EQ(SystemHostName(bus.connection()).machineName(), c.expected);
    }
}

}  // namespace
}  // namespace zorvimate
