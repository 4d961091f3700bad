/*
 * Answers questions about the calendar providers from the settings snapshot passed to each call,
 * so the only state kept here is fixed definitions. Lookups by id or settings key scan cloud() and
 * hand back a copy of the entry. The on/off questions go through SettingsSchema::effectiveValue,
 * where defaults and invalid stored texts are resolved, while the sign-in and missing-calendar
 * flags are compared exactly as stored.
 */
#include "core/base/Providers.hpp"

namespace zorvimate {

namespace {

// A missing key, "true" or "01" all give false.
bool storedIsOne(const SettingsSnapshot& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found != settings.end() && found->second == "1";
}

}  // namespace

// These references bind to heap objects that are never deleted, so they stay usable while other
// static objects are destroyed at exit.
const ProviderDef& Providers::outlook = *new ProviderDef{"outlook", "SyncOutlook", "Outlook", "Outlook"};
const ProviderDef& Providers::google = *new ProviderDef{"google", "SyncGoogle", "Google Calendar", "Google"};
const ProviderDef& Providers::device = *new ProviderDef{"device", "SyncDevice", "Calendar", "Device"};
const ProviderDef& Providers::device2 = *new ProviderDef{"device2", "SyncDevice2", "Second calendar", "Device2"};

const std::vector<ProviderDef>& Providers::cloud() {
    // Built on first use: the constants above may not be initialised yet when
    // another file's static initialiser asks.
    static const auto& list = *new std::vector<ProviderDef>{
        {"outlook", "SyncOutlook", "Outlook", "Outlook"},
        {"google", "SyncGoogle", "Google Calendar", "Google"},
    };
    return list;
}

std::optional<ProviderDef> Providers::def(std::string_view id) {
    for (const auto& p : cloud()) {
        if (p.id == id) return p;
    }
    return std::nullopt;
}

std::optional<ProviderDef> Providers::defForSettingKey(std::string_view settingKey) {
    for (const auto& p : cloud()) {
        if (p.settingKey == settingKey) return p;
    }
    return std::nullopt;
}

// Presence alone counts: a stored "0" is set, and so is a text the schema would reject. An id
// outside cloud(), such as "device", gives false.
bool Providers::isSet(const SettingsSnapshot& settings, std::string_view id) {
    const auto p = def(id);
    return p && settings.count(p->settingKey) > 0;
}

bool Providers::isOn(const SettingsSnapshot& settings, std::string_view id) {
    const auto p = def(id);
    return p && isOn(settings, *p);
}

// For a cloud provider, nothing stored or an invalid text falls back to the schema's "0", so it
// reads as off.
bool Providers::isOn(const SettingsSnapshot& settings, const ProviderDef& provider) {
    return SettingsSchema::effectiveValue(settings, provider.settingKey) == "1";
}

std::vector<ProviderDef> Providers::active(const SettingsSnapshot& settings) {
    std::vector<ProviderDef> on;
    for (const auto& p : cloud()) {
        if (isOn(settings, p)) on.push_back(p);
    }
    return on;
}

bool Providers::anyActive(const SettingsSnapshot& settings) { return !active(settings).empty(); }

bool Providers::hasStoredChoice(const SettingsSnapshot& settings) {
    return settings.count("SyncOutlook") > 0 || settings.count("SyncGoogle") > 0;
}

std::string Providers::names(const SettingsSnapshot& settings) {
    const auto on = active(settings);
    if (on.empty()) return "nothing";
    std::string text;
    for (const auto& p : on) {
        if (!text.empty()) text += " and ";
        text += p.label;
    }
    return text;
}

std::string Providers::signInRequiredKey(const ProviderDef& provider) { return provider.keyPrefix + "SignInRequired"; }

std::string Providers::calendarMissingKey(const ProviderDef& provider) {
    return provider.keyPrefix + "CalendarMissing";
}

bool Providers::isSignInRequired(const SettingsSnapshot& settings, const ProviderDef& provider) {
    return storedIsOne(settings, signInRequiredKey(provider));
}

bool Providers::isCalendarMissing(const SettingsSnapshot& settings, const ProviderDef& provider) {
    return storedIsOne(settings, calendarMissingKey(provider));
}

std::string Providers::missingCalendarAdvice(const ProviderDef& provider) {
    return provider.id == "outlook" ? "Rebuild it, or choose a different one." : "Create a new one.";
}

// Judges the change without applying it. With SyncOutlook "1" and SyncGoogle "0", storing "0"
// under SyncOutlook gives true. A key that is no cloud provider's switch gives false, even when
// nothing is on.
bool Providers::wouldLeaveNone(const SettingsSnapshot& settings, std::string_view key,
                               std::optional<std::string_view> value) {
    const auto changed = defForSettingKey(key);
    if (!changed) return false;
    // Only "1" keeps the provider on; an absent or invalid value would fall back to the default
    // "0".
    if (value && *value == "1") return false;
    for (const auto& other : cloud()) {
        if (other != *changed && isOn(settings, other)) return false;
    }
    return true;
}

}  // namespace zorvimate
