/*
 * Works out which setting rows a tab shows and how they are arranged. visibleRows filters the
 * schema by edition, group and the "TripsOnly" setting, and rowSections then cuts its result into
 * titled runs. The parent rule is separate: isVisible has to be asked for each row, since
 * visibleRows does not apply it. Both isVisible and isIndented read the same parent table, so
 * adding a child key there affects hiding and indenting together.
 */
#include "app/settings/SettingRows.hpp"

#include <algorithm>

#include "core/notices/ChangeEmail.hpp"

namespace zorvimate {

// Parents can be children themselves: "QuietStart" hangs under "QuietEnabled", which hangs under
// "NotifyEnabled". The table must stay free of cycles, because isVisible climbs it until it
// reaches a key without a parent.
const std::map<std::string, std::string, std::less<>>& SettingRows::parentKeys() {
    static const auto& table = *new std::map<std::string, std::string, std::less<>>{
        {"NotifyTrips", "NotifyEnabled"}, {"NotifyCodes", "NotifyEnabled"},   {"NotifyHotel", "NotifyEnabled"},
        {"BulkThreshold", "NotifyEnabled"}, {"QuietEnabled", "NotifyEnabled"}, {"QuietStart", "QuietEnabled"},
        {"QuietEnd", "QuietEnabled"},     {"QuietApplies", "QuietEnabled"},   {"AlarmMinutes", "FailAlarm"},
        {"SnapshotRetain", "Snapshots"},  {"EmailUpdates", "EmailChanges"},
    };
    return table;
}

std::vector<const SettingDef*> SettingRows::visibleRows(const std::set<SettingGroup>& only,
                                                        const SettingsSnapshot& settings, const FeedProvider& feed) {
    const bool tripsOnly = SettingsSchema::effectiveValue(settings, "TripsOnly") == "1";
    std::vector<const SettingDef*> rows;
    for (const auto& row : SettingsSchema::all()) {
        if (feed.hiddenSettings.count(row.key) != 0) continue;
        if (!only.empty() && only.count(row.group) == 0) continue;
        if (tripsOnly && (row.key == "CodesAllDay" || row.key == "NotifyCodes")) continue;
        // The result holds pointers to the schema's own entries, which the caller does not own.
        rows.push_back(&row);
    }
    // The group threshold reads as part of the notification choices, above the
    // quiet-hours block rather than after it.
    const auto at = [&](std::string_view key) {
        return std::find_if(rows.begin(), rows.end(), [&](const SettingDef* row) { return row->key == key; });
    };
    const auto bulk = at("BulkThreshold");
    const auto quiet = at("QuietEnabled");
    // Moves the row only when both are present and in the wrong order, so a filtered list without
    // one of them is left as it is. For example QuietEnabled, QuietStart, BulkThreshold becomes
    // BulkThreshold, QuietEnabled, QuietStart. The pointer is read out first because erase
    // invalidates the iterator bulk.
    if (bulk != rows.end() && quiet != rows.end() && quiet < bulk) {
        const SettingDef* moved = *bulk;
        rows.erase(bulk);
        rows.insert(at("QuietEnabled"), moved);
    }
    return rows;
}

std::vector<RowSection> SettingRows::rowSections(const std::vector<const SettingDef*>& rows) {
    std::vector<RowSection> sections;
    for (const SettingDef* row : rows) {
        // Only the previous section is compared, so a group that comes back after another one
        // opens a second section. Both would get the same sectionId, so the rows of a group need
        // to arrive together.
        if (sections.empty() || sections.back().group != row->group) sections.push_back({row->group, {}});
        sections.back().rows.push_back(row);
    }
    return sections;
}

std::string SettingRows::groupTitle(SettingGroup group, const FeedProvider& feed) {
    switch (group) {
        case SettingGroup::gettingStarted: return "Getting started";
        case SettingGroup::startup: return "Starting up";
        case SettingGroup::sync: return "What gets synced";
        case SettingGroup::notifications: return "Notifications";
        case SettingGroup::alerts: return "Alerts";
        case SettingGroup::calendar: return "How " + feed.eventNounPlural + " look";
        case SettingGroup::diagnostics: return "Diagnostics";
    }
    return {};
}

std::string SettingRows::sectionId(SettingGroup group, const FeedProvider& feed) {
    // Apart from sync, the id is built from the title, so rewording a title also changes the
    // section's identity.
    return group == SettingGroup::sync ? "sync" : "group-" + groupTitle(group, feed);
}

bool SettingRows::isVisible(std::string_view key, const SettingsSnapshot& settings) {
    const auto& parents = parentKeys();
    std::string current(key);
    // Climbs one parent at a time and stops at the first one that is off. With "QuietEnabled" on
    // but "NotifyEnabled" and change e-mails both off, "QuietStart" passes the first step and
    // fails the second. A key without a parent is visible whatever the settings say.
    for (auto parent = parents.find(current); parent != parents.end(); parent = parents.find(current)) {
        const std::string& up = parent->second;
        const bool on = SettingsSchema::effectiveValue(settings, up) == "1" ||
                        (up == "NotifyEnabled" && ChangeEmail::isOn(settings));
        if (!on) return false;
        current = up;
    }
    return true;
}

bool SettingRows::isIndented(const SettingDef& row) {
    return row.sub || parentKeys().count(row.key) != 0;
}

}  // namespace zorvimate
