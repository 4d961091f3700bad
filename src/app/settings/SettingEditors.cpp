/*
 * Chooses the control for each setting row and builds what that control offers. A row goes through
 * editorFor, and the kind it returns tells the caller which option builder or text helper fits.
 * The builders turn fixed value lists, presets or the row's choices into label and value pairs,
 * where the value is the text to store. A current value missing from a minute, interval or
 * retention list gets an entry of its own, so the picker can still show it. Everything is static
 * and the shared lists are not changed after they are built.
 */
#include "app/settings/SettingEditors.hpp"

#include <algorithm>

#include "core/sync/SyncSchedule.hpp"

namespace zorvimate {

// The schema kind decides first and the key only refines it, so a special key works only under its
// own kind: "ReminderMin" gets the reminder editor as an integer row. A key without a special case
// falls to the general editor of its kind, which for text is readOnly. The last return covers a
// kind outside the listed cases.
EditorKind SettingEditors::editorFor(const SettingDef& row) {
    const std::string& key = row.key;
    switch (row.kind) {
        case SettingKind::boolean:
            return key == "EmailChanges" ? EditorKind::emailSwitch : EditorKind::toggle;
        case SettingKind::integer:
            if (key == "ReminderMin") return EditorKind::reminder;
            if (key == "QuietStart" || key == "QuietEnd") return EditorKind::hourPicker;
            if (key == "AlarmMinutes") return EditorKind::minutePicker;
            if (key == "CheckEvery") return EditorKind::intervalPicker;
            if (key == "BulkThreshold") return EditorKind::stepper;
            return EditorKind::numberField;
        case SettingKind::choice:
            return key == "QuietApplies" ? EditorKind::radio : EditorKind::wordedPicker;
        case SettingKind::text:
            if (key == "SnapshotRetain") return EditorKind::retentionPicker;
            if (key == "CalendarName" || key == "GoogleCalendarName") return EditorKind::calendarSection;
            return EditorKind::readOnly;
    }
    return EditorKind::readOnly;
}

std::string SettingEditors::fixedLabel(std::string_view key) {
    if (key == "QuietStart") return "Quiet from";
    if (key == "QuietEnd") return "Quiet until";
    if (key == "SnapshotRetain") return "Keep them for";
    return {};
}

const std::vector<std::int64_t>& SettingEditors::reminderMinutes() {
    // The list is built on the first call and deliberately not deleted, so the returned reference
    // stays valid even while other statics are destroyed at exit. The other lists here follow the
    // same pattern.
    static const auto& list = *new std::vector<std::int64_t>{5,   10,  15,  30,   45,   60,    90,    120,  180,
                                                             240, 360, 480, 720, 1440, 2880, 10080, 20160};
    return list;
}

const std::vector<std::int64_t>& SettingEditors::alarmMinutes() {
    static const auto& list =
        *new std::vector<std::int64_t>{15, 30, 45, 60, 90, 120, 180, 240, 360, 720, 1440, 2880};
    return list;
}

const std::vector<std::string>& SettingEditors::retentionValues() {
    static const auto& list = *new std::vector<std::string>{"7d", "14d", "30d", "60d", "90d", "180d", "365d"};
    return list;
}

const std::set<std::string, std::less<>>& SettingEditors::delayedSyncKeys() {
    // The transparent comparator std::less<> lets callers look up a string_view without building a
    // std::string first.
    static const auto& keys = *new std::set<std::string, std::less<>>{
        "ShowAs", "ReminderMin", "Preset", "CodesAllDay", "MidnightAllDay", "TripsOnly", "TripShape", "Heartbeat"};
    return keys;
}

std::string SettingEditors::minutesText(std::int64_t m) {
    // The largest unit is tested first because every whole week is also a whole number of days and
    // hours. 20160 therefore reads "2 weeks" and not "14 days", while 2880 fails this test and
    // reads "2 days".
    if (m % 10080 == 0) return m == 10080 ? "1 week" : std::to_string(m / 10080) + " weeks";
    if (m % 1440 == 0) return m == 1440 ? "1 day" : std::to_string(m / 1440) + " days";
    // Days are named only for exact multiples: 1500 is no whole number of days, so it passes to
    // the last line and reads "25 hours". Here 90 gives "1 h 30 min" and 45 gives "45 minutes".
    if (m % 60 != 0) {
        if (m > 60) return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
        return std::to_string(m) + " minutes";
    }
    return m == 60 ? "1 hour" : std::to_string(m / 60) + " hours";
}

std::string SettingEditors::retentionText(std::string_view value) {
    // The empty check must come first, since back() on an empty view is undefined. "30d" loses its
    // suffix and reads as 30 days, with 365 worded as a year. If the part before the suffix is no
    // whole number, the code goes on to the count form below and finally to the raw text.
    if (!value.empty() && (value.back() == 'd' || value.back() == 'D')) {
        if (const auto days = SettingsSchema::integerText(value.substr(0, value.size() - 1))) {
            return *days == 365 ? "1 year" : std::to_string(*days) + " days";
        }
    }
    if (const auto copies = SettingsSchema::integerText(value)) return "The newest " + std::to_string(*copies);
    return std::string(value);
}

std::string SettingEditors::choiceLabel(std::string_view choice) {
    if (choice == "busy") return "Busy";
    if (choice == "free") return "Free";
    if (choice == "FlightsOnly") return "Flights only";
    return std::string(choice);
}

std::int64_t SettingEditors::number(std::string_view value, std::int64_t fallback) {
    return SettingsSchema::integerText(value).value_or(fallback);
}

std::vector<EditorOption> SettingEditors::minuteOptions(const std::vector<std::int64_t>& list, std::int64_t current) {
    // Works on a copy because the list passed in is usually one of the shared ones. A current
    // value of 25 with the reminder list is added and sorted in between 15 and 30; a value already
    // listed adds no second entry and leaves the order alone.
    std::vector<std::int64_t> values = list;
    if (std::find(values.begin(), values.end(), current) == values.end()) {
        values.push_back(current);
        std::sort(values.begin(), values.end());
    }
    std::vector<EditorOption> options;
    for (const auto m : values) options.push_back({minutesText(m), std::to_string(m)});
    return options;
}

std::vector<EditorOption> SettingEditors::intervalOptions(const SettingsSnapshot& settings, std::string& selected) {
    // Anything below 5 is raised before it is used, so a setting of 3 selects "5". Only the picker
    // sees the raised number; nothing is stored here.
    const std::int64_t minutes = std::max<std::int64_t>(SettingsSchema::intValue(settings, "CheckEvery"), 5);
    selected = std::to_string(minutes);
    std::vector<EditorOption> options;
    // Without presets the loop runs over an empty list, and the current value becomes the only
    // option.
    for (const auto& [label, value] : SettingsSchema::presets("CheckEvery").value_or(
             std::vector<std::pair<std::string, std::string>>{})) {
        options.push_back({label, value});
    }
    // The comparison is on text, so a preset counts as listed only when it is written as
    // std::to_string writes the number.
    const bool listed =
        std::any_of(options.begin(), options.end(), [&](const EditorOption& o) { return o.value == selected; });
    if (!listed) {
        options.push_back({SyncSchedule::intervalLabel(minutes), selected});
        // Sorting by number matters because as text "120" would come before "15". A value that is
        // not a whole number counts as 0 and moves to the front, and entries with equal numbers
        // keep their order. When the value was listed, the presets keep the order the schema gave
        // them.
        std::stable_sort(options.begin(), options.end(), [](const EditorOption& a, const EditorOption& b) {
            return number(a.value, 0) < number(b.value, 0);
        });
    }
    return options;
}

std::vector<EditorOption> SettingEditors::retentionOptions(std::string_view current) {
    std::vector<std::string> values = retentionValues();
    // An unlisted value goes last instead of being sorted in, since it may be a count such as
    // "20", which has no place among ages in days. The match is on the exact text.
    if (std::find(values.begin(), values.end(), current) == values.end()) values.emplace_back(current);
    std::vector<EditorOption> options;
    for (const auto& v : values) options.push_back({retentionText(v), v});
    return options;
}

std::vector<EditorOption> SettingEditors::choiceOptions(const SettingDef& row, bool worded) {
    std::vector<EditorOption> options;
    if (!row.choices) return options;
    // Wording changes only the label. The value stays the stored choice, so "FlightsOnly" is saved
    // even where "Flights only" is shown.
    for (const auto& c : *row.choices) options.push_back({worded ? choiceLabel(c) : c, c});
    return options;
}

std::vector<EditorOption> SettingEditors::hourOptions(const std::function<std::string(int)>& hourText) {
    std::vector<EditorOption> options;
    // Calls hourText once for each hour in ascending order. It must hold a callable, as an empty
    // std::function throws. Values carry no leading zero: hour 7 is stored as "7".
    for (int h = 0; h < 24; ++h) options.push_back({hourText(h), std::to_string(h)});
    return options;
}

std::pair<std::int64_t, std::int64_t> SettingEditors::stepperRange(const SettingDef& row) {
    // Only the lower end comes from the row; the upper end is fixed.
    return {row.min.value_or(2), 50};
}

std::string SettingEditors::stepperText(std::int64_t value) {
    return std::to_string(value) + " or more";
}

std::string SettingEditors::rangeText(const SettingDef& row) {
    if (!row.min || !row.max) return {};
    return std::to_string(*row.min) + "\u2013" + std::to_string(*row.max);
}

std::string SettingEditors::trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Blank text has to leave here, because the length below is computed from two found positions.
    // For " 15\t" first is 1 and last is 2, which gives a length of 2 and the result "15".
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace zorvimate
