#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <QDBusConnection>
#include <QObject>

#include "app/Ports.hpp"

namespace zorvimate {

/// The machine's name as people know it: the pretty host name systemd-hostnamed
/// keeps ("Anna's Laptop"), else the kernel's host name, else the word for the
/// machine. Never waits for hostnamed: it is asked when the component is made
/// and again each time a name is read, and a read answers from what hostnamed
/// said last (the kernel's host name until it has answered). Safe from any
/// thread; hostnamed's answers are handled on the thread that made the
/// component, which needs a running event loop (the app's main thread).
class SystemHostName final : public HostName {
public:
    /// `bus` is normally QDBusConnection::systemBus().
    explicit SystemHostName(QDBusConnection bus);
    ~SystemHostName() override;
    SystemHostName(const SystemHostName&) = delete;
    SystemHostName& operator=(const SystemHostName&) = delete;

    [[nodiscard]] std::string machineName() const override;

private:
    /// Asks hostnamed for the pretty name unless a question is already out.
    void ask() const;
    void send() const;

    QDBusConnection bus_;
    mutable std::mutex nameMutex_;
    /// The pretty name hostnamed gave last, trimmed; empty when it has none
    /// or has not answered yet.
    mutable std::string pretty_;
    mutable bool asking_ = false;
    // The parent of the question in flight; declared last so that it goes
    // first, and with it an answer that would reach a component gone.
    std::unique_ptr<QObject> answers_;
};

}  // namespace zorvimate
