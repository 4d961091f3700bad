#include "platform/SystemHostName.hpp"

#include <climits>
#include <unistd.h>
#include <utility>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QThread>

#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

SystemHostName::SystemHostName(QDBusConnection bus) : bus_(std::move(bus)), answers_(std::make_unique<QObject>()) {
    ask();
}

SystemHostName::~SystemHostName() = default;

std::string SystemHostName::machineName() const {
    std::string pretty;
    {
        std::lock_guard lock(nameMutex_);
        pretty = pretty_;
    }
    // The name may change while the program runs; the next read gets the
    // answer to this question.
    ask();
    if (!pretty.empty()) return pretty;
    char kernelName[HOST_NAME_MAX + 1] = {};
    if (gethostname(kernelName, sizeof kernelName - 1) == 0 && kernelName[0] != '\0') return kernelName;
    return std::string(PlatformWords::computer);
}

void SystemHostName::ask() const {
    if (!bus_.isConnected()) return;
    {
        std::lock_guard lock(nameMutex_);
        if (std::exchange(asking_, true)) return;
    }
    // The answer is waited for on the component's thread: a watcher lives
    // where its parent does.
    if (QThread::currentThread() == answers_->thread()) {
        send();
    } else {
        QMetaObject::invokeMethod(answers_.get(), [this] { send(); }, Qt::QueuedConnection);
    }
}

void SystemHostName::send() const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), answers_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this](QDBusPendingCallWatcher* done) {
        const QDBusMessage reply = done->reply();
        done->deleteLater();
        std::lock_guard lock(nameMutex_);
        asking_ = false;
        // An error says nothing about the name: the last one known stays.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            pretty_ = reply.arguments().constFirst().value<QDBusVariant>().variant().toString().trimmed().toStdString();
        }
    });
}

}  // namespace zorvimate
