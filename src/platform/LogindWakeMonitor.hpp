#pragma once

#include <functional>
#include <memory>

#include <QDBusConnection>

#include "app/Ports.hpp"

namespace zorvimate {

class DBusSignalRelay;

/// Reports each wake from system sleep: systemd-logind's
/// `PrepareForSleep(false)` signal on the system bus. Without logind nothing
/// is ever reported. Create it and call `start()` on the thread whose Qt event
/// loop delivers D-Bus signals (the GUI thread); `onWake` is called there, and
/// the app model moves the call to its own main thread itself.
class LogindWakeMonitor final : public WakeMonitor {
public:
    /// `bus` is normally QDBusConnection::systemBus().
    explicit LogindWakeMonitor(QDBusConnection bus);
    ~LogindWakeMonitor() override;

    /// Subscribes; calling it again replaces the earlier function.
    void start(std::function<void()> onWake) override;

private:
    QDBusConnection bus_;
    std::unique_ptr<DBusSignalRelay> relay_;
};

}  // namespace zorvimate
