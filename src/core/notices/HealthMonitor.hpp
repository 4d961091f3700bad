#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/AppPaths.hpp"
#include "core/base/Providers.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {

/// Notices when syncing into one calendar provider has failed for too long
/// and asks for a desktop alert then, again at most every 12 hours; the next
/// success clears the record. Also throttles the rejected-password and
/// sign-in notices to one per 12 hours. Its state lives in files in the data
/// folder (health.json or google_health.json, auth_toast.txt,
/// signin_toast_<id>.txt); every file error is ignored.
class HealthMonitor {
public:
    static constexpr double realertHours = 12;

    /// Called with the first-failure moment and the alert text.
    using Alert = std::function<void(Instant since, const std::string& text)>;

    HealthMonitor(ProviderDef def, AppPaths paths);

    [[nodiscard]] const ProviderDef& def() const { return def_; }
    [[nodiscard]] const AppPaths& paths() const { return paths_; }

    /// Records one failure; with "FailAlarm" on and failures lasting the alarm
    /// delay, calls `alert` (at most once per 12 hours). Never throws.
    void recordFailure(const std::string& reason, const SettingsSnapshot& settings, Instant now,
                       const Alert& alert) const;
    /// Stamps the provider's last sync and removes the health record and the
    /// notice throttles (auth_toast.txt is shared, so any success clears it).
    void recordSuccess(Instant at) const;

    /// True, and the file restamped with now, unless the file holds a moment
    /// less than 12 hours before now (or any moment after it).
    [[nodiscard]] static bool stampDue(const std::filesystem::path& file, Instant now);
    [[nodiscard]] static bool authToastDue(const AppPaths& paths, Instant now);
    [[nodiscard]] bool signInToastDue(Instant now) const;
    void clearSignInToast() const;
    /// Removes the health record and the sign-in throttle.
    void reset() const;
    static void removeQuietly(const std::filesystem::path& file);

    /// A moment as these files hold it: trimmed; "" and "-" are none; with or
    /// without fractional seconds.
    [[nodiscard]] static std::optional<Instant> parseStamp(std::string_view text);
    /// The moment as these files write it, "2024-06-03T14:05:00.000Z".
    [[nodiscard]] static std::string stampText(Instant moment);

private:
    [[nodiscard]] std::filesystem::path healthFile() const;

    ProviderDef def_;
    AppPaths paths_;
};

}  // namespace zorvimate
