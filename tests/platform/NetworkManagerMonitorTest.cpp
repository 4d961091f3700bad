/*
 * Checks when the network counts as up, first as a plain rule on two numbers and then through a
 * monitor listening to a mock NetworkManager. The monitor's callback appends each reported change
 * to a list, and nextChange() hands them out one by one in order of arrival. Each test starts the
 * mock before the monitor, so the monitor finds the service present with the state that the test
 * chose.
 */
#include <gtest/gtest.h>

#include <QDBusVariant>

#include "PrivateSystemBus.hpp"
#include "platform/NetworkManagerMonitor.hpp"

namespace zorvimate {
namespace {

using test::PrivateSystemBus;

const QString nm = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// NetworkManager's numbers for its states and connectivity.
constexpr uint disconnected = 20;
constexpr uint connectedGlobal = 70;
constexpr uint noConnectivity = 1;
constexpr uint fullConnectivity = 4;

TEST(NetworkManagerMonitorRuleTest, OnlyNoConnectionAtAllCountsAsDown) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> state;
        std::optional<std::uint32_t> connectivity;
        bool up;
    };
    // States 10 to 40 are down, while 0, 50, 60 and no state at all are up. At state 70 the
    // connectivity decides: 1 makes it down, and 0, 2, 3 and 4 leave it up.
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, true},
        {"state unknown", 0, std::nullopt, true},
        {"asleep", 10, std::nullopt, false},
        {"disconnected", 20, std::nullopt, false},
        {"disconnecting", 30, std::nullopt, false},
        {"connecting", 40, std::nullopt, false},
        {"local network only", 50, std::nullopt, true},
        {"site", 60, std::nullopt, true},
        {"global", 70, 4, true},
        {"connected yet no connectivity", 70, 1, false},
        {"behind a portal", 70, 2, true},
        {"limited", 70, 3, true},
        {"connectivity not checked", 70, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetworkManagerMonitor::isUp(c.state, c.connectivity), c.up);
    }
}

class NetworkManagerMonitorTest : public ::testing::Test {
protected:
    // Called by the tests and not from a SetUp, because the mock has to be running first and its
    // arguments differ between tests.
    void startMonitor() {
        monitor = std::make_unique<NetworkManagerMonitor>(bus.connection());
        monitor->start([this](bool up) { changes.push_back(up); });
    }

    /// Waits for the next reported change and returns it.
    std::optional<bool> nextChange() {
        // Changes that came in early stay in the list and are handed out later. With two changes
        // stored and one taken, the second is returned at once. At the deadline the result is
        // empty, which equals neither true nor false, so the caller's expectation fails.
        const std::size_t seen = taken;
        if (!test::waitUntil([&] { return changes.size() > seen; })) return std::nullopt;
        return changes.at(taken++);
    }

    // Declared before the monitor, so the monitor is destroyed while its bus still exists.
    PrivateSystemBus bus;
    std::unique_ptr<NetworkManagerMonitor> monitor;
    std::vector<bool> changes;
    std::size_t taken = 0;
};

TEST_F(NetworkManagerMonitorTest, ReportsEachChangeOfStateAndConnectivity) {
    bus.startMock(nm, {"--template", "networkmanager"});
    startMonitor();
    struct Step {
        const char* name;
        QString method;
        uint value;
        bool up;
    };
    const Step steps[] = {
        {"disconnected", QStringLiteral("SetGlobalConnectionState"), disconnected, false},
        {"connected again", QStringLiteral("SetGlobalConnectionState"), connectedGlobal, true},
        {"connectivity lost", QStringLiteral("SetConnectivity"), noConnectivity, false},
        {"connectivity back", QStringLiteral("SetConnectivity"), fullConnectivity, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Each change is awaited before the next is made, so two steps cannot merge into one. The
        // value is passed as an unsigned integer because D-Bus distinguishes it from a signed one.
        bus.call(nm, nmPath, mockInterface, step.method, {QVariant::fromValue(step.value)});
        EXPECT_EQ(nextChange(), step.up);
    }
    EXPECT_EQ(changes.size(), std::size(steps)) << "the first answer (up) is no change";
}

TEST_F(NetworkManagerMonitorTest, ReadsTheStandardPropertyChangeSignal) {
    bus.startMock(nm, {"--template", "networkmanager"});
    startMonitor();
    // The signal carries an interface name, a map of changed values and a list of names whose
    // values were dropped, which is empty here.
    const QVariantMap changed{{QStringLiteral("Connectivity"), QVariant::fromValue(noConnectivity)}};
    bus.call(nm, nmPath, mockInterface, QStringLiteral("EmitSignal"),
             {QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
              QStringLiteral("sa{sv}as"),
              QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(nm)),
                                               QVariant::fromValue(QDBusVariant(changed)),
                                               QVariant::fromValue(QDBusVariant(QStringList{}))})});
    EXPECT_EQ(nextChange(), false);
}

TEST_F(NetworkManagerMonitorTest, StartsDownWhenNetworkManagerSaysSoAndCountsUpWhenItGoes) {
    bus.startMock(nm, {"--template", "networkmanager", "--parameters", R"({"State": 20})"});
    startMonitor();
    // A monitor counts as up until told otherwise, so a first answer of 20 is reported as a change
    // to down.
    EXPECT_EQ(nextChange(), false);
    // With the service gone nothing is known about the network, which counts as up, as in the
    // first row of the rule test.
    bus.stopMocks(nm);
    EXPECT_EQ(nextChange(), true);
}

}  // namespace
}  // namespace zorvimate
