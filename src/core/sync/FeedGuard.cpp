/*
 * Words the note for a feed that has records but leaves none to write.
 */
#include "core/sync/FeedGuard.hpp"

namespace zorvimate {

std::string FeedGuard::tripsOnlyNote(long count) {
    return "The feed has " + std::to_string(count) +
           " record(s) but the reading options (Trips only) leave none to write - the calendar is updated to match.";
}

}  // namespace zorvimate
