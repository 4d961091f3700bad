#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SettingsSchema.hpp"

namespace zorvimate {

/// The control a setting row is edited with.
enum class EditorKind {
    emailSwitch,      // the change e-mail switch with its status lines
    toggle,           // an on/off switch
    reminder,         // a switch with a time picker under it
    hourPicker,       // hours 0 to 23
    minutePicker,     // the alarm delay
    intervalPicker,   // how often to check
    stepper,          // a whole number with up/down steps
    numberField,      // a whole number typed in
    radio,            // choices shown as stored, one button each
    wordedPicker,     // choices with worded labels
    retentionPicker,  // how long troubleshooting copies stay
    calendarSection,  // the calendar set-up section of a provider
    readOnly,         // a value shown, not edited here
};

/// One entry of a picker: what it shows and the text it stores.
struct EditorOption {
    std::string label;
    std::string value;

    friend bool operator==(const EditorOption&, const EditorOption&) = default;
};

/// Which editor each setting gets, the values its pickers list and how the
/// values are worded. Plain functions; the hour wording comes from the caller
/// because it follows the person's locale.
class SettingEditors {
public:
    [[nodiscard]] static EditorKind editorFor(const SettingDef& row);
    /// The fixed label of an editor that does not use the schema label, or empty.
    [[nodiscard]] static std::string fixedLabel(std::string_view key);

    /// Minutes offered before an event: 17 entries from 5 minutes to 2 weeks.
    [[nodiscard]] static const std::vector<std::int64_t>& reminderMinutes();
    /// Minutes of failing before the warning: 12 entries from 15 minutes to 2 days.
    [[nodiscard]] static const std::vector<std::int64_t>& alarmMinutes();
    /// How long troubleshooting copies stay: 7 entries from "7d" to "365d".
    [[nodiscard]] static const std::vector<std::string>& retentionValues();
    /// The keys whose change is followed by a sync 1.5 s later.
    [[nodiscard]] static const std::set<std::string, std::less<>>& delayedSyncKeys();
    static constexpr double delayedSyncSeconds = 1.5;

    /// "45 minutes", "1 hour", "1 h 30 min", "2 days", "1 week".
    [[nodiscard]] static std::string minutesText(std::int64_t minutes);
    /// "1 year", "30 days", "The newest 20", or the text itself.
    [[nodiscard]] static std::string retentionText(std::string_view value);
    /// "Busy", "Free", "Flights only"; any other choice as stored.
    [[nodiscard]] static std::string choiceLabel(std::string_view choice);

    /// A value read as a whole number, or the fallback when it is not one.
    [[nodiscard]] static std::int64_t number(std::string_view value, std::int64_t fallback);

    /// A minute list with the current value added in order when it is missing.
    [[nodiscard]] static std::vector<EditorOption> minuteOptions(const std::vector<std::int64_t>& list,
                                                                 std::int64_t current);
    /// The interval presets with the current value (raised to 5) added in order
    /// when no preset stores it; `selected` receives the value to show selected.
    [[nodiscard]] static std::vector<EditorOption> intervalOptions(const SettingsSnapshot& settings,
                                                                   std::string& selected);
    /// The retention list with a value that is not listed appended at the end.
    [[nodiscard]] static std::vector<EditorOption> retentionOptions(std::string_view current);
    /// The row's choices, worded (`choiceLabel`) or shown as stored.
    [[nodiscard]] static std::vector<EditorOption> choiceOptions(const SettingDef& row, bool worded);
    /// Hours 0 to 23, each worded by the caller.
    [[nodiscard]] static std::vector<EditorOption> hourOptions(const std::function<std::string(int)>& hourText);
    /// The stepper's range: the row's minimum (2 when it has none) to 50.
    [[nodiscard]] static std::pair<std::int64_t, std::int64_t> stepperRange(const SettingDef& row);
    /// The text beside the stepper: "10 or more".
    [[nodiscard]] static std::string stepperText(std::int64_t value);
    /// "5–1440" under a number field with both bounds, else empty.
    [[nodiscard]] static std::string rangeText(const SettingDef& row);
    /// Trims spaces and tabs from both ends, as typed numbers are read.
    [[nodiscard]] static std::string trimmed(std::string_view text);
};

}  // namespace zorvimate
