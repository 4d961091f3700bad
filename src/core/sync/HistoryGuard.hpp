#pragma once

#include <optional>
#include <string_view>

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// The history window: owned events that started before the cut (today
/// 00:00:00 minus seven days) stay in the calendar even after they leave the feed.
class HistoryGuard {
public:
    static constexpr int days = 7;
    /// The wall time seven days (604,800 s) earlier, time of day kept.
    [[nodiscard]] static WallTime cutoff(const WallTime& t);
    /// Whether an event lies before the cut: its start's date (time 00:00:00)
    /// when it has a start, else the date the current model reads from the uid;
    /// false when neither gives a date.
    [[nodiscard]] static bool isPast(const std::optional<WallTime>& start, const std::optional<std::string_view>& uid,
                                     const WallTime& cut);
};

}  // namespace zorvimate
