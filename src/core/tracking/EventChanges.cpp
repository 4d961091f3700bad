/*
 * Forwards one set of arguments to the crew or the plain detector, chosen by the model's change
 * rules.
 */
#include "core/tracking/EventChanges.hpp"

#include "core/tracking/PlainChanges.hpp"
#include "core/tracking/QvrChanges.hpp"

namespace zorvimate {

ChangeReport detectChanges(const EventModel& model, const std::vector<CalEvent>& events,
                           const std::optional<SyncState>& old, int bulkThreshold, int days, const WallTime& dayStart,
                           const WallTime& now, const FeedDigest* digest) {
    switch (model.changeRules()) {
        case ChangeRules::crew:
            return QvrChanges::detect(events, old, bulkThreshold, days, dayStart, now, digest);
        case ChangeRules::plain:
            break;
    }
    // PlainChanges gets `dayStart` for its parameter named `now`, so its days count back from
    // midnight; only the crew rules see the current moment.
    return PlainChanges::detect(events, old, bulkThreshold, days, dayStart, digest);
}

}  // namespace zorvimate
