#pragma once

#include <string>

#include <QDBusConnection>

#include "app/Ports.hpp"

namespace zorvimate {

/// The machine's name as people know it: the pretty host name systemd-hostnamed
/// keeps ("Anna's Laptop"), else the kernel's host name, else the word for the
/// machine. Asking hostnamed waits at most a second. Safe from any thread.
class SystemHostName final : public HostName {
public:
    /// `bus` is normally QDBusConnection::systemBus().
    explicit SystemHostName(QDBusConnection bus);

    [[nodiscard]] std::string machineName() const override;

private:
    QDBusConnection bus_;
};

}  // namespace zorvimate
