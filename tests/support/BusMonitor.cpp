/*
 * Opens a connection of its own to the session bus, turns it into a monitor and hands the incoming
 * method calls to a callback. The constructor connects, adds the filter and only then sends
 * BecomeMonitor; a failure on the way leaves an object that the destructor can still clean up. A
 * monitor may no longer send, so the process's shared connection could not be used for this.
 */
#include "support/BusMonitor.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace zorvimate::test {

BusMonitor::BusMonitor(const std::vector<std::string>& rules, std::function<void(GDBusMessage*)> onCall)
    : onCall_(std::move(onCall)) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (!connection_) {
        ADD_FAILURE() << "Could not reach the session bus: " << (error ? error->message : "unknown");
        if (error) g_error_free(error);
        return;
    }
    // In place before BecomeMonitor, so that the first call the bus hands over already meets the
    // filter.
    filter_ = g_dbus_connection_add_filter(connection_, &BusMonitor::seen, this, nullptr);
    std::vector<const gchar*> ruleList;
    for (const auto& rule : rules) ruleList.push_back(rule.c_str());
    ruleList.push_back(nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", ruleList.data(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << "Could not monitor the session bus: " << (error ? error->message : "unknown");
        if (error) g_error_free(error);
        return;
    }
    g_variant_unref(reply);
}

BusMonitor::~BusMonitor() {
    if (!connection_) return;
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

// On GDBus's own thread. The calls are taken out of the stream: a monitor
// must never answer one, or the bus drops it.
GDBusMessage* BusMonitor::seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    // The connection's own outgoing BecomeMonitor call and the reply to it pass through here too;
    // held back, they would make the constructor's call fail.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    static_cast<BusMonitor*>(self)->onCall_(message);
    // A filter owns the message it is given, so dropping it means releasing it. onCall_ only
    // borrows the message and must take a reference to keep it.
    g_object_unref(message);
    return nullptr;
}

}  // namespace zorvimate::test
