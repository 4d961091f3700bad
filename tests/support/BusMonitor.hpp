#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace zorvimate::test {

/// A monitor connection of the session bus's own: the bus hands it each
/// method call that matches one of `rules`, as it routes the call, also while
/// the call's destination is stopped and answers none. A failure to reach or
/// monitor the bus is a test failure.
class BusMonitor {
public:
    /// `onCall` runs on GDBus's own thread with each call seen, in the order
    /// the bus routed them.
    BusMonitor(const std::vector<std::string>& rules, std::function<void(GDBusMessage*)> onCall);
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

private:
    static GDBusMessage* seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self);

    const std::function<void(GDBusMessage*)> onCall_;
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
};

}  // namespace zorvimate::test
