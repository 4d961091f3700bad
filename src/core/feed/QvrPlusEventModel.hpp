#pragma once

#include <atomic>

#include "core/feed/EventModel.hpp"
#include "core/feed/TripSplitter.hpp"

namespace zorvimate {

/// The crew edition's reading rules: portal trips with their legs, layovers
/// and hotels, schedule codes, per-flight events and the crew change report.
/// Holds no state of its own; the two switches below and the trip
/// formatter's two are written by the display-signature step before a pass.
class QvrPlusEventModel final : public EventModel {
public:
    /// When on, only trips reach the calendars.
    static inline std::atomic<bool> tripsOnly{false};
    /// How trips are written.
    static inline std::atomic<TripShape> tripShape{TripShape::trip};

    [[nodiscard]] bool isTrip(const CalEvent& event) const override;
    [[nodiscard]] std::string code(const CalEvent& event) const override;
    [[nodiscard]] std::string hotel(const CalEvent& event) const override;
    /// The text unchanged: the crew model scrubs nothing before hashing.
    [[nodiscard]] std::string cleanText(std::string_view text) const override;
    /// The crew portal's descriptions enter the canonical text as they are.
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
    [[nodiscard]] ChangeRules changeRules() const override;
};

}  // namespace zorvimate
