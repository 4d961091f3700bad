#include "platform/LogindAwakeHolds.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QThread>

#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

void logRefusal(std::atomic<bool>& logged, const QString& refusal) {
    if (!logged.exchange(true)) {
        CoreLog::log("Could not keep the " + std::string(PlatformWords::computer) + " awake (" + refusal.toStdString() +
                     "); syncing carries on without it.");
    }
}

/// What a hold and logind's answer to it share: the answer may come after the
/// hold was released or destroyed, and either may come on another thread.
class Inhibitor {
public:
    ~Inhibitor() { release(); }

    /// Keeps the descriptor from logind's answer; closes it at once when the
    /// hold was released while the answer was on its way.
    void arrived(int fd) {
        {
            std::lock_guard lock(fdMutex_);
            if (!released_) {
                fd_ = fd;
                return;
            }
        }
        ::close(fd);
    }

    [[nodiscard]] bool released() const {
        std::lock_guard lock(fdMutex_);
        return released_;
    }

    void release() {
        int fd = -1;
        {
            std::lock_guard lock(fdMutex_);
            released_ = true;
            fd = std::exchange(fd_, -1);
        }
        // Closing twice could close a descriptor the number was reused for.
        if (fd >= 0) ::close(fd);
    }

private:
    mutable std::mutex fdMutex_;
    int fd_ = -1;
    bool released_ = false;
};

/// One idle inhibitor: logind keeps it while the descriptor is open.
class InhibitorHold final : public AwakeHold {
public:
    explicit InhibitorHold(std::shared_ptr<Inhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}
    ~InhibitorHold() override {
        // A hold dropped without release() keeps nothing in force: an open
        // descriptor would block idle sleep until the program exits.
        release();
    }
    InhibitorHold(const InhibitorHold&) = delete;
    InhibitorHold& operator=(const InhibitorHold&) = delete;

    void release() override { inhibitor_->release(); }

private:
    std::shared_ptr<Inhibitor> inhibitor_;
};

/// A hold without an inhibitor, for when logind cannot be asked.
class EmptyHold final : public AwakeHold {
public:
    void release() override {}
};

/// Takes logind's answer to one Inhibit call.
void answerArrived(const QDBusMessage& reply, Inhibitor& inhibitor, std::atomic<bool>& refusalLogged) {
    QString refusal;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
        const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
        if (descriptor.isValid()) {
            // The reply's copy closes with the reply; the hold keeps its own.
            const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
            if (fd >= 0) {
                inhibitor.arrived(fd);
                return;
            }
            refusal = QString::fromStdString(systemErrorText(errno));
        } else {
            refusal = QStringLiteral("logind answered without a descriptor");
        }
    } else {
        refusal = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    }
    logRefusal(refusalLogged, refusal);
}

}  // namespace

LogindAwakeHolds::LogindAwakeHolds(QDBusConnection bus, std::string applicationName)
    : bus_(std::move(bus)),
      applicationName_(std::move(applicationName)),
      refusalLogged_(std::make_shared<std::atomic<bool>>(false)),
      answers_(std::make_unique<QObject>()) {}

LogindAwakeHolds::~LogindAwakeHolds() = default;

std::unique_ptr<AwakeHold> LogindAwakeHolds::take(const std::string& reason) {
    if (!bus_.isConnected()) {
        logRefusal(*refusalLogged_, QStringLiteral("the system bus cannot be reached"));
        return std::make_unique<EmptyHold>();
    }
    auto inhibitor = std::make_shared<Inhibitor>();
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QString::fromStdString(applicationName_) << QString::fromStdString(reason)
         << QStringLiteral("block");
    // The answer is waited for on the component's thread, whatever thread
    // takes the hold: a watcher lives where its parent does.
    const auto ask = [bus = bus_, call, inhibitor, logged = refusalLogged_, answers = answers_.get()] {
        // Released before it was even asked for: nothing to hold.
        if (inhibitor->released()) return;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), answers);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [inhibitor, logged](QDBusPendingCallWatcher* done) {
                             answerArrived(done->reply(), *inhibitor, *logged);
                             done->deleteLater();
                         });
    };
    if (QThread::currentThread() == answers_->thread()) {
        ask();
    } else {
        QMetaObject::invokeMethod(answers_.get(), ask, Qt::QueuedConnection);
    }
    return std::make_unique<InhibitorHold>(std::move(inhibitor));
}

}  // namespace zorvimate
