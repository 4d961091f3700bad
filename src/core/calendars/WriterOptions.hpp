#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorvimate {

/// How the calendar writers shape every event they write; set from the
/// display settings before a pass writes.
struct WriterOptions {
    /// Minutes before the start for the one reminder; absent means no reminder.
    std::optional<std::int64_t> reminderMinutes;
    /// The free/busy state written events show: "busy" or "free".
    std::string showAs = "busy";

    friend bool operator==(const WriterOptions&, const WriterOptions&) = default;
};

}  // namespace zorvimate
