#pragma once

#include <optional>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/EventModel.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/ChangeReport.hpp"
#include "core/tracking/SyncState.hpp"

namespace zorvimate {

/// The change report between a stored state (absent: none stored) and the new
/// events, by the report the model calls for: the plain report for the general
/// edition, the crew report for the crew edition. `days` are counted back from
/// `dayStart` (today 00:00:00); `now` is the current moment. `digest`: the
/// events' fingerprint and event hashes when the caller has taken them.
[[nodiscard]] ChangeReport detectChanges(const EventModel& model, const std::vector<CalEvent>& events,
                                         const std::optional<SyncState>& old, int bulkThreshold, int days,
                                         const WallTime& dayStart, const WallTime& now,
                                         const FeedDigest* digest = nullptr);

}  // namespace zorvimate
