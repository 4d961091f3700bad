#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QObject>

#include "app/Ports.hpp"

namespace zorvimate {

/// Keep-awake holds over systemd-logind: each hold is an idle inhibitor,
/// `Inhibit("idle", <application name>, <reason>, "block")` on the system bus,
/// in force while the descriptor logind returned stays open. Taking a hold
/// never waits for logind: the hold comes back at once and the inhibitor joins
/// it when logind answers. Releasing closes that descriptor once; a hold
/// released (or destroyed) before the answer closes the descriptor as soon as
/// it arrives. Without a system bus or logind (or when logind refuses) the
/// hold holds nothing; the first such refusal is logged when it is known,
/// later ones are not. Holds may be taken and released from any thread;
/// logind's answers are handled on the thread that made the component, which
/// needs a running event loop (the app's main thread).
class LogindAwakeHolds final : public AwakeHolds {
public:
    /// `bus` is normally QDBusConnection::systemBus(); `applicationName` is
    /// the "who" logind shows beside each reason.
    LogindAwakeHolds(QDBusConnection bus, std::string applicationName);
    ~LogindAwakeHolds() override;
    LogindAwakeHolds(const LogindAwakeHolds&) = delete;
    LogindAwakeHolds& operator=(const LogindAwakeHolds&) = delete;

    [[nodiscard]] std::unique_ptr<AwakeHold> take(const std::string& reason) override;

private:
    QDBusConnection bus_;
    std::string applicationName_;
    // Shared with the answers in flight, which may come after the component
    // is gone.
    std::shared_ptr<std::atomic<bool>> refusalLogged_;
    // The parent of the answers being waited for; going with the component
    // drops them (an answer then closes its descriptor with its message).
    // Declared last so that it goes first.
    std::unique_ptr<QObject> answers_;
};

}  // namespace zorvimate
