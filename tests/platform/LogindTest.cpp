/*
 * Checks awake holds and wake signals against a mock logind on a private bus. Holds travel from
 * the code under test to the mock, whose inhibitor list the fixture polls; sleep signals travel
 * the other way and are counted by a callback. The mock is on the bus before a fixture test
 * begins, while the last test uses connections with no logind behind them. Answers and signals are
 * waited for by running Qt's event loop, so the tests need the application object to exist.
 */
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusVariant>

#include "PrivateSystemBus.hpp"
#include "platform/LogindAwakeHolds.hpp"
#include "platform/LogindWakeMonitor.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate {
namespace {

using test::LogCapture;
using test::PrivateSystemBus;

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");

// The fields stand in the order logind sends them, which the aggregate initialisers below rely on.
// The uid and pid of a listed inhibitor are left out, since they differ from run to run.
struct Inhibitor {
    std::string what, who, why, mode;
    bool operator==(const Inhibitor&) const = default;
};

// Lets GoogleTest print a list of inhibitors in readable form when an expectation fails.
std::ostream& operator<<(std::ostream& out, const Inhibitor& i) {
    return out << i.what << "/" << i.who << "/" << i.why << "/" << i.mode;
}

class LogindTest : public ::testing::Test {
protected:
    void SetUp() override { bus.startMock(login1, {"--template", "logind"}); }

    /// The inhibitors logind holds right now, as it lists them.
    std::vector<Inhibitor> inhibitors() {
        const auto reply = bus.call(login1, login1Path, QStringLiteral("org.freedesktop.login1.Manager"),
                                    QStringLiteral("ListInhibitors"));
        std::vector<Inhibitor> found;
        // The answer is an array of structures that Qt leaves for the caller to unpack. The fields
        // have to be read in wire order, and uid and pid are read too, so that each structure is
        // consumed to its end.
        const auto list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            found.push_back({what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
        }
        list.endArray();
        return found;
    }

    /// Waits until logind lists exactly these inhibitors.
    void expectInhibitors(const std::vector<Inhibitor>& expected) {
        // Kept outside the condition so that a failure can show the list as it was last seen. The
        // comparison respects order: two holds must be listed in the order they are expected in.
        std::vector<Inhibitor> last;
        const bool reached = test::pollUntil([&] {
            last = inhibitors();
            return last == expected;
        });
        EXPECT_TRUE(reached) << "logind still lists " << ::testing::PrintToString(last);
    }

    void emitPrepareForSleep(bool sleeping) {
        // The mock's EmitSignal takes an interface, a signal name, a type signature and an array
        // of variants. The flag is therefore wrapped twice: as a D-Bus variant, then as the single
        // element of a list.
        bus.call(login1, login1Path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"),
                 {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                  QStringLiteral("b"), QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(sleeping))})});
    }

    PrivateSystemBus bus;
};

TEST_F(LogindTest, EachHoldIsAnIdleInhibitorUntilItIsReleased) {
    LogindAwakeHolds holds(bus.connection(), "Zorvimate");
    auto waiting = holds.take("Waiting to sync after a wake");
    auto syncing = holds.take("Syncing your calendar");
    expectInhibitors({{"idle", "Zorvimate", "Waiting to sync after a wake", "block"},
                      {"idle", "Zorvimate", "Syncing your calendar", "block"}});

    // Releasing one leaves the other in force.
    waiting->release();
    expectInhibitors({{"idle", "Zorvimate", "Syncing your calendar", "block"}});
    syncing->release();
    expectInhibitors({});
}

TEST_F(LogindTest, ASecondReleaseClosesNothing) {
    LogindAwakeHolds holds(bus.connection(), "Zorvimate");
    auto hold = holds.take("Syncing your calendar");
    hold->release();
    // The released descriptor's number is the lowest free one, so the next
    // pipe takes it; a second close would close that pipe.
    int reused[2];
    ASSERT_EQ(pipe2(reused, O_CLOEXEC), 0);
    hold->release();
    hold.reset();
    // F_GETFD gives -1 for a closed descriptor, so any other result shows that this end of the
    // pipe is still open.
    EXPECT_NE(fcntl(reused[0], F_GETFD), -1);
    EXPECT_NE(fcntl(reused[1], F_GETFD), -1);
    close(reused[0]);
    close(reused[1]);
    expectInhibitors({});
}

