#pragma once

#include <cstddef>
#include <string>

namespace zorvimate::bench {

/// A synthetic iCalendar feed of `events` VEVENT blocks, the same text for the
/// same count: about half single events, a quarter weekly and a quarter
/// monthly series with EXDATEs and moved instances, Berlin TZIDs, some UTC
/// times, and long descriptions folded at 75 octets as servers send them.
[[nodiscard]] std::string generateFeed(std::size_t events);

}  // namespace zorvimate::bench
