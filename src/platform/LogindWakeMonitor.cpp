#include "platform/LogindWakeMonitor.hpp"

#include <utility>

#include "platform/DBusSignalRelay.hpp"

namespace zorvimate {

LogindWakeMonitor::LogindWakeMonitor(QDBusConnection bus) : bus_(std::move(bus)) {}

LogindWakeMonitor::~LogindWakeMonitor() = default;

void LogindWakeMonitor::start(std::function<void()> onWake) {
    relay_.reset();
    // logind sends PrepareForSleep(true) before the suspend and (false) after
    // the resume; only the second is a wake.
    relay_ = std::make_unique<DBusSignalRelay>(
        bus_, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
        [onWake = std::move(onWake)](const QDBusMessage& signal) {
            const auto arguments = signal.arguments();
            if (arguments.size() == 1 && !arguments.constFirst().toBool() && onWake) onWake();
        });
}

}  // namespace zorvimate
