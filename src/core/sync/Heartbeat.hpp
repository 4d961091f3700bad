#pragma once

#include <string>
#include <string_view>

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// The heartbeat marker's times and texts. The marker sits on tomorrow
/// 12:00-12:30 and is rewritten about once an hour while syncing works; when
/// syncing stops it stays put and arrives on today. Times use the fixed UTC
/// calendar, so no daylight-saving change shifts them.
class Heartbeat {
public:
    /// Tomorrow at 12:00:00 for today's date (the time of `today` is ignored).
    [[nodiscard]] static WallTime markerStart(const WallTime& today);
    /// Tomorrow at 12:30:00.
    [[nodiscard]] static WallTime markerEnd(const WallTime& today);
    /// "2025-03-10|2025-03-09 14": the marker's date, then now's date and hour.
    /// A stored key that differs from this hour's makes the marker due.
    [[nodiscard]] static std::string refreshKey(const WallTime& now);
    /// Whether a marker written under the stored key sits on another date than
    /// the one it belongs on today (so it moves rather than refreshes).
    [[nodiscard]] static bool needsMove(std::string_view storedKey, const WallTime& today);
    /// "⚠ If this is TODAY, <product> has stopped — Mac off or asleep? Last sync Tue 16 Dec 09:05"
    [[nodiscard]] static std::string title(const WallTime& now, std::string_view productName);
    /// The marker's notes: what it means, what to check, and the provider,
    /// last sync, machine and log file.
    [[nodiscard]] static std::string notes(std::string_view providerCalendar, const WallTime& now,
                                           std::string_view logPath, std::string_view machineName,
                                           std::string_view productName);
    /// 0 for Sunday to 6 for Saturday.
    [[nodiscard]] static int weekdayIndex(std::int64_t year, std::int64_t month, std::int64_t day);
};

}  // namespace zorvimate
