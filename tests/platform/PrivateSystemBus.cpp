/*
 * Runs a D-Bus daemon and python mocks as child processes and gives tests one named connection to
 * them. The constructor writes the configuration, starts the daemon, reads its address and
 * connects; mocks are then started with that address in their environment. Starting and stopping a
 * mock both wait for its name to appear on or leave the bus. The two wait functions at the end run
 * Qt's event loop, so they belong on the thread that handles the test's events.
 */
#include "PrivateSystemBus.hpp"

#include <atomic>
#include <csignal>
#include <stdexcept>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace zorvimate::test {

namespace {

// The session bus's usual rules on a socket in the test's own folder: anyone
// on it may own any name and talk to anyone, as the mocks need.
std::string busConfig(const std::filesystem::path& folder) {
    // With unix:dir the daemon picks the socket's name inside the folder itself, so the address to
    // connect to is known only once the daemon has printed it.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" + folder.string() + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Qt keeps connections by name for the whole process, so a second bus under a used name would get
// the first one's connection. The names end in 1, 2, 3 and so on.
QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("zorvimate-test-bus-%1").arg(++counter);
}

// A connection that is not open has no interface object, so that is checked before it is asked.
// Such a bus counts as not having the service.
bool serviceOnBus(const QDBusConnection& bus, const QString& service) {
    return bus.interface() != nullptr && bus.interface()->isServiceRegistered(service).value();
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() : connectionName_(nextConnectionName()) {
    writeFile(folder_ / "bus.conf", busConfig(folder_.path()));
    // Without --nofork the daemon could move to another process, and ending this child would leave
    // it running. Its address goes to standard output, where readLine() picks it up.
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--print-address=1"});
    address_ = daemon_->readLine(std::chrono::seconds(60));
    if (address_.empty()) throw std::runtime_error("The private bus printed no address.");
    const auto bus = QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
    if (!bus.isConnected()) throw std::runtime_error("Could not connect to the private bus.");
}

PrivateSystemBus::~PrivateSystemBus() {
    // The test's connection is closed first and the mocks end before the daemon, so no process
    // loses its bus while still in use.
    QDBusConnection::disconnectFromBus(connectionName_);
    // A held mock would not act on the SIGTERM that ends it.
    resumeMocks();
    mocks_.clear();
    daemon_.reset();
}

QDBusConnection PrivateSystemBus::connection() const {
    // Looks up the connection opened in the constructor, so every caller shares that one and no
    // new connection is made.
    return QDBusConnection(connectionName_);
}

void PrivateSystemBus::startMock(const QString& service, const std::vector<std::string>& arguments) {
    // The mock logs every call it takes; to a pipe nobody reads, a test
    // that polls it a few thousand times would fill the pipe and stop it.
    const auto logFile = folder_ / ("mock-" + std::to_string(mocks_.size() + 1) + ".log");
    // The variable is set through env for the mock alone; the test process keeps its own
    // environment.
    std::vector<std::string> command{"env", "DBUS_SYSTEM_BUS_ADDRESS=" + address_, "/usr/bin/python3", "-m",
                                     "dbusmock", "--system", "--logfile", logFile.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto bus = connection();
    // Watching the name brings its arrival into the event loop waited on.
    const QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForRegistration);
    // Stored before the wait, so a mock that never comes up is still ended with the bus when the
    // exception is thrown.
    mocks_.push_back(std::make_unique<ChildProcess>(command));
    if (!waitUntil([&] { return serviceOnBus(bus, service); })) {
        throw std::runtime_error("The mock of " + service.toStdString() + " did not come up.");
    }
}

void PrivateSystemBus::stopMocks(const QString& service) {
    const auto bus = connection();
    const QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    // Ends all mocks, although only the departure of the given service is waited for. Held mocks
    // have to be resumed first, since a stopped process does not act on SIGTERM.
    mocks_.clear();
    if (!waitUntil([&] { return !serviceOnBus(bus, service); })) {
        throw std::runtime_error("The mock of " + service.toStdString() + " did not leave the bus.");
    }
}

void PrivateSystemBus::holdMocks() {
    for (const auto& mock : mocks_) {
        // The check matters: kill() with 0 signals the test's own process group, and with -1 every
        // process it may signal.
        if (mock->pid() > 0) ::kill(mock->pid(), SIGSTOP);
    }
}

void PrivateSystemBus::resumeMocks() {
    for (const auto& mock : mocks_) {
        // SIGCONT does nothing to a process that is already running, so the destructor can call
        // this whether or not the mocks were held.
        if (mock->pid() > 0) ::kill(mock->pid(), SIGCONT);
    }
}

void PrivateSystemBus::deliverAnswers(const QString& service) const {
    call(service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    // The blocking call above does not run the event loop, so answers queued for their receivers
    // are handed over here.
    QCoreApplication::processEvents();
}

QDBusMessage PrivateSystemBus::call(const QString& service, const QString& path, const QString& interface,
                                    const QString& method, const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Waits up to ten seconds without handling events. A call to a held mock therefore ends in the
    // exception below unless the mock is resumed in time.
    const QDBusMessage reply = connection().call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error(method.toStdString() + " failed: " + reply.errorMessage().toStdString());
    }
    return reply;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const QDeadlineTimer timer(deadline.count());
    // The condition is tested before the clock, so one that already holds gives true even when no
    // time is left.
    while (!condition()) {
        if (timer.hasExpired()) return false;
        // Blocks until an event arrives (a D-Bus message) or the deadline.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, static_cast<int>(timer.remainingTime()));
    }
    return true;
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const QDeadlineTimer timer(deadline.count());
    while (!condition()) {
        if (timer.hasExpired()) return false;
        // Handles what is pending and returns without waiting, because a change that only a call
        // can reveal may send no event to wake the loop.
        QCoreApplication::processEvents();
    }
    return true;
}

}  // namespace zorvimate::test
