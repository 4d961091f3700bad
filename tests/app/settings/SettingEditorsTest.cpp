/*
 * Checks the helpers that turn a setting's definition and its stored value into an editor kind, a
 * list of choices and worded labels. The option builders give pairs of a label and the stored
 * text, so the wording can change without touching what is saved. A valid current value that is
 * missing from the presets is added to its list and not dropped, and the tests pin the place where
 * it lands. The interval builder also reports the selected entry through an out parameter.
 */
#include "app/settings/SettingEditors.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

// Keeps the labels in their order and drops the stored values, so a comparison covers wording and
// sequence only.
std::vector<std::string> labels(const std::vector<EditorOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.label);
    return out;
}

TEST(SettingEditorsTest, EachSettingGetsItsEditor) {
    using E = EditorKind;
    struct Case {
        const char* key;
        E editor;
    };
    const Case cases[] = {
        {"EmailChanges", E::emailSwitch}, {"SyncOutlook", E::toggle},        {"StartAtLogon", E::toggle},
        {"ReminderMin", E::reminder},     {"QuietStart", E::hourPicker},     {"QuietEnd", E::hourPicker},
        {"AlarmMinutes", E::minutePicker}, {"CheckEvery", E::intervalPicker}, {"BulkThreshold", E::stepper},
        {"QuietApplies", E::radio},       {"ShowAs", E::wordedPicker},       {"Preset", E::wordedPicker},
        {"SnapshotRetain", E::retentionPicker}, {"CalendarName", E::calendarSection},
        {"GoogleCalendarName", E::calendarSection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The result of def() is dereferenced unchecked, so each key in the table must exist in
        // the schema.
        EXPECT_EQ(SettingEditors::editorFor(*SettingsSchema::def(c.key)), c.editor);
    }
    // Settings without a special editor.
    SettingDef number;
    number.key = "X";
    number.kind = SettingKind::integer;
    SettingDef text;
    text.key = "Y";
    text.kind = SettingKind::text;
    EXPECT_EQ(SettingEditors::editorFor(number), E::numberField);
    EXPECT_EQ(SettingEditors::editorFor(text), E::readOnly);
}

TEST(SettingEditorsTest, ValueListsAreWordedInOrder) {
    // The second argument is the current value. 240 and 120 minutes and "30d" are presets already,
    // so nothing is added and the plain lists are compared.
    EXPECT_EQ(labels(SettingEditors::minuteOptions(SettingEditors::reminderMinutes(), 240)),
              (std::vector<std::string>{"5 minutes", "10 minutes", "15 minutes", "30 minutes", "45 minutes", "1 hour",
                                        "1 h 30 min", "2 hours", "3 hours", "4 hours", "6 hours", "8 hours",
                                        "12 hours", "1 day", "2 days", "1 week", "2 weeks"}));
    EXPECT_EQ(labels(SettingEditors::minuteOptions(SettingEditors::alarmMinutes(), 120)),
              (std::vector<std::string>{"15 minutes", "30 minutes", "45 minutes", "1 hour", "1 h 30 min", "2 hours",
                                        "3 hours", "4 hours", "6 hours", "12 hours", "1 day", "2 days"}));
    EXPECT_EQ(labels(SettingEditors::retentionOptions("30d")),
              (std::vector<std::string>{"7 days", "14 days", "30 days", "60 days", "90 days", "180 days", "1 year"}));
}

TEST(SettingEditorsTest, MinutesText) {
    struct Case {
        std::int64_t minutes;
        const char* text;
    };
    // The largest unit that divides evenly wins: 10080 is 7 x 1440 and reads "1 week", while 1500
    // is no whole day but 25 x 60 and reads "25 hours". Above an hour a remainder is written out,
    // so 100 gives "1 h 40 min".
    const Case cases[] = {
        {5, "5 minutes"},   {45, "45 minutes"}, {60, "1 hour"},      {90, "1 h 30 min"}, {100, "1 h 40 min"},
        {120, "2 hours"},   {1440, "1 day"},    {2880, "2 days"},    {10080, "1 week"}, {20160, "2 weeks"},
        {25, "25 minutes"}, {1500, "25 hours"}, {4320, "3 days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(SettingEditors::minutesText(c.minutes), c.text);
    }
}

TEST(SettingEditorsTest, RetentionTextAndChoiceLabel) {
    struct Case {
        const char* value;
        const char* text;
    };
    // A trailing d in either case marks days, and a bare number is a count of items to keep. Text
    // without a usable number comes back unchanged, and a leading plus sign is accepted: "+5d"
    // reads "5 days".
    const Case retention[] = {
        {"365d", "1 year"}, {"30D", "30 days"}, {"7d", "7 days"}, {"20", "The newest 20"}, {"abc", "abc"},
        {"d", "d"},         {"+5d", "5 days"},
    };
    for (const auto& c : retention) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SettingEditors::retentionText(c.value), c.text);
    }
    // Words that run together are parted for reading, as in "Flights only", whereas a value that
    // already has spaces stays as it is.
    const Case choices[] = {
        {"busy", "Busy"}, {"free", "Free"}, {"FlightsOnly", "Flights only"}, {"Compact", "Compact"},
        {"One per trip", "One per trip"},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SettingEditors::choiceLabel(c.value), c.text);
    }
}

