#pragma once

#include <string>

namespace zorvimate {

/// The empty-feed test and the texts that word an empty or cut-short feed.
class FeedGuard {
public:
    /// True when a feed gave no records to write (count 0 or less).
    [[nodiscard]] static bool isEmpty(long count) { return count <= 0; }
    static constexpr const char* emptyLog = "Feed empty - calendar left untouched (safety).";
    static constexpr const char* emptyStatus = "Feed came back empty (zero events).";
    static constexpr const char* cutShortStatus =
        "The feed arrived cut short - removals are held until a complete one arrives.";
    /// The note for a feed whose records the reading options all drop.
    [[nodiscard]] static std::string tripsOnlyNote(long count);
};

}  // namespace zorvimate
