#pragma once

#include <optional>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/ChangeReport.hpp"
#include "core/tracking/SyncState.hpp"

namespace zorvimate {

/// The general edition's change report: "Added: ", "Changed: " and "Removed: "
/// lines, or grouped summary lines when there are at least `bulkThreshold`.
class PlainChanges {
public:
    /// Compares the events with the remembered state by uid. Only events that
    /// start on or after the day `days` days before `now` (or have no start)
    /// are worded. Reads the current event model for codes; the year of `now`
    /// is the one group spans leave unnamed. `digest`: the events'
    /// fingerprint and event hashes, when taken already. Writes nothing,
    /// never fails.
    [[nodiscard]] static ChangeReport detect(const std::vector<CalEvent>& events,
                                             const std::optional<SyncState>& old, int bulkThreshold, int days,
                                             const WallTime& now, const FeedDigest* digest = nullptr);
};

}  // namespace zorvimate
