/*
 * Tells past events from current ones by comparing midnight of the event's day with a cut the
 * caller supplies.
 */
#include "core/sync/HistoryGuard.hpp"

#include "core/feed/FeedModel.hpp"

namespace zorvimate {

WallTime HistoryGuard::cutoff(const WallTime& t) { return t.addingSeconds(-604'800); }

bool HistoryGuard::isPast(const std::optional<WallTime>& start, const std::optional<std::string_view>& uid,
                          const WallTime& cut) {
    std::optional<WallTime> judged;
    if (start) {
        judged = start->startOfDay();
    } else {
        judged = FeedModel::current()->uidDate(uid.value_or(std::string_view()));
    }
    // Strictly earlier: with a cut of 2025-03-03 00:00, an event on 2025-03-03 is not past.
    return judged && *judged < cut;
}

}  // namespace zorvimate
