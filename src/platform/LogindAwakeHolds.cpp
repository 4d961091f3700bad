#include "platform/LogindAwakeHolds.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
// A hold is taken on the main thread; a logind that does not answer must not
// freeze the app for D-Bus's default 25 seconds.
constexpr int inhibitTimeoutMs = 2000;

/// One idle inhibitor: logind keeps it while the descriptor is open.
class InhibitorHold final : public AwakeHold {
public:
    explicit InhibitorHold(int fd) : fd_(fd) {}
    ~InhibitorHold() override {
        // A hold dropped without release() keeps nothing in force: an open
        // descriptor would block idle sleep until the program exits.
        release();
    }
    InhibitorHold(const InhibitorHold&) = delete;
    InhibitorHold& operator=(const InhibitorHold&) = delete;

    void release() override {
        const int fd = std::exchange(fd_, -1);
        // Closing twice could close a descriptor the number was reused for.
        if (fd >= 0) ::close(fd);
    }

private:
    int fd_;
};

/// A hold without an inhibitor, for when logind cannot give one.
class EmptyHold final : public AwakeHold {
public:
    void release() override {}
};

}  // namespace

LogindAwakeHolds::LogindAwakeHolds(QDBusConnection bus, std::string applicationName)
    : bus_(std::move(bus)), applicationName_(std::move(applicationName)) {}

std::unique_ptr<AwakeHold> LogindAwakeHolds::take(const std::string& reason) {
    QString refusal;
    if (!bus_.isConnected()) {
        refusal = QStringLiteral("the system bus cannot be reached");
    } else {
        QDBusMessage call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager,
                                                           QStringLiteral("Inhibit"));
        call << QStringLiteral("idle") << QString::fromStdString(applicationName_) << QString::fromStdString(reason)
             << QStringLiteral("block");
        const QDBusMessage reply = bus_.call(call, QDBus::Block, inhibitTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
            if (descriptor.isValid()) {
                // The reply's copy closes with the reply; the hold keeps its own.
                const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                if (fd >= 0) return std::make_unique<InhibitorHold>(fd);
                refusal = QString::fromStdString(systemErrorText(errno));
            } else {
                refusal = QStringLiteral("logind answered without a descriptor");
            }
        } else {
            refusal = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        }
    }
    if (!refusalLogged_.exchange(true)) {
        CoreLog::log("Could not keep the " + std::string(PlatformWords::computer) + " awake (" + refusal.toStdString() +
                     "); syncing carries on without it.");
    }
    return std::make_unique<EmptyHold>();
}

}  // namespace zorvimate
