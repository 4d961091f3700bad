#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

namespace zorvimate {

/// Hands each D-Bus signal matching one subscription to a function. Qt D-Bus
/// delivers signals to a slot of a QObject only; this is that object, so the
/// layers above can stay with plain functions. The relay belongs to the thread
/// that creates it, and its function runs there, from that thread's Qt loop.
class DBusSignalRelay : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const QDBusMessage& signal)>;

    /// Subscribes at once; false when the connection refused the match (a bus
    /// that is not connected). The subscription ends with the relay.
    DBusSignalRelay(const QDBusConnection& bus, const QString& service, const QString& path,
                    const QString& interface, const QString& name, Handler handler);
    ~DBusSignalRelay() override;
    DBusSignalRelay(const DBusSignalRelay&) = delete;
    DBusSignalRelay& operator=(const DBusSignalRelay&) = delete;

    [[nodiscard]] bool subscribed() const { return subscribed_; }

private slots:
    void deliver(const QDBusMessage& signal);

private:
    QDBusConnection bus_;
    QString service_;
    QString path_;
    QString interface_;
    QString name_;
    Handler handler_;
    bool subscribed_ = false;
};

}  // namespace zorvimate
