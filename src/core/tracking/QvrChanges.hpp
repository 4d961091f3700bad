#pragma once

#include <optional>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/ChangeReport.hpp"
#include "core/tracking/SyncState.hpp"

namespace zorvimate {

/// The crew change report: new trip versions, trips and schedule codes added,
/// removed or changed, and hotel or transport changes, in the crew member's
/// words. Keeps no state between calls.
class QvrChanges {
public:
    /// What changed since the stored state. Changes to days before `dayStart`
    /// minus `days` are left out; from `bulkThreshold` changes on, one summary
    /// line per kind replaces the single lines. A trip whose release the portal
    /// recomputed after it ended is logged once and not announced. Summary
    /// spans name a day's year only when it is not the year of `now`.
    /// `digest`: the events' fingerprint and event hashes, when taken already.
    [[nodiscard]] static ChangeReport detect(const std::vector<CalEvent>& events, const std::optional<SyncState>& old,
                                             int bulkThreshold, int days, const WallTime& dayStart,
                                             const WallTime& now, const FeedDigest* digest = nullptr);
};

}  // namespace zorvimate
