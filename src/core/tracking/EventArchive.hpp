#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"

namespace zorvimate {

/// The history archive, archive.ics: every feed event that has become past,
/// kept after the feed stops sending it. Rewritten whole through AtomicFile,
/// never appended to. Records only ever leave it by merging with another
/// record of the same key. Stateless.
class EventArchive {
public:
    /// An event counts as past this many hours after its end (or its start when it has none).
    static constexpr int historyHours = 24;

    /// What one merge did.
    struct MergeResult {
        /// Records held after the merge; when skipped, the records the file holds.
        int total = 0;
        /// Feed events newly taken into the archive.
        int added = 0;
        /// False only when the merge was skipped to protect records it could not read.
        bool ran = false;
        friend bool operator==(const MergeResult&, const MergeResult&) = default;
    };

    /// The merge key: the uid without any "::<digits>" (the feed reissues an
    /// event under a new numbered suffix; the archive keeps one record for it).
    [[nodiscard]] static std::string key(std::string_view uid);

    /// The uid as the archive writes it: without CR, LF or any other control
    /// character, so a feed uid can never start a line of its own.
    [[nodiscard]] static std::string archivedUid(std::string_view uid);

    /// The records of the file in file order (dated by start, then the others
    /// by uid). Missing, unreadable or not UTF-8: none. `today` is the feed
    /// zone's wall time the parser anchors on. Never fails.
    [[nodiscard]] static std::vector<CalEvent> read(const std::filesystem::path& file, const WallTime& today);

    /// Takes the feed's past events into the archive at `file`. `now` is the
    /// current wall time in the feed zone, `stamp` the same moment (DTSTAMP).
    /// Writes nothing when nothing changed, or when the existing file cannot
    /// be read or not every record in it parses (one log line, `ran` false).
    /// Throws the FileError of the write; the old file then stays as it was.
    [[nodiscard]] static MergeResult merge(const std::filesystem::path& file, const std::vector<CalEvent>& events,
                                           const WallTime& now, std::string_view prodId, Instant stamp);

    /// The whole file text for records already in file order. `now` (feed
    /// zone) stands in for a missing start; `stamp` is every block's DTSTAMP.
    [[nodiscard]] static std::string calendarText(const std::vector<CalEvent>& records, std::string_view prodId,
                                                  Instant stamp, const WallTime& now);

    /// Equal start, end, all-day flag, summary, location and description.
    [[nodiscard]] static bool sameContent(const CalEvent& a, const CalEvent& b);

    /// Sorts records into file order: dated ones by start, then the others by uid bytes.
    static void sortForFile(std::vector<CalEvent>& records);
};

}  // namespace zorvimate
