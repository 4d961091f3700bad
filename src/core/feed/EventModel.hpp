#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"

namespace zorvimate {

/// What the all-day rule decided for a timed start/end pair.
struct AllDayDecision {
    bool allDay = false;
    std::optional<WallTime> end;

    friend bool operator==(const AllDayDecision&, const AllDayDecision&) = default;
};

/// Which change report an edition's model calls for; the report builders live
/// with the remembered state they compare against (`detectChanges`).
enum class ChangeRules { plain, crew };

/// An edition's rules for reading, titling and comparing feed events. An
/// implementation keeps no state of its own (only the process-wide display
/// switches it names), so every operation may run on any thread. No operation
/// fails or waits. Reach the model in force through `FeedModel::current()`.
class EventModel {
public:
    virtual ~EventModel() = default;

    /// Whether the event is a main item (stored states, change reports and notices treat them apart).
    [[nodiscard]] virtual bool isTrip(const CalEvent& event) const = 0;
    /// Short code or label, used in stored states and change texts.
    [[nodiscard]] virtual std::string code(const CalEvent& event) const = 0;
    /// Hotel and transport lines the change reports compare.
    [[nodiscard]] virtual std::string hotel(const CalEvent& event) const = 0;
    /// The description as it enters the canonical text.
    [[nodiscard]] virtual std::string cleanText(std::string_view text) const = 0;
    /// False when `cleanText` gives this text back as it is, so a caller may
    /// use the text itself instead of a cleaned copy. True is always safe.
    [[nodiscard]] virtual bool mayCleanText(std::string_view text) const {
        (void)text;
        return true;
    }
    /// A date carried inside an event uid.
    [[nodiscard]] virtual std::optional<WallTime> uidDate(std::string_view uid) const = 0;
    /// Whether a timed start/end pair is shown as all-day, and the end to use.
    /// `hasEnd`: the block has a DTEND (readable or not); `startHasParameters`:
    /// the DTSTART line carries a non-empty parameter text.
    [[nodiscard]] virtual AllDayDecision allDayDecision(const std::optional<WallTime>& start,
                                                        const std::optional<WallTime>& end, bool hasEnd,
                                                        bool startHasParameters) const = 0;
    /// Calendar title the writers write.
    [[nodiscard]] virtual std::string title(const CalEvent& event) const = 0;
    /// Calendar body the writers write.
    [[nodiscard]] virtual std::string body(const CalEvent& event) const = 0;
    /// Whether the writers write the event as all-day.
    [[nodiscard]] virtual bool isAllDay(const CalEvent& event) const = 0;
    /// Whether a timed event was turned all-day by an option.
    [[nodiscard]] virtual bool forcedAllDay(const CalEvent& event) const = 0;
    /// The model's option signature, part of the display signature.
    [[nodiscard]] virtual std::string signature() const = 0;
    /// Reshapes the parsed event list before it is used.
    [[nodiscard]] virtual std::vector<CalEvent> prepare(std::vector<CalEvent> events) const = 0;
    /// Which change report describes this model's events.
    [[nodiscard]] virtual ChangeRules changeRules() const = 0;
};

}  // namespace zorvimate
