/*
 * Checks the table of settings and the texts shown for its rows. Stored values are plain strings
 * that may be missing or malformed: a row decides whether it accepts one, effectiveValue replaces
 * what it refuses with the row's default, and intValue and isAvailable work from that effective
 * value. Keys for internal use have no row, so they skip these checks and are read as stored.
 * Labels and notes hold placeholders that are filled from a Product, and the current Product is
 * shared by the whole process, which is why the fixture restores it after each test.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/edition/EditionText.hpp"
#include "core/edition/Product.hpp"
#include "core/base/SettingsSchema.hpp"

namespace zorvimate {
namespace {

// Gives the tests a common clean-up for the current product. Several of them expect the general
// edition's words without selecting it first.
class SettingsSchemaTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that stops halfway under the crew edition does
    // not change the words the next one sees.
    void TearDown() override { Product::setCurrent(Product::general()); }
};

TEST_F(SettingsSchemaTest, TableHoldsEveryRowOnceInDisplayOrder) {
    const auto& rows = SettingsSchema::all();
    ASSERT_EQ(rows.size(), 29u);
    EXPECT_EQ(rows.front().key, "SyncOutlook");
    EXPECT_EQ(rows.back().key, "SnapshotRetain");
    std::set<std::string> keys;
    for (const auto& row : rows) keys.insert(row.key);
    // The set drops duplicates, so equal sizes mean that no key occurs twice.
    EXPECT_EQ(keys.size(), rows.size());
    // Comparing addresses shows that def hands out the row inside the table and not a copy. It
    // also ties this key to index 15, so a row inserted before it changes this line as well as the
    // count above.
    EXPECT_EQ(SettingsSchema::def("QuietApplies"), &rows[15]);
    // A key used internally has no row, and keys are matched with their exact case; both give a
    // null pointer that callers must check.
    EXPECT_EQ(SettingsSchema::def("FeedRung"), nullptr);
    EXPECT_EQ(SettingsSchema::def("checkevery"), nullptr);
    // The group exists in the enumeration, but a setting placed in it would break this rule.
    for (const auto& row : rows) EXPECT_NE(row.group, SettingGroup::gettingStarted) << row.key;
}

TEST_F(SettingsSchemaTest, RowsCarryTheirKindsRangesAndPlaces) {
    struct Case {
        std::string key;
        SettingKind kind;
        std::string defaultValue;
        // An empty limit means unbounded on that side. BulkThreshold has a minimum of 2 and no
        // maximum; for kinds other than integer both limits are empty.
        std::optional<std::int64_t> min;
        std::optional<std::int64_t> max;
        SettingScope scope;
        SettingGroup group;
        bool sub;
    };
    const Case cases[] = {
        {"SyncOutlook", SettingKind::boolean, "0", {}, {}, SettingScope::providerSelection, SettingGroup::sync, false},
        {"GoogleCalendarName", SettingKind::text, "", {}, {}, SettingScope::googleOnly, SettingGroup::sync, true},
        {"CheckEvery", SettingKind::integer, "5", 5, 1440, SettingScope::local, SettingGroup::startup, false},
        {"QuietStart", SettingKind::integer, "22", 0, 23, SettingScope::feed, SettingGroup::notifications, true},
        {"QuietEnd", SettingKind::integer, "7", 0, 23, SettingScope::feed, SettingGroup::notifications, true},
        {"BulkThreshold", SettingKind::integer, "10", 2, {}, SettingScope::feed, SettingGroup::notifications, true},
        {"AlarmMinutes", SettingKind::integer, "120", 15, 2880, SettingScope::bothCalendars, SettingGroup::alerts,
         true},
        // Four weeks: the most the calendar services take for a reminder.
        {"ReminderMin", SettingKind::integer, "240", 0, 40320, SettingScope::bothCalendars, SettingGroup::calendar,
         false},
        {"TripShape", SettingKind::choice, "One per trip", {}, {}, SettingScope::bothCalendars,
         SettingGroup::calendar, false},
        {"SnapshotRetain", SettingKind::text, "30d", {}, {}, SettingScope::local, SettingGroup::diagnostics, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const SettingDef* row = SettingsSchema::def(c.key);
        // Stops the test here for a missing row, since the lines below read through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, c.kind);
        EXPECT_EQ(row->defaultValue, c.defaultValue);
        EXPECT_EQ(row->min, c.min);
        EXPECT_EQ(row->max, c.max);
        EXPECT_EQ(row->scope, c.scope);
        EXPECT_EQ(row->group, c.group);
        EXPECT_EQ(row->sub, c.sub);
    }
    // The choices are compared in order as well as by text. The exact text is also what gets
    // stored, so rewording a choice makes values already stored under the old wording invalid.
    EXPECT_EQ(SettingsSchema::def("QuietApplies")->choices,
              (std::vector<std::string>{"Pop-ups and email", "Pop-ups only", "Email only"}));
    EXPECT_EQ(SettingsSchema::def("Preset")->choices,
              (std::vector<std::string>{"Full", "Compact", "FlightsOnly", "Raw"}));
}

// The default steps in for refused values without being stored first, so it has to meet the same
// range, choice or format as a stored value.
TEST_F(SettingsSchemaTest, EveryDefaultIsAcceptedByItsOwnRow) {
    for (const auto& row : SettingsSchema::all()) {
        EXPECT_TRUE(SettingsSchema::isValid(row.key, row.defaultValue)) << row.key;
    }
}

// There are three outcomes. An accepted value comes back exactly as stored, even "+60" with its
// sign. A refused or missing one gives the row's default. A key without a row gives whatever is
// stored, or an empty string when nothing is.
TEST_F(SettingsSchemaTest, EffectiveValueFallsBackToTheDefaultForBadValues) {
    struct Case {
        std::string name;
        SettingsSnapshot stored;
        std::string key;
        std::string effective;
    };
    // Values out of range are replaced, not clamped: 1441 for CheckEvery gives 5, not the maximum
    // 1440. BulkThreshold has no maximum, so its twenty-digit value is refused purely because it
    // does not fit in 64 bits. Blanks are not trimmed from numbers, while a text row keeps its
    // blanks as part of the value.
    const Case cases[] = {
        {"empty snapshot, int", {}, "CheckEvery", "5"},
        {"empty snapshot, choice", {}, "QuietApplies", "Pop-ups and email"},
        {"empty snapshot, retention", {}, "SnapshotRetain", "30d"},
        {"empty snapshot, internal key", {}, "FeedRung", ""},
        {"bool spelled out", {{"StartAtLogon", "true"}}, "StartAtLogon", "1"},
        {"bool as yes", {{"SyncOutlook", "yes"}}, "SyncOutlook", "0"},
        {"bool stored", {{"SyncOutlook", "1"}}, "SyncOutlook", "1"},
        {"above maximum", {{"CheckEvery", "1441"}}, "CheckEvery", "5"},
        {"at maximum", {{"CheckEvery", "1440"}}, "CheckEvery", "1440"},
        {"below minimum", {{"CheckEvery", "3"}}, "CheckEvery", "5"},
        {"explicit plus kept as stored", {{"CheckEvery", "+60"}}, "CheckEvery", "+60"},
        {"leading blank", {{"CheckEvery", " 60"}}, "CheckEvery", "5"},
        {"trailing blank", {{"CheckEvery", "60 "}}, "CheckEvery", "5"},
        {"lone sign", {{"CheckEvery", "+"}}, "CheckEvery", "5"},
        {"two signs", {{"CheckEvery", "+-60"}}, "CheckEvery", "5"},
        {"beyond 64 bits", {{"BulkThreshold", "99999999999999999999"}}, "BulkThreshold", "10"},
        {"choice in the wrong case", {{"QuietApplies", "email only"}}, "QuietApplies", "Pop-ups and email"},
        {"choice exact", {{"QuietApplies", "Email only"}}, "QuietApplies", "Email only"},
        {"no maximum", {{"BulkThreshold", "1000000"}}, "BulkThreshold", "1000000"},
        {"below at-least", {{"BulkThreshold", "1"}}, "BulkThreshold", "10"},
        {"reminder zero", {{"ReminderMin", "0"}}, "ReminderMin", "0"},
        {"reminder negative", {{"ReminderMin", "-5"}}, "ReminderMin", "240"},
        {"reminder four weeks", {{"ReminderMin", "40320"}}, "ReminderMin", "40320"},
        {"reminder past four weeks", {{"ReminderMin", "40321"}}, "ReminderMin", "240"},
        {"alarm above its maximum", {{"AlarmMinutes", "2881"}}, "AlarmMinutes", "120"},
        {"retention days upper case", {{"SnapshotRetain", "14D"}}, "SnapshotRetain", "14D"},
        {"retention copies", {{"SnapshotRetain", "200"}}, "SnapshotRetain", "200"},
        {"retention zero", {{"SnapshotRetain", "0"}}, "SnapshotRetain", "30d"},
        {"retention word", {{"SnapshotRetain", "abc"}}, "SnapshotRetain", "30d"},
        {"retention empty", {{"SnapshotRetain", ""}}, "SnapshotRetain", "30d"},
        {"text row takes anything", {{"CalendarName", " any thing "}}, "CalendarName", " any thing "},
        {"unknown key as stored", {{"Whatever", "x y"}}, "Whatever", "x y"},
        {"internal key as stored", {{"FeedRung", "junk"}}, "FeedRung", "junk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsSchema::effectiveValue(c.stored, c.key), c.effective);
    }
}

// The number is parsed from the effective value, so "3" for CheckEvery, below its minimum, reads
// as the default 5. Text that is no number reads as 0, which a caller cannot tell from a stored
// zero; this matters for internal keys, which have no default to fall back on.
TEST_F(SettingsSchemaTest, IntValueReadsTheEffectiveValue) {
    EXPECT_EQ(SettingsSchema::intValue({{"CheckEvery", "+60"}}, "CheckEvery"), 60);
    EXPECT_EQ(SettingsSchema::intValue({{"CheckEvery", "3"}}, "CheckEvery"), 5);
    EXPECT_EQ(SettingsSchema::intValue({}, "ReminderMin"), 240);
    EXPECT_EQ(SettingsSchema::intValue({{"FeedRung", "2"}}, "FeedRung"), 2);
    EXPECT_EQ(SettingsSchema::intValue({{"FeedRung", "two"}}, "FeedRung"), 0);
    EXPECT_EQ(SettingsSchema::intValue({}, "CalendarName"), 0);
}

// The accepted form is an optional plus, digits worth at least 1, and at most one d or D directly
// after them. The letter makes it days, and a bare number is a count of copies.
TEST_F(SettingsSchemaTest, RetentionTakesAPositiveCountOfDaysOrCopies) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"30d", true}, {"7D", true},  {"+5d", true},   {"30", true},     {"1", true},
        {"0", false},  {"0d", false}, {"-3d", false},  {"d", false},     {"", false},
        {"30 d", false}, {"30days", false}, {"-1", false}, {"d30", false}, {"3.5d", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SettingsSchema::isValidRetention(c.text), c.valid);
    }
    // A missing value is not valid even though the row has a default, because validity is about
    // the value given. A key without a row refuses everything here, although effectiveValue would
    // hand its stored text back.
    EXPECT_FALSE(SettingsSchema::isValid("SnapshotRetain", std::nullopt));
    EXPECT_FALSE(SettingsSchema::isValid("FeedRung", "1"));
    EXPECT_FALSE(SettingsSchema::isValid("CheckEvery", std::nullopt));
}

// A child row is unavailable while its parent is on, the reverse of the more common arrangement
// where the parent enables it. Rows without a parent, such as Preset, are not affected by the
// switch.
TEST_F(SettingsSchemaTest, ChildRowsDependOnTripsOnly) {
    EXPECT_EQ(SettingsSchema::parentKey("CodesAllDay"), "TripsOnly");
    EXPECT_EQ(SettingsSchema::parentKey("NotifyCodes"), "TripsOnly");
    EXPECT_EQ(SettingsSchema::parentKey("TripsOnly"), std::nullopt);
    EXPECT_FALSE(SettingsSchema::isAvailable("CodesAllDay", {{"TripsOnly", "1"}}));
    EXPECT_FALSE(SettingsSchema::isAvailable("NotifyCodes", {{"TripsOnly", "1"}}));
    // "2" is not a boolean, so TripsOnly reads as its default "0".
    EXPECT_TRUE(SettingsSchema::isAvailable("CodesAllDay", {{"TripsOnly", "2"}}));
    EXPECT_TRUE(SettingsSchema::isAvailable("Preset", {{"TripsOnly", "1"}}));
}

// Presets pair a label with the text to store. They start at the row's minimum of 5 and end at its
// maximum of 1440, so narrowing the range without changing the list makes the validity check below
// fail.
TEST_F(SettingsSchemaTest, OnlyTheCheckIntervalHasPresets) {
    const auto presets = SettingsSchema::presets("CheckEvery");
    ASSERT_TRUE(presets);
    // The size is asserted first because the lines below use front, back and index 4.
    ASSERT_EQ(presets->size(), 10u);
    EXPECT_EQ(presets->front(), (std::pair<std::string, std::string>{"5 minutes", "5"}));
    EXPECT_EQ((*presets)[4], (std::pair<std::string, std::string>{"1 hour", "60"}));
    EXPECT_EQ(presets->back(), (std::pair<std::string, std::string>{"1 day", "1440"}));
    for (const auto& [label, value] : *presets) EXPECT_TRUE(SettingsSchema::isValid("CheckEvery", value)) << label;
    // Having a range is not enough to have presets: QuietStart is an integer from 0 to 23 and
    // offers none.
    EXPECT_FALSE(SettingsSchema::presets("QuietStart"));
}

// An internal key must not also be a row, or its stored text would suddenly be subject to a
// default and a check. The count and the two ends pin the list, so adding a key means updating
// this test.
TEST_F(SettingsSchemaTest, InternalKeysAreApartFromTheRows) {
    const auto& keys = SettingsSchema::internalKeys();
    ASSERT_EQ(keys.size(), 35u);
    EXPECT_EQ(keys.front(), "OutlookDisplaySig");
    EXPECT_EQ(keys.back(), "SettingsVersion");
    for (const auto& key : keys) EXPECT_EQ(SettingsSchema::def(key), nullptr) << key;
    // As with the rows, a set of the same size as the list rules out duplicates.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST_F(SettingsSchemaTest, PlaceholdersTakeTheCurrentEditionsWords) {
    struct Case {
        std::string text;
        std::string general;
        std::string crew;
    };
    // Only known words in complete braces are replaced; an unknown name or a missing closing brace
    // leaves the text as it is, and the bare word "trips" stays. {Trip} and {trip} choose the
    // capital themselves. {macOS} and {Mac} take theirs from their position: "Your desktop" at the
    // start or after a full stop, "Computer" after a question or exclamation mark, but "this
    // computer" in mid-sentence.
    const Case cases[] = {
        {"Remind me before {a trip}", "Remind me before an event", "Remind me before a trip"},
        {"{Trips} added or removed", "Events added or removed", "Trips added or removed"},
        {"{Trip} details", "Event details", "Trip details"},
        {"'8 {trips} added'", "'8 events added'", "'8 trips added'"},
        {"before {report}.", "before it starts.", "before report time."},
        {"How often {Product} downloads", "How often Zorvimate downloads", "How often Lumbrix downloads"},
        {"{macOS} and {System Settings} on this {Mac}", "Your desktop and your desktop's settings on this computer",
         "Your desktop and your desktop's settings on this computer"},
        {"Wait. {macOS} has controls (in {System Settings})", "Wait. Your desktop has controls (in your desktop's settings)",
         "Wait. Your desktop has controls (in your desktop's settings)"},
        {"({Do Not Disturb}, and more)", "(Do Not Disturb, and more)", "(Do Not Disturb, and more)"},
        {"Off? {Mac} asleep! {Mac} gone", "Off? Computer asleep! Computer gone", "Off? Computer asleep! Computer gone"},
        {"{trip}{trip}", "eventevent", "triptrip"},
        {"plain trips and schedule", "plain trips and schedule", "plain trips and schedule"},
        {"{unknown} {Trip", "{unknown} {Trip", "{unknown} {Trip"},
    };
    for (const auto& c : cases) {
        // Both editions run on the same text, so a row also shows which words do not depend on the
        // edition, such as those for the desktop.
        SCOPED_TRACE(c.text);
        Product::setCurrent(Product::general());
        EXPECT_EQ(EditionText::text(c.text, Product::current()), c.general);
        Product::setCurrent(Product::crew());
        EXPECT_EQ(EditionText::text(c.text, Product::current()), c.crew);
    }
}

TEST_F(SettingsSchemaTest, DisplayTextsOfTheReminderRow) {
    // The reference is taken once and used under three different wordings. The row holds the
    // unfilled text, so a change of product needs no change to the table.
    const SettingDef& row = *SettingsSchema::def("ReminderMin");
    EXPECT_EQ(EditionText::label(row, Product::current()), "Remind me before an event");
    EXPECT_EQ(EditionText::note(row, Product::current()),
              "Adds a calendar reminder this many minutes before it starts. Written into the event, so it reaches "
              "your phone too.");
    Product::setCurrent(Product::crew());
    EXPECT_EQ(EditionText::label(row, Product::current()), "Remind me before a trip");
    EXPECT_EQ(EditionText::note(row, Product::current()),
              "Adds a calendar reminder this many minutes before report time. Written into the event, so it "
              "reaches your phone too.");
    // The article follows the noun's first letter, whatever its case.
    Product::update([](Product& p) { p.feed.eventNoun = "Outing"; });
    EXPECT_EQ(EditionText::label(row, Product::current()), "Remind me before an Outing");
    // A row without a note gives an empty string, so there is no separate absent case to handle.
    EXPECT_EQ(EditionText::note(*SettingsSchema::def("QuietStart"), Product::current()), "");
}

// Runs under the general edition, which the fixture restored. The note uses a desktop placeholder
// both at the start of a sentence and inside parentheses, so it covers the capital and the small
// form in a real text.
TEST_F(SettingsSchemaTest, TheQuietHoursNoteNamesThisDesktopsControls) {
    EXPECT_EQ(EditionText::note(*SettingsSchema::def("QuietEnabled"), Product::current()),
              "Hold notifications overnight instead of waking you. Your calendar still updates - only the "
              "notifications wait. Your desktop has its own controls too (Do Not Disturb, and Notifications in your "
              "desktop's settings): if either one says no, nothing is shown, whatever is set here.");
}

TEST_F(SettingsSchemaTest, AcceptsFollowsTheRowKind) {
    // Built by hand to ask a row directly, without a lookup by key. With an empty list of choices
    // nothing can match, so every value is refused instead of being let through unchecked.
    SettingDef choiceWithoutChoices{"X", SettingKind::choice, "", "", SettingScope::local, SettingGroup::sync,
                                    {}, {}, std::nullopt, "", false};
    EXPECT_FALSE(choiceWithoutChoices.accepts("anything"));
    const SettingDef& text = *SettingsSchema::def("CalendarName");
    // An empty string is a legitimate text value, but an absent one is not; the two must be kept
    // apart.
    EXPECT_TRUE(text.accepts(""));
    EXPECT_FALSE(text.accepts(std::nullopt));
    const SettingDef& flag = *SettingsSchema::def("Heartbeat");
    // A boolean is compared as text and not parsed as a number, so "01" is refused although it
    // equals 1.
    EXPECT_FALSE(flag.accepts("01"));
    EXPECT_FALSE(flag.accepts(""));
}

}  // namespace
}  // namespace zorvimate
