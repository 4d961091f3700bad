/*
 * Checks which setting rows appear, in what order, under which heading and with what indent. Two
 * filters are tested apart: visibleRows() selects by edition, group and the TripsOnly value, while
 * isVisible() hides a row whose parent settings are off. rowSections() then splits the selected
 * rows by group. In both filters a missing or refused value counts as the setting's default.
 */
#include "app/settings/SettingRows.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

// Turns the row pointers into key names, so that a mismatch prints readable text instead of
// addresses. The pointers must not be null.
std::vector<std::string> keys(const std::vector<const SettingDef*>& rows) {
    std::vector<std::string> out;
    for (const auto* row : rows) out.push_back(row->key);
    return out;
}

TEST(SettingRowsTest, VisibleRowsFollowEditionGroupsAndTripsOnly) {
    using G = SettingGroup;
    struct Case {
        const char* name;
        FeedProvider feed;
        // Being a set, it says which groups are wanted and not their order; the rows keep the
        // order that visibleRows() gives them.
        std::set<G> only;
        SettingsSnapshot settings;
        std::vector<std::string> expected;
    };
    // Parent switches play no part in these lists: EmailUpdates and QuietStart are expected with
    // empty settings, although isVisible() answers false for EmailUpdates in that state. For
    // TripsOnly, "yes" is refused and gives the same rows as "0", so CodesAllDay stays.
    const Case cases[] = {
        {"general edition hides the crew rows", FeedProvider::general(), {G::calendar}, {},
         {"ReminderMin", "ShowAs", "MidnightAllDay"}},
        {"general edition ignores a stored TripsOnly", FeedProvider::general(), {G::calendar}, {{"TripsOnly", "1"}},
         {"ReminderMin", "ShowAs", "MidnightAllDay"}},
        {"crew edition hides midnight rule", FeedProvider::crew(), {G::calendar}, {},
         {"ReminderMin", "ShowAs", "Preset", "TripsOnly", "TripShape", "CodesAllDay"}},
        {"crew TripsOnly drops schedule-code rows", FeedProvider::crew(), {G::calendar}, {{"TripsOnly", "1"}},
         {"ReminderMin", "ShowAs", "Preset", "TripsOnly", "TripShape"}},
        {"TripsOnly back off brings them back in place", FeedProvider::crew(), {G::calendar}, {{"TripsOnly", "0"}},
         {"ReminderMin", "ShowAs", "Preset", "TripsOnly", "TripShape", "CodesAllDay"}},
        {"a refused TripsOnly counts as its default", FeedProvider::crew(), {G::calendar}, {{"TripsOnly", "yes"}},
         {"ReminderMin", "ShowAs", "Preset", "TripsOnly", "TripShape", "CodesAllDay"}},
        {"bulk threshold moves before quiet hours (general)", FeedProvider::general(), {G::notifications}, {},
         {"NotifyEnabled", "EmailChanges", "EmailUpdates", "NotifyTrips", "BulkThreshold", "QuietEnabled",
          "QuietStart", "QuietEnd", "QuietApplies"}},
        {"bulk threshold moves before quiet hours (crew, TripsOnly)", FeedProvider::crew(), {G::notifications},
         {{"TripsOnly", "1"}},
         {"NotifyEnabled", "EmailChanges", "EmailUpdates", "NotifyTrips", "NotifyHotel", "BulkThreshold",
          "QuietEnabled", "QuietStart", "QuietEnd", "QuietApplies"}},
        {"two groups in one tab", FeedProvider::general(), {G::alerts, G::diagnostics}, {},
         {"FailAlarm", "AlarmMinutes", "Heartbeat", "Snapshots", "SnapshotRetain"}},
        {"sync group", FeedProvider::general(), {G::sync}, {},
         {"SyncOutlook", "CalendarName", "SyncGoogle", "GoogleCalendarName"}},
        {"startup group", FeedProvider::general(), {G::startup}, {}, {"StartAtLogon", "CheckEvery"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys(SettingRows::visibleRows(c.only, c.settings, c.feed)), c.expected);
    }
}

TEST(SettingRowsTest, NoGroupsMeansEveryGroupInSchemaOrderOneSectionEach) {
    // An empty group set means no filter by group, not an empty result.
    const auto rows = SettingRows::visibleRows({}, {}, FeedProvider::general());
    const auto sections = SettingRows::rowSections(rows);
    std::vector<SettingGroup> groups;
    for (const auto& s : sections) groups.push_back(s.group);
    // Comparing the whole list also shows that no group gets a second section, which would happen
    // if rows of one group were split up by rows of another.
    EXPECT_EQ(groups, (std::vector<SettingGroup>{SettingGroup::sync, SettingGroup::startup, SettingGroup::notifications,
                                                 SettingGroup::alerts, SettingGroup::calendar,
                                                 SettingGroup::diagnostics}));
    // The section sizes must add up to the number of rows, which catches a row lost or repeated in
    // the split.
    std::size_t total = 0;
    for (const auto& s : sections) total += s.rows.size();
    EXPECT_EQ(total, rows.size());
}

// A row needs a parent that is on and itself visible. With NotifyEnabled at 0, QuietStart is
// visible when QuietEnabled and EmailChanges are 1, since quiet hours can then be reached through
// e-mail. Take EmailChanges away and QuietEnabled has no parent left that is on, so QuietStart
// goes too, whatever its own parent says.
TEST(SettingRowsTest, ParentRuleWalksEveryAncestor) {
    struct Case {
        const char* key;
        SettingsSnapshot settings;
        bool visible;
    };
    // Keys left out take their defaults, and several rows depend on that: NotifyEnabled and
    // FailAlarm are on, EmailChanges and QuietEnabled are off.
    const Case cases[] = {
        {"NotifyTrips", {}, true},
        {"NotifyTrips", {{"NotifyEnabled", "0"}}, false},
        {"BulkThreshold", {{"NotifyEnabled", "0"}}, false},
        {"QuietEnabled", {{"NotifyEnabled", "0"}}, false},
        {"NotifyHotel", {{"NotifyEnabled", "0"}, {"EmailChanges", "1"}}, true},  // reachable for e-mail
        {"QuietStart", {{"NotifyEnabled", "0"}, {"EmailChanges", "1"}, {"QuietEnabled", "1"}}, true},
        {"QuietStart", {{"NotifyEnabled", "0"}, {"EmailChanges", "1"}}, false},  // quiet hours default off
        {"QuietStart", {{"NotifyEnabled", "0"}, {"QuietEnabled", "1"}}, false},  // an ancestor is off
        {"QuietEnd", {{"QuietEnabled", "1"}}, true},
        {"QuietApplies", {}, false},
        {"AlarmMinutes", {{"FailAlarm", "0"}}, false},
        {"AlarmMinutes", {}, true},
        {"SnapshotRetain", {{"Snapshots", "0"}}, false},
        {"EmailUpdates", {}, false},
        {"EmailUpdates", {{"EmailChanges", "1"}}, true},
        {"NotifyTrips", {{"NotifyEnabled", "yes"}}, true},  // refused value counts as the default "1"
        {"SyncOutlook", {{"NotifyEnabled", "0"}}, true},    // no parent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SettingRows::isVisible(c.key, c.settings), c.visible);
    }
}

TEST(SettingRowsTest, ParentTableHasElevenChildrenAndIndentIsOneLevel) {
    // Pins the size of the parent table, so giving another setting a parent means raising this
    // number as well.
    EXPECT_EQ(SettingRows::parentKeys().size(), 11u);
    struct Case {
        const char* key;
        bool indented;
    };
    // QuietStart sits below QuietEnabled, which is itself a child, yet both give the same answer:
    // the indent tells child from top level and does not count depth.
    const Case cases[] = {
        {"QuietEnabled", true},  {"QuietStart", true},    {"CalendarName", true}, {"BulkThreshold", true},
        {"NotifyEnabled", false}, {"SyncOutlook", false}, {"ReminderMin", false}, {"SnapshotRetain", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SettingRows::isIndented(*SettingsSchema::def(c.key)), c.indented);
    }
}

TEST(SettingRowsTest, SectionTitlesAndIdentities) {
    struct Case {
        SettingGroup group;
        FeedProvider feed;
        const char* title;
        const char* id;
    };
    // Apart from sync, the id is "group-" followed by the title, so a reworded heading changes the
    // id with it. That is why the calendar group has a different id in each edition, while sync
    // keeps a fixed one.
    const Case cases[] = {
        {SettingGroup::startup, FeedProvider::general(), "Starting up", "group-Starting up"},
        {SettingGroup::sync, FeedProvider::general(), "What gets synced", "sync"},
        {SettingGroup::notifications, FeedProvider::general(), "Notifications", "group-Notifications"},
        {SettingGroup::alerts, FeedProvider::general(), "Alerts", "group-Alerts"},
        {SettingGroup::calendar, FeedProvider::general(), "How events look", "group-How events look"},
        {SettingGroup::calendar, FeedProvider::crew(), "How trips look", "group-How trips look"},
        {SettingGroup::diagnostics, FeedProvider::general(), "Diagnostics", "group-Diagnostics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(SettingRows::groupTitle(c.group, c.feed), c.title);
        EXPECT_EQ(SettingRows::sectionId(c.group, c.feed), c.id);
    }
}

}  // namespace
}  // namespace zorvimate
