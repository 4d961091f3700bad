#pragma once

#include <string>
#include <string_view>

#include "core/base/WallTime.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

/// The alert event placed in each switched-on calendar while the feed
/// password stands rejected: its kind, texts, slot and once-a-day key. Pure
/// texts over the edition it is given; holds no state.
class AlertEvent {
public:
    /// The kind raised for a rejected feed password (both editions). Every
    /// other kind text is worded as the generic kind.
    static constexpr std::string_view passwordKind = "qvr-password";
    static constexpr int leadMinutes = 30;
    static constexpr int lengthMinutes = 30;
    /// A standing alert of the same kind from an earlier day is renewed only from this hour on.
    static constexpr int renewHour = 8;

    [[nodiscard]] static std::string title(std::string_view kind, const Product& product);
    /// The first paragraph of the body.
    [[nodiscard]] static std::string headline(std::string_view kind, const Product& product);
    /// The second paragraph, the same for every kind.
    [[nodiscard]] static std::string instruction(const Product& product);
    /// Four paragraphs separated by blank lines, no line end after the last.
    /// `lastSync` is the display text of the last successful sync.
    [[nodiscard]] static std::string body(std::string_view kind, std::string_view lastSync, const Product& product);
    /// The feed pass's line while polling is paused; `serviceWord` opens it ("Sync").
    [[nodiscard]] static std::string pausedMessage(std::string_view serviceWord, const Product& product);

    /// Now plus 30 minutes, on the fixed UTC calendar (no daylight-saving shift).
    [[nodiscard]] static WallTime slotStart(const WallTime& now);
    /// The slot's start plus 30 minutes.
    [[nodiscard]] static WallTime slotEnd(const WallTime& now);
    /// "2024-06-03": the day an alert was raised, kept to raise it once a day.
    [[nodiscard]] static std::string dayKey(const WallTime& now);
};

}  // namespace zorvimate
