#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvimate::bench {

/// The two kinds of feed the benchmarks read.
enum class FeedShape {
    /// Meetings with long dial-in descriptions folded at 75 octets, one
    /// Berlin zone, about 17 instances per block in the window.
    longText,
    /// Short texts that need no folding, several zones, about 7 instances
    /// per block in the window.
    light,
    /// Shaped like feeds people really have: six zones (one of them a
    /// Windows zone name), 15 % single events in UTC, about 26 % series
    /// (weekly 15 %, monthly 7.5 %, daily 3.5 %) with EXDATE lists, 20 %
    /// overrides, descriptions of 0 to 9 sentences with escaped commas and
    /// line breaks; about 7 instances per block in the window.
    realWorld,
};

[[nodiscard]] std::string_view shapeName(FeedShape shape);

/// A synthetic iCalendar feed of `events` VEVENT blocks, the same text for the
/// same count and shape: single events, weekly and monthly series with
/// EXDATEs and moved instances, TZIDs and some UTC times.
[[nodiscard]] std::string generateFeed(std::size_t events, FeedShape shape = FeedShape::longText);

}  // namespace zorvimate::bench
