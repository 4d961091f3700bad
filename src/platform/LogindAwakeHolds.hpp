#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QDBusConnection>

#include "app/Ports.hpp"

namespace zorvimate {

/// Keep-awake holds over systemd-logind: each hold is an idle inhibitor,
/// `Inhibit("idle", <application name>, <reason>, "block")` on the system bus,
/// in force while the descriptor logind returned stays open. Releasing closes
/// that descriptor once. Without a system bus or logind (or when logind
/// refuses) the hold holds nothing; the first such refusal is logged, later
/// ones are not. Taking a hold waits for logind's answer (at most two seconds).
/// Safe from any thread; the app takes and releases holds on its main thread.
class LogindAwakeHolds final : public AwakeHolds {
public:
    /// `bus` is normally QDBusConnection::systemBus(); `applicationName` is
    /// the "who" logind shows beside each reason.
    LogindAwakeHolds(QDBusConnection bus, std::string applicationName);

    [[nodiscard]] std::unique_ptr<AwakeHold> take(const std::string& reason) override;

private:
    QDBusConnection bus_;
    std::string applicationName_;
    std::atomic<bool> refusalLogged_{false};
};

}  // namespace zorvimate
