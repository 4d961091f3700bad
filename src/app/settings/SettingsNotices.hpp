#pragma once

#include <string>
#include <string_view>

#include "app/SyncStatus.hpp"

namespace zorvimate {

/// The short notices around the setting rows: why something will not work and
/// what to press. Plain texts of the status and the product name.
class SettingsNotices {
public:
    /// The red line above the calendar rows while a calendar or sign-in fix is
    /// offered; empty for any other status.
    [[nodiscard]] static std::string problemNotice(const SyncStatus& status);
    /// Shown above the notification rows while the desktop refuses our notifications.
    [[nodiscard]] static std::string notificationsDenied(std::string_view product);
    /// The desktop has no per-program notification page to send the person
    /// to, so the button that would open it is not offered.
    static constexpr bool offersNotificationSettings = false;

    static constexpr std::string_view updateSwitchLabel = "Check for updates automatically";
    [[nodiscard]] static std::string updateSwitchNote(std::string_view product);
    /// Why there is nothing to check for updates with: no update feed is set
    /// up in this copy. Said alike by the greyed switch and by Check for Updates….
    [[nodiscard]] static std::string noUpdateFeed(std::string_view product, std::string_view site);
    /// The log line written when the automatic update check is switched.
    [[nodiscard]] static std::string updateSwitchLogLine(bool on);
};

}  // namespace zorvimate
