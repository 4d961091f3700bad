#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/notices/AlertSurface.hpp"

namespace zorvimate {

/// One desktop notification as posted: the same identifier replaces the
/// notification shown before under it.
struct DesktopNotification {
    std::string title;
    std::string body;
    std::string identifier;

    friend bool operator==(const DesktopNotification&, const DesktopNotification&) = default;
};

/// The change notice: "<name>: your <feedNoun> changed", the lines one per
/// line, identifier "changes".
[[nodiscard]] DesktopNotification changeNotification(const std::vector<std::string>& lines, std::string_view productName,
                                                     std::string_view feedNoun);
/// An alert: its title, its body with the last successful sync on a line of
/// its own, identifier "alert-" and the title's hash.
[[nodiscard]] DesktopNotification alertNotification(const Notice& notice);

/// The hash in an alert's identifier: 64-bit FNV-1a of the title's bytes as
/// a signed number, so equal titles give equal identifiers in every run.
[[nodiscard]] std::int64_t titleHash(std::string_view title);

/// The body for a server that reads markup: "&", "<" and ">" become entities,
/// so feed text can never add markup or links of its own.
[[nodiscard]] std::string escapeNotificationMarkup(std::string_view text);

}  // namespace zorvimate
