#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvimate {

/// How complete a parsed feed was, as the iCalendar parser counted it. The
/// sync engine judges from it whether the download was cut short and which
/// owned events belong to records it could not read.
struct FeedCheck {
    /// "BEGIN:VEVENT" lines.
    int blocks = 0;
    /// Records that became an event.
    int read = 0;
    /// Records with a UID whose start was missing or could not be read.
    int unreadable = 0;
    /// Records closed without a UID.
    int incomplete = 0;
    /// The trimmed text ends with "END:VCALENDAR".
    bool terminated = false;
    /// A record was left open at the end, or a new one began inside an open one.
    bool openBlock = false;
    /// Trimmed UIDs of the unreadable records, in feed order.
    std::vector<std::string> unreadableUids;

    FeedCheck() = default;
    FeedCheck(int blocks, int read, int unreadable, int incomplete, bool terminated, bool openBlock,
              std::vector<std::string> unreadableUids);

    /// All counts 0, both flags false, no uids.
    [[nodiscard]] static FeedCheck empty() { return {}; }

    /// The feed must be treated as truncated.
    [[nodiscard]] bool cutShort() const;
    /// The problems joined with "; "; empty for a complete feed.
    [[nodiscard]] std::string problems() const;
    /// " (CUT SHORT: ...)" or " (...)" after the feed pass's count line; empty when all is well.
    [[nodiscard]] std::string statusSuffix() const;
    /// Whether an owned event with this uid belongs to an unreadable record:
    /// the uid is one of them, or one of them followed by "#" and anything.
    [[nodiscard]] bool covers(std::string_view uid) const;

    friend bool operator==(const FeedCheck&, const FeedCheck&) = default;
};

}  // namespace zorvimate
