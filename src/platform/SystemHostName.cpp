#include "platform/SystemHostName.hpp"

#include <climits>
#include <unistd.h>
#include <utility>

#include <QDBusMessage>
#include <QDBusVariant>

#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

// hostnamed starts on demand; a machine name is not worth a long wait.
constexpr int hostnamedTimeoutMs = 1000;

}  // namespace

SystemHostName::SystemHostName(QDBusConnection bus) : bus_(std::move(bus)) {}

std::string SystemHostName::machineName() const {
    if (bus_.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
        const QDBusMessage reply = bus_.call(call, QDBus::Block, hostnamedTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            const QString pretty = reply.arguments().constFirst().value<QDBusVariant>().variant().toString().trimmed();
            if (!pretty.isEmpty()) return pretty.toStdString();
        }
    }
    char kernelName[HOST_NAME_MAX + 1] = {};
    if (gethostname(kernelName, sizeof kernelName - 1) == 0 && kernelName[0] != '\0') return kernelName;
    return std::string(PlatformWords::computer);
}

}  // namespace zorvimate
