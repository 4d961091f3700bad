#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>

#include "app/Ports.hpp"

class QDBusServiceWatcher;

namespace zorvimate {

class DBusSignalRelay;

/// Whether the network is usable, from NetworkManager on the system bus: its
/// `State` (the StateChanged signal) and `Connectivity` (property changes).
/// The network starts up; while NetworkManager does not answer (not installed,
/// stopped) it counts as up, so a machine without it still syncs. Only changes
/// are reported. Create it and call `start()` on the thread whose Qt event loop
/// delivers D-Bus signals (the GUI thread); `onChange` is called there, and
/// the app model moves the call to its own main thread itself.
class NetworkManagerMonitor final : public NetworkMonitor {
public:
    /// `bus` is normally QDBusConnection::systemBus().
    explicit NetworkManagerMonitor(QDBusConnection bus);
    ~NetworkManagerMonitor() override;

    /// Subscribes and asks NetworkManager for its current state without
    /// waiting for the answer.
    void start(std::function<void(bool up)> onChange) override;

    /// Up unless NetworkManager says it is asleep, disconnected, connecting or
    /// disconnecting, or that it found no connectivity at all. A portal or a
    /// limited connection counts as up: fetching the feed tells the rest.
    [[nodiscard]] static bool isUp(std::optional<std::uint32_t> state, std::optional<std::uint32_t> connectivity);

private:
    void readAll();
    void apply();

    QDBusConnection bus_;
    std::function<void(bool)> onChange_;
    std::unique_ptr<DBusSignalRelay> stateRelay_;
    std::unique_ptr<DBusSignalRelay> propertiesRelay_;
    std::unique_ptr<DBusSignalRelay> legacyPropertiesRelay_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    std::optional<std::uint32_t> state_;
    std::optional<std::uint32_t> connectivity_;
    bool up_ = true;
};

}  // namespace zorvimate