TEST(SettingEditorsTest, UnlistedCurrentValuesJoinTheirList) {
    // A valid but unlisted value is listed in order; a retention not on the list goes last.
    const auto reminders = SettingEditors::minuteOptions(SettingEditors::reminderMinutes(), 25);
    // The 17 presets plus the added one. Fatal on failure, because the next line indexes into the
    // list. 25 belongs between 15 at index 2 and 30, so it lands at index 3.
    ASSERT_EQ(reminders.size(), 18u);
    EXPECT_EQ(reminders[3], (EditorOption{"25 minutes", "25"}));
    const auto alarms = SettingEditors::minuteOptions(SettingEditors::alarmMinutes(), 100);
    // 100 follows 15, 30, 45, 60 and 90, hence index 5, ahead of the 2 hours entry.
    EXPECT_EQ(alarms[5], (EditorOption{"1 h 40 min", "100"}));
    const auto retention = SettingEditors::retentionOptions("20");
    // A count such as "20" has no place among periods of days, so it becomes the eighth entry
    // after the seven presets.
    ASSERT_EQ(retention.size(), 8u);
    EXPECT_EQ(retention.back(), (EditorOption{"The newest 20", "20"}));
}

TEST(SettingEditorsTest, IntervalPickerShowsTheEffectiveInterval) {
    struct Case {
        const char* name;
        SettingsSnapshot settings;
        const char* selected;
        std::size_t count;
        // Index and content of the entry expected to be added; empty when the presets suffice. A
        // refused value such as "3" selects the default "5" and adds no entry of its own.
        std::optional<std::pair<std::size_t, EditorOption>> inserted;
    };
    const Case cases[] = {
        {"default", {}, "5", 10, std::nullopt},
        {"a preset", {{"CheckEvery", "60"}}, "60", 10, std::nullopt},
        {"45 joins between 30 and 60", {{"CheckEvery", "45"}}, "45", 11,
         std::pair<std::size_t, EditorOption>{4, {"45 minutes", "45"}}},
        {"below the range reads as the default", {{"CheckEvery", "3"}}, "5", 10, std::nullopt},
        {"not a number reads as the default", {{"CheckEvery", "soon"}}, "5", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by intervalOptions() with the stored text of the entry to select.
        std::string selected;
        const auto options = SettingEditors::intervalOptions(c.settings, selected);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(options.size(), c.count);
        if (c.inserted) {
            // at() throws on a bad index, so a list that came out too short cannot lead to a read
            // past its end; the size check above does not stop the test.
            EXPECT_EQ(options.at(c.inserted->first), c.inserted->second);
        }
    }
}

TEST(SettingEditorsTest, SmallEditorsParts) {
    // The caller supplies the wording of an hour, so a simple format is enough here. The stored
    // value is the bare hour, from 0 to 23.
    const auto hours = SettingEditors::hourOptions([](int h) { return std::to_string(h) + ":00"; });
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(hours.front(), (EditorOption{"0:00", "0"}));
    EXPECT_EQ(hours.back(), (EditorOption{"23:00", "23"}));
    EXPECT_EQ(SettingEditors::stepperRange(*SettingsSchema::def("BulkThreshold")), (std::pair<std::int64_t, std::int64_t>{2, 50}));
    EXPECT_EQ(SettingEditors::stepperText(10), "10 or more");
    EXPECT_EQ(SettingEditors::rangeText(*SettingsSchema::def("CheckEvery")), "5\u20131440");
    // The stepper's limits of 2 and 50 come from stepperRange(); as a range text this setting has
    // none.
    EXPECT_EQ(SettingEditors::rangeText(*SettingsSchema::def("BulkThreshold")), "");
    EXPECT_EQ(SettingEditors::trimmed(" \t12 \t"), "12");
    EXPECT_EQ(SettingEditors::fixedLabel("QuietStart"), "Quiet from");
    EXPECT_EQ(SettingEditors::fixedLabel("QuietEnd"), "Quiet until");
    EXPECT_EQ(SettingEditors::fixedLabel("SnapshotRetain"), "Keep them for");
    EXPECT_EQ(SettingEditors::choiceOptions(*SettingsSchema::def("ShowAs"), true),
              (std::vector<EditorOption>{{"Busy", "busy"}, {"Free", "free"}}));
    // Compared as a set, so order is irrelevant, but a key added or removed on one side alone
    // fails.
    EXPECT_EQ(SettingEditors::delayedSyncKeys(),
              (std::set<std::string, std::less<>>{"ShowAs", "ReminderMin", "Preset", "CodesAllDay", "MidnightAllDay",
                                                  "TripsOnly", "TripShape", "Heartbeat"}));
}

}  // namespace
}  // namespace zorvimate
