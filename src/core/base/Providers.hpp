#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SettingsSchema.hpp"

namespace zorvimate {

/// One calendar provider: its id, the setting that switches it on, its label
/// in texts and the prefix of its internal settings keys.
struct ProviderDef {
    std::string id;
    std::string settingKey;
    std::string label;
    std::string keyPrefix;

    friend bool operator==(const ProviderDef&, const ProviderDef&) = default;
};

/// The calendar providers and the questions asked of a settings snapshot about
/// them. Only the cloud providers take part in any lookup; the two device
/// providers are defined but never found.
class Providers {
public:
    static const ProviderDef& outlook;
    static const ProviderDef& google;
    static const ProviderDef& device;
    static const ProviderDef& device2;
    /// Outlook, then Google: the order of every result list and joined name.
    [[nodiscard]] static const std::vector<ProviderDef>& cloud();

    [[nodiscard]] static std::optional<ProviderDef> def(std::string_view id);
    [[nodiscard]] static std::optional<ProviderDef> defForSettingKey(std::string_view settingKey);

    /// The snapshot holds any value under the cloud provider's switch.
    [[nodiscard]] static bool isSet(const SettingsSnapshot& settings, std::string_view id);
    /// The effective value of the cloud provider's switch is "1".
    [[nodiscard]] static bool isOn(const SettingsSnapshot& settings, std::string_view id);
    [[nodiscard]] static bool isOn(const SettingsSnapshot& settings, const ProviderDef& provider);
    [[nodiscard]] static std::vector<ProviderDef> active(const SettingsSnapshot& settings);
    [[nodiscard]] static bool anyActive(const SettingsSnapshot& settings);
    /// Any value stored under "SyncOutlook" or "SyncGoogle".
    [[nodiscard]] static bool hasStoredChoice(const SettingsSnapshot& settings);
    /// "Outlook", "Outlook and Google Calendar", or "nothing".
    [[nodiscard]] static std::string names(const SettingsSnapshot& settings);

    [[nodiscard]] static std::string signInRequiredKey(const ProviderDef& provider);
    [[nodiscard]] static std::string calendarMissingKey(const ProviderDef& provider);
    /// The stored flag is exactly "1"; these are internal keys, so no default applies.
    [[nodiscard]] static bool isSignInRequired(const SettingsSnapshot& settings, const ProviderDef& provider);
    [[nodiscard]] static bool isCalendarMissing(const SettingsSnapshot& settings, const ProviderDef& provider);
    [[nodiscard]] static std::string missingCalendarAdvice(const ProviderDef& provider);

    /// Whether storing the value under the key (absent: removing the key) would
    /// leave no calendar provider switched on.
    [[nodiscard]] static bool wouldLeaveNone(const SettingsSnapshot& settings, std::string_view key,
                                             std::optional<std::string_view> value);
};

}  // namespace zorvimate