TEST_F(LogindTest, ADroppedHoldIsReleasedToo) {
    LogindAwakeHolds holds(bus.connection(), "Zorvimate");
    holds.take("Syncing your calendar").reset();
    expectInhibitors({});
}

TEST_F(LogindTest, ALogindThatHoldsItsAnswerHoldsNothingUpAndKeepsNothingReleased) {
    LogCapture log;
    LogindAwakeHolds holds(bus.connection(), "Zorvimate");
    // The mock is stopped before the first take(), so no answer can arrive while the three holds
    // are set up: one is kept, one released and one destroyed.
    bus.holdMocks();

    auto kept = holds.take("Syncing your calendar");
    auto released = holds.take("Waiting to sync after a wake");
    released->release();
    holds.take("Dropped before the answer").reset();
    // The loop goes on handling events while logind keeps its answers.
    bool handled = false;
    // A queued call runs only when the event loop gets to it, so the flag cannot be set by this
    // line itself.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { handled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return handled; }));

    // The late answers come in: the hold still taken gets its inhibitor, the
    // two let go before it close theirs as soon as they arrive.
    bus.resumeMocks();
    expectInhibitors({{"idle", "Zorvimate", "Syncing your calendar", "block"}});
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    kept->release();
    expectInhibitors({});
}

TEST_F(LogindTest, AHoldTakenOnAnotherThreadGetsItsInhibitor) {
    LogindAwakeHolds holds(bus.connection(), "Zorvimate");
    std::unique_ptr<AwakeHold> hold;
    // The thread that took the hold has ended before the list is polled, so getting and releasing
    // the inhibitor must not depend on that thread still running.
    std::thread([&] { hold = holds.take("Syncing your calendar"); }).join();
    expectInhibitors({{"idle", "Zorvimate", "Syncing your calendar", "block"}});
    hold->release();
    expectInhibitors({});
}

TEST_F(LogindTest, OnlyTheEndOfASleepIsAWake) {
    LogindWakeMonitor monitor(bus.connection());
    int wakes = 0;
    monitor.start([&] { ++wakes; });
    emitPrepareForSleep(true);
    emitPrepareForSleep(false);
    // The signals arrive in order: once the wake is in, the "going to sleep"
    // signal before it has been seen and ignored.
    ASSERT_TRUE(test::waitUntil([&] { return wakes > 0; }));
    // One sleep and one wake were sent, so a monitor that counted both signals would give 2.
    EXPECT_EQ(wakes, 1);
}

TEST(LogindAbsentTest, WithoutLogindAHoldHoldsNothingAndSaysSoOnce) {
    PrivateSystemBus emptyBus;
    struct Case {
        const char* name;
        QDBusConnection bus;
    };
    // The first connection never opens because its socket path does not exist. The second one is
    // open, but nobody on that bus owns logind's name, so calls to it come back as errors.
    const Case cases[] = {
        {"no system bus", QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/zorvimate-bus"),
                                                        QStringLiteral("zorvimate-test-no-bus"))},
        {"a bus without logind", emptyBus.connection()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        LogindAwakeHolds holds(c.bus, "Zorvimate");
        auto first = holds.take("Syncing your calendar");
        auto second = holds.take("Waiting to sync after a wake");
        // A hold object is returned even when nothing can be held, so callers can release it
        // without checking first.
        ASSERT_TRUE(first && second);
        first->release();
        second->release();
        // The refusals come as the bus daemon's answers.
        if (c.bus.isConnected()) emptyBus.deliverAnswers();
        // Two takes must give one line. Each case has a new LogindAwakeHolds and expects its own
        // line, so the limit applies to the object and not to the process.
        const auto lines = log.startingWith("Could not keep the computer awake (");
        EXPECT_EQ(lines.size(), 1U);
        EXPECT_EQ(log.lines().size(), 1U);
    }
    // Qt keeps a named connection registered until it is disconnected by name.
    QDBusConnection::disconnectFromBus(QStringLiteral("zorvimate-test-no-bus"));
}

}  // namespace
}  // namespace zorvimate
