#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SettingsSchema.hpp"
#include "core/edition/FeedProvider.hpp"

namespace zorvimate {

/// One titled section of setting rows: a group and its rows in display order.
struct RowSection {
    SettingGroup group = SettingGroup::sync;
    std::vector<const SettingDef*> rows;
};

/// Which schema rows a settings tab shows, how they are cut into sections,
/// which are hidden under a switched-off parent and which are indented.
/// Plain functions of a settings snapshot and the edition's feed record.
class SettingRows {
public:
    /// Child key to the switch it hangs under; fixed.
    [[nodiscard]] static const std::map<std::string, std::string, std::less<>>& parentKeys();

    /// The rows the groups show (all groups when `only` is empty), before the
    /// parent rule: the edition's hidden rows and the schedule-code rows while
    /// "Trips only" is on are left out, and "Group large changes" is moved to
    /// stand directly before "Quiet hours".
    [[nodiscard]] static std::vector<const SettingDef*> visibleRows(const std::set<SettingGroup>& only,
                                                                    const SettingsSnapshot& settings,
                                                                    const FeedProvider& feed);
    /// Consecutive rows of one group form one section.
    [[nodiscard]] static std::vector<RowSection> rowSections(const std::vector<const SettingDef*>& rows);

    /// The section header.
    [[nodiscard]] static std::string groupTitle(SettingGroup group, const FeedProvider& feed);
    /// The identity by which a section is kept between renders.
    [[nodiscard]] static std::string sectionId(SettingGroup group, const FeedProvider& feed);

    /// Whether every switch above the row is on. Desktop notifications count as
    /// on while change e-mails are on, so the notification rows stay reachable
    /// for e-mail.
    [[nodiscard]] static bool isVisible(std::string_view key, const SettingsSnapshot& settings);
    /// Rows under a parent and sub rows share one indent, whatever their depth.
    [[nodiscard]] static bool isIndented(const SettingDef& row);
};

}  // namespace zorvimate
