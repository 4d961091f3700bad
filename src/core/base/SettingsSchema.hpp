#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvimate {

/// The whole settings file as text keys to text values.
using SettingsSnapshot = std::map<std::string, std::string>;

/// How a setting's values are validated and edited. (`boolean` and `integer`
/// because `bool` and `int` are taken.)
enum class SettingKind { boolean, integer, choice, text };

/// Which part of the system a setting concerns.
enum class SettingScope { outlookOnly, bothCalendars, local, feed, googleOnly, providerSelection };

/// The settings section that shows a row.
enum class SettingGroup { gettingStarted, startup, sync, notifications, alerts, calendar, diagnostics };

/// One user setting: its key, how values are checked, and the texts of its row.
struct SettingDef {
    std::string key;
    SettingKind kind = SettingKind::text;
    /// May hold placeholders the edition fills (`EditionText`).
    std::string label;
    std::string defaultValue;
    SettingScope scope = SettingScope::local;
    SettingGroup group = SettingGroup::sync;
    /// Lowest and highest accepted value of an integer row.
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    /// The accepted values of a choice row, in display order.
    std::optional<std::vector<std::string>> choices;
    /// The help note under the row; may hold placeholders; may be empty.
    std::string note;
    /// Shown indented under a main row.
    bool sub = false;

    friend bool operator==(const SettingDef&, const SettingDef&) = default;

    /// Whether the row accepts the value; no value is never accepted.
    [[nodiscard]] bool accepts(std::optional<std::string_view> value) const;
};

/// The program's one description of its settings: the rows, the internal keys,
/// the presets, validation, the effective value and the placeholder filler.
/// Pure functions of their arguments, the fixed table and the current edition.
class SettingsSchema {
public:
    /// Every user setting, in display order. Built once, never changed.
    [[nodiscard]] static const std::vector<SettingDef>& all();
    /// The row of a key, or nullptr when the key is not a user setting.
    [[nodiscard]] static const SettingDef* def(std::string_view key);

    /// "30d", "7D", "+5d" (days) or "30" (copies): a positive count, nothing else.
    [[nodiscard]] static bool isValidRetention(std::string_view text);
    /// Whether a value is valid for the key; false for keys without a row.
    [[nodiscard]] static bool isValid(std::string_view key, std::optional<std::string_view> value);

    /// The value every reader uses: the stored value when valid, else the row's
    /// default; keys without a row give their stored value or "". Never rewrites anything.
    [[nodiscard]] static std::string effectiveValue(const SettingsSnapshot& settings, std::string_view key);
    /// The effective value as an integer; 0 when it is not an integer text.
    [[nodiscard]] static std::int64_t intValue(const SettingsSnapshot& settings, std::string_view key);

    /// The row whose value decides whether this one is available ("TripsOnly"), or nothing.
    [[nodiscard]] static std::optional<std::string> parentKey(std::string_view key);
    /// False for rows that only make sense while their parent is off.
    [[nodiscard]] static bool isAvailable(std::string_view key, const SettingsSnapshot& settings);

    /// (label, stored value) choices offered for the key; only "CheckEvery" has them.
    [[nodiscard]] static std::optional<std::vector<std::pair<std::string, std::string>>> presets(std::string_view key);

    /// Keys the program keeps in the settings file without a row, in a fixed order.
    [[nodiscard]] static const std::vector<std::string>& internalKeys();


    /// A base-10 integer: optional sign, one or more digits, nothing else, in
    /// the 64-bit range. Absent for anything else (blanks, a lone sign, "").
    [[nodiscard]] static std::optional<std::int64_t> integerText(std::string_view text);
};

}  // namespace zorvimate
