/*
 * Holds one D-Bus match for the life of the object and passes its messages to the stored function.
 * Connecting and disconnecting must name the same five values and slot.
 */
#include "platform/DBusSignalRelay.hpp"

#include <utility>

namespace zorvimate {

DBusSignalRelay::DBusSignalRelay(const QDBusConnection& bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& name, Handler handler)
    : bus_(bus), service_(service), path_(path), interface_(interface), name_(name), handler_(std::move(handler)) {
    subscribed_ = bus_.isConnected() &&
                  bus_.connect(service_, path_, interface_, name_, this, SLOT(deliver(QDBusMessage)));
}

DBusSignalRelay::~DBusSignalRelay() {
    if (subscribed_) bus_.disconnect(service_, path_, interface_, name_, this, SLOT(deliver(QDBusMessage)));
}

void DBusSignalRelay::deliver(const QDBusMessage& signal) {
    // Calling an empty std::function would throw, so without a handler the signal is dropped.
    if (handler_) handler_(signal);
}

}  // namespace zorvimate
