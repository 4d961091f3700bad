#include "core/feed/GenericEventModel.hpp"

#include "core/base/Rx.hpp"
#include "core/feed/FeedText.hpp"

namespace zorvimate {

namespace {

constexpr const char* untitled = "(untitled)";

}  // namespace

bool GenericEventModel::isTrip(const CalEvent&) const { return true; }

std::string GenericEventModel::code(const CalEvent& event) const {
    std::string trimmed(FeedText::trimmed(event.summary));
    if (trimmed.empty()) return untitled;
    // Fewer bytes than the limit means fewer characters too: skip the pattern.
    if (trimmed.size() <= static_cast<std::size_t>(codeLimit)) return trimmed;
    // Characters are what a person sees (grapheme clusters), so an accented
    // letter or an emoji with modifiers is never cut in half.
    static const Rx& longer = *new Rx("^(\\X{37})\\X{4}");
    const auto match = longer.firstMatch(trimmed);
    if (!match) return trimmed;
    return match->groupOrEmpty(1) + "...";
}

std::string GenericEventModel::hotel(const CalEvent&) const { return {}; }

std::string GenericEventModel::cleanText(std::string_view text) const {
    if (text.find("://") == std::string_view::npos) return std::string(text);
    // Query strings carry session tokens and tracking ids that change on every
    // download; without them a link is the same link.
    static const Rx& query = *new Rx("(https?://[^\\s?#<>\"']+)\\?[^\\s<>\"']*");
    return query.replacing(text, "$1");
}

std::optional<WallTime> GenericEventModel::uidDate(std::string_view) const { return std::nullopt; }

AllDayDecision GenericEventModel::allDayDecision(const std::optional<WallTime>& start,
                                                 const std::optional<WallTime>& end, bool hasEnd,
                                                 bool startHasParameters) const {
    if (!midnightAllDay.load(std::memory_order_relaxed) || !start) return {false, end};
    if (!hasEnd && start->hour == 0 && start->minute == 0 && start->second == 0 && !startHasParameters) {
        return {true, start->addingSeconds(86'400)};
    }
    if (end && end->year == start->year && end->month == start->month && end->day == start->day &&
        end->secondsSince(*start) > 82'799) {
        return {true, end};
    }
    return {false, end};
}

std::string GenericEventModel::title(const CalEvent& event) const {
    std::string trimmed(FeedText::trimmed(event.summary));
    return trimmed.empty() ? untitled : trimmed;
}

std::string GenericEventModel::body(const CalEvent& event) const { return event.description; }

bool GenericEventModel::isAllDay(const CalEvent& event) const { return event.allDay; }

bool GenericEventModel::forcedAllDay(const CalEvent&) const { return false; }

std::string GenericEventModel::signature() const {
    return midnightAllDay.load(std::memory_order_relaxed) ? "plain|midnight" : "plain";
}

std::vector<CalEvent> GenericEventModel::prepare(std::vector<CalEvent> events) const { return events; }

ChangeRules GenericEventModel::changeRules() const { return ChangeRules::plain; }

}  // namespace zorvimate
