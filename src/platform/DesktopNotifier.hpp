#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include <QDBusConnection>
#include <QObject>

#include "core/notices/AlertSurface.hpp"
#include "platform/NotificationText.hpp"

namespace zorvimate {

/// Shows the core's notices and alerts as desktop notifications through the
/// org.freedesktop.Notifications service on the session bus.
///
/// The service replaces a notification only by the number it gave it, so the
/// notifier remembers, per identifier ("changes", "alert-<hash>"), the number
/// of the last one posted: a new change notice takes the place of the one
/// before. Notifications go out one at a time, each after the previous one's
/// number came back, and only after the service said whether it reads markup.
/// No call ever waits: a slow or missing service never holds the main thread.
///
/// Any thread may call `notice` and `alert`; the work happens on the thread
/// that made the notifier (the main thread), which must run an event loop.
class DesktopNotifier final : public AlertSurface {
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), std::string appName = {},
                             std::string desktopEntry = {});
    ~DesktopNotifier() override;

    void notice(const std::vector<std::string>& lines) override;
    void alert(const Notice& notice) override;

    /// Posts one notification (from any thread).
    void post(DesktopNotification notification);

    /// True when every notification handed over has had the server's answer
    /// (main thread).
    [[nodiscard]] bool idle() const { return capabilitiesKnown_ && !sending_ && queue_.empty(); }

    /// The desktop has no per-program switch that blocks notifications, so
    /// this is never true here; the settings window keeps the question.
    [[nodiscard]] static bool isDenied() { return false; }
    /// There is no common notifications pane to open on this desktop; kept for
    /// the settings window, whose button for it stays hidden.
    static void openNotificationSettings() {}

private:
    void askCapabilities();
    void sendNext();
    void reportFailure(const QString& message);

    QDBusConnection bus_;
    std::string appName_;
    std::string desktopEntry_;
    QObject context_;
    // Touched only on the context's thread.
    std::deque<DesktopNotification> queue_;
    std::map<std::string, std::uint32_t> shownIds_;
    bool capabilitiesKnown_ = false;
    bool bodyMarkup_ = false;
    bool sending_ = false;
    bool missingReported_ = false;
};

}  // namespace zorvimate
