/*
 * Answers the event model's questions by forwarding them: reading and classifying an event goes to
 * TripRules, while the written title, the body and the forced all-day answer come from
 * TripFormatter. The object passes no state of its own along, so equal arguments can give
 * different answers only through what those two consult.
 */
#include "core/feed/QvrPlusEventModel.hpp"

#include "core/feed/TripFormatter.hpp"
#include "core/feed/TripRules.hpp"

namespace zorvimate {

bool QvrPlusEventModel::isTrip(const CalEvent& event) const {
    return TripRules::isTrip(event);
}

std::string QvrPlusEventModel::code(const CalEvent& event) const {
    return TripRules::code(event);
}

std::string QvrPlusEventModel::hotel(const CalEvent& event) const {
    return TripRules::hotel(event);
}

std::string QvrPlusEventModel::cleanText(std::string_view text) const {
    return std::string(text);
}

// Must agree with cleanText, which returns its input unchanged: if that function ever altered a
// text, a constant false here would no longer be true.
bool QvrPlusEventModel::mayCleanText(std::string_view) const { return false; }

std::optional<WallTime> QvrPlusEventModel::uidDate(std::string_view uid) const {
    return TripRules::uidDate(uid);
}

AllDayDecision QvrPlusEventModel::allDayDecision(const std::optional<WallTime>& start,
                                                 const std::optional<WallTime>& end, bool hasEnd,
                                                 bool startHasParameters) const {
    return TripRules::allDayDecision(start, end, hasEnd, startHasParameters);
}

std::string QvrPlusEventModel::title(const CalEvent& event) const {
    return TripFormatter::title(event);
}

std::string QvrPlusEventModel::body(const CalEvent& event) const {
    return TripFormatter::body(event);
}

bool QvrPlusEventModel::isAllDay(const CalEvent& event) const {
    return TripRules::isAllDay(event);
}

// Answered by the formatter, unlike isAllDay, which asks the rules, so the two can differ for one
// event.
bool QvrPlusEventModel::forcedAllDay(const CalEvent& event) const {
    return TripFormatter::forcedAllDay(event);
}

std::string QvrPlusEventModel::signature() const {
    return TripRules::signature();
}

// The list arrives by value and is handed on as an rvalue, so a caller that moves its list in
// causes no copy at this step.
std::vector<CalEvent> QvrPlusEventModel::prepare(std::vector<CalEvent> events) const {
    return TripRules::prepare(std::move(events));
}

ChangeRules QvrPlusEventModel::changeRules() const { return ChangeRules::crew; }

}  // namespace zorvimate
