#include "core/feed/GenericEventModel.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/base/Rx.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/feed/FeedText.hpp"

namespace zorvimate {

namespace {

constexpr const char* untitled = "(untitled)";

// Query strings carry session tokens and tracking ids that change on every
// download; without them a link is the same link. The rule, as a pattern:
// (https?://[^\s?#<>"']+)\?[^\s<>"']*  replaced by the part before the "?".
const char* const linkQueryPattern = "(https?://[^\\s?#<>\"']+)\\?[^\\s<>\"']*";

// The code point at `at` in valid UTF-8 text, and where the next one starts.
UChar32 codePointAt(std::string_view text, std::size_t& at) {
    UChar32 c = 0;
    auto offset = static_cast<std::int32_t>(at);
    U8_NEXT_UNSAFE(reinterpret_cast<const std::uint8_t*>(text.data()), offset, c);
    at = static_cast<std::size_t>(offset);
    return c;
}

// Where a run of characters the link part allows ends: at white space (what
// the pattern's \s means: the White_Space property), at one of `stops`, or
// at the end of the text.
std::size_t runEnd(std::string_view text, std::size_t from, std::string_view stops) {
    std::size_t at = from;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (stops.find(static_cast<char>(byte)) != std::string_view::npos || u_isUWhiteSpace(byte)) break;
            ++at;
            continue;
        }
        std::size_t next = at;
        if (u_isUWhiteSpace(codePointAt(text, next))) break;
        at = next;
    }
    return at;
}

// The pattern's replacement, read straight off the bytes. Both runs are
// greedy and the "?" cannot be part of the first, so a link matches exactly
// when its longest run is followed by "?": no backtracking is needed, and no
// start inside a failed link can match where the link did not.
std::string withoutLinkQueries(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find("http", at)) != std::string_view::npos) {
        std::size_t scheme = at + 4;
        if (scheme < text.size() && text[scheme] == 's') ++scheme;
        if (text.substr(scheme, 3) != "://") {
            ++at;
            continue;
        }
        const std::size_t linkEnd = runEnd(text, scheme + 3, "?#<>\"'");
        if (linkEnd == scheme + 3 || linkEnd >= text.size() || text[linkEnd] != '?') {
            at = linkEnd == scheme + 3 ? scheme + 3 : linkEnd;
            continue;
        }
        const std::size_t queryEnd = runEnd(text, linkEnd + 1, "<>\"'");
        out.append(text, copied, linkEnd - copied);
        copied = at = queryEnd;
    }
    if (copied == 0) return std::string(text);
    out.append(text, copied, std::string_view::npos);
    return out;
}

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

bool GenericEventModel::mayCleanText(std::string_view text) const {
    return text.find("://") != std::string_view::npos;
}

std::string GenericEventModel::cleanText(std::string_view text) const {
    if (!mayCleanText(text)) return std::string(text);
    if (isValidUTF8(text)) return withoutLinkQueries(text);
    // The pattern engine reads broken UTF-8 its own way; such text keeps its
    // answer rather than a second opinion.
    static const Rx& query = *new Rx(linkQueryPattern);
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
