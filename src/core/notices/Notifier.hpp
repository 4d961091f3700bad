#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/edition/Product.hpp"
#include "core/notices/AlertSurface.hpp"

namespace zorvimate {

/// Everything the program tells the person outside the log: change notices
/// and alerts go to the one installed `AlertSurface`, with a log line each.
/// Also builds the texts of the four alerts. The surface is process-wide:
/// installed once at start-up, read by any thread.
class Notifier {
public:
    /// A notice longer than this shows its first lines and a count of the rest.
    static constexpr std::size_t maxLines = 8;

    /// The installed surface; a `LogOnlySurface` until one is installed. Never null.
    [[nodiscard]] static std::shared_ptr<AlertSurface> surface();
    /// Installs a surface; null puts the log-only surface back.
    static void setSurface(std::shared_ptr<AlertSurface> surface);

    /// Shows the change lines (at most `maxLines`, then "…and <n> more").
    static void notice(const std::vector<std::string>& lines);
    /// Shows one alert.
    static void alert(const Notice& notice);

    /// The feed password was rejected.
    [[nodiscard]] static Notice passwordRejected(const Product& product, std::string lastSync);
    /// Syncing has failed since `since`, shown as "Mon 3 Jun 14:05" in `zone`
    /// (the machine's zone in the app).
    [[nodiscard]] static Notice failing(Instant since, std::string_view reason, std::string lastSync,
                                        const date::time_zone& zone);
    /// A calendar the program writes to is gone; `name` may be empty, `fix` says what to do.
    [[nodiscard]] static Notice calendarMissing(const Product& product, std::string_view label,
                                                std::string_view name, std::string_view fix,
                                                std::string lastSync);
    /// The sign-in to a calendar service is gone.
    [[nodiscard]] static Notice signInRequired(const Product& product, std::string_view label,
                                               std::string lastSync);

    /// The settings window's test: a sample notice, then the four alerts
    /// marked as a test, the calendar ones for `label`.
    static void sendTest(const Product& product, std::string_view label, Instant now,
                         const date::time_zone& zone);
};

}  // namespace zorvimate
