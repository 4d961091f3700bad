#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace zorvimate::test {

/// A D-Bus daemon of the test's own, standing in for the system bus, with
/// python3-dbusmock services on it. Nothing here reaches the machine's real
/// system bus: the mocks are started with DBUS_SYSTEM_BUS_ADDRESS pointing at
/// this daemon, and the code under test is given a connection to it. Stopped
/// with everything on it when destroyed. Needs a running QCoreApplication.
class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    /// A connection of the test's own to this bus.
    [[nodiscard]] QDBusConnection connection() const;

    /// Starts `python3 -m dbusmock --system <arguments>` and waits until
    /// `service` is on the bus; throws when it does not come within ten seconds.
    void startMock(const QString& service, const std::vector<std::string>& arguments);
    /// Stops the mocks started so far and waits until `service` has left the bus.
    void stopMocks(const QString& service);

    /// Holds every mock started so far (SIGSTOP): calls to them wait,
    /// unanswered, until resumeMocks().
    void holdMocks();
    void resumeMocks();

    /// Lets the answers to every call made on connection() to `service` so
    /// far reach their receivers: one round trip to that service on that
    /// connection, whose answer comes after theirs, then the events they
    /// queued. The bus daemon itself answers calls to a name nobody owns.
    void deliverAnswers(const QString& service = QStringLiteral("org.freedesktop.DBus")) const;

    /// Calls a method and returns the reply; throws with the error text when
    /// the call fails.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const;

private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> daemon_;
    std::vector<std::unique_ptr<ChildProcess>> mocks_;
    std::string address_;
    QString connectionName_;
};

/// Runs the Qt event loop until the condition holds; false when the deadline
/// passed first. It waits for events, never for a fixed time.
/// Use it for conditions that change with a message to the test's connection.
/// The deadline only bounds a run that hangs: it also covers a mock's start,
/// a new python process, which takes seconds on a busy machine.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(60));
/// Checks the condition again and again until it holds or the deadline
/// passes; for conditions that only a call to the bus can read (each check is
/// then one round trip, which paces the loop).
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace zorvimate::test
