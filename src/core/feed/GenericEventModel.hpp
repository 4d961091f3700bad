#pragma once

#include <atomic>

#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// The general edition's reading rules: events are shown as the feed wrote them.
class GenericEventModel final : public EventModel {
public:
    /// Show a timed event as all-day when it looks like one (a bare midnight
    /// start, or a same-day span of 23 hours or more). Written by the feed pass
    /// and the display signature, read by the parser on another pass's thread.
    static inline std::atomic<bool> midnightAllDay{false};
    /// The longest code kept whole, in user-perceived characters.
    static constexpr int codeLimit = 40;

    [[nodiscard]] bool isTrip(const CalEvent& event) const override;
    [[nodiscard]] std::string code(const CalEvent& event) const override;
    [[nodiscard]] std::string hotel(const CalEvent& event) const override;
    [[nodiscard]] std::string cleanText(std::string_view text) const override;
    /// Only a text with a link may lose a link's query.
    [[nodiscard]] bool mayCleanText(std::string_view text) const override;
    [[nodiscard]] std::optional<WallTime> uidDate(std::string_view uid) const override;
    [[nodiscard]] AllDayDecision allDayDecision(const std::optional<WallTime>& start,
                                                const std::optional<WallTime>& end, bool hasEnd,
                                                bool startHasParameters) const override;
    [[nodiscard]] std::string title(const CalEvent& event) const override;
    [[nodiscard]] std::string body(const CalEvent& event) const override;
    [[nodiscard]] bool isAllDay(const CalEvent& event) const override;
    [[nodiscard]] bool forcedAllDay(const CalEvent& event) const override;
    [[nodiscard]] std::string signature() const override;
    [[nodiscard]] std::vector<CalEvent> prepare(std::vector<CalEvent> events) const override;
    /// The plain change report; `now` is not used.
    [[nodiscard]] ChangeRules changeRules() const override;
};

}  // namespace zorvimate
