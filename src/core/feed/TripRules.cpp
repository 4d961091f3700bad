/*
 * Tells trips from other calendar entries by their uid, pulls codes, hotel lines and dates out of
 * event text, and reshapes an event list under the display switches. The regex accessors at the
 * top serve the uid and text readers, while the code point helpers serve trimming and the
 * comparison of trip codes. The list preparation filters first and then hands over to
 * TripSplitter. The switches are atomics held by TripFormatter and QvrPlusEventModel and are
 * loaded anew on each call, so two calls may see different settings.
 */
#include "core/feed/TripRules.hpp"

#include <algorithm>

#include "core/base/Rx.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/QvrPlusEventModel.hpp"
#include "core/feed/TripFormatter.hpp"
#include "core/feed/TripSplitter.hpp"

namespace zorvimate {

namespace {

// The middle group needs at least one capital letter: E1-W5ABC-20260722 yields W5ABC, while
// E1-12345-20260722 does not match. Only the start is anchored, so text may follow the date. The
// object is built on first use and never destroyed, which keeps the reference usable during static
// destruction.
const Rx& tripUidPattern() {
    static const Rx& rx = *new Rx(R"(^E\d+-([A-Z0-9]*[A-Z][A-Z0-9]*)-\d{8})");
    return rx;
}

// The eight digits must be closed by a hyphen or the end, so a run of nine digits is no match
// rather than a cut-off date.
const Rx& uidDatePattern() {
    static const Rx& rx = *new Rx(R"(-(\d{8})(?:-|$))");
    return rx;
}

// A match runs from its keyword to the end of the line, so a second keyword on the same line stays
// inside the first match.
const Rx& hotelPattern() {
    static const Rx& rx = *new Rx(R"((?:Hotel|Pickup|Address|Transportation):[^\n]*)");
    return rx;
}

const Rx& releaseStampPattern() {
    static const Rx& rx = *new Rx(R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})");
    return rx;
}

// Decodes UTF-8 into code points; a broken byte becomes U+FFFD.
std::u32string codePoints(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t value = lead;
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            value = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0x80) {
            // A continuation byte cannot start a sequence; length 0 marks it as broken for the
            // check below.
            length = 0;
        }
        // A sequence cut off by the end of the text is broken too; testing this first keeps the
        // loop from reading past the end.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so the byte that broke the sequence is read again as a
            // possible start: C3 41 gives U+FFFD and then "A".
            i += 1;
            continue;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

// Horizontal white space: tab and the Unicode space separators.
bool isHorizontalSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string encode(std::u32string_view points) {
    std::string out;
    for (const char32_t c : points) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string trimHorizontal(std::string_view text) {
    std::u32string points = codePoints(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && isHorizontalSpace(points[begin])) ++begin;
    while (end > begin && isHorizontalSpace(points[end - 1])) --end;
    // Untouched text keeps its exact bytes, broken sequences included.
    if (begin == 0 && end == points.size()) return std::string(text);
    // Once something is trimmed the text is rebuilt from code points, so a broken byte inside it
    // comes out as an encoded U+FFFD. Text of nothing but spaces gives an empty string.
    return encode(std::u32string_view(points).substr(begin, end - begin));
}

bool isAsciiCapital(char32_t c) {
    return c >= U'A' && c <= U'Z';
}

}  // namespace

// Reserve and absence uids can have the trip form as well, so the pattern alone does not decide;
// either marker anywhere in the uid rules it out.
bool TripRules::isTripUid(std::string_view uid) {
    if (!tripUidPattern().matchesAnywhere(uid)) return false;
    if (uid.find("CalendarReserve") != std::string_view::npos) return false;
    if (uid.find("CalendarAbsences") != std::string_view::npos) return false;
    return true;
}

bool TripRules::isTrip(const CalEvent& event) {
    return isTripUid(event.uid);
}

std::string TripRules::code(const CalEvent& event) {
    if (const auto match = tripUidPattern().firstMatch(event.uid)) {
        if (auto group = match->group(1)) return std::move(*group);
    }
    std::string_view summary = event.summary;
    const std::size_t begin = summary.find_first_not_of(' ');
    // A summary that is empty or all spaces has no first word.
    if (begin == std::string_view::npos) return {};
    summary.remove_prefix(begin);
    return std::string(summary.substr(0, summary.find(' ')));
}

std::string TripRules::hotel(const CalEvent& event) {
    if (event.description.empty()) return {};
    std::string out;
    for (const auto& match : hotelPattern().matches(event.description)) {
        if (!out.empty()) out += " | ";
        out += trimHorizontal(match.matched());
    }
    return out;
}

std::optional<WallTime> TripRules::uidDate(std::string_view uid) {
    // Only the first dated part counts; if its digits are no valid date, a later one is not tried.
    const auto match = uidDatePattern().firstMatch(uid);
    if (!match) return std::nullopt;
    return WallTime::parseDate(match->groupOrEmpty(1));
}

AllDayDecision TripRules::allDayDecision(const std::optional<WallTime>& start, const std::optional<WallTime>& end,
                                         bool hasEnd, bool startHasParameters) {
    if (!start) return {false, end};
    // A bare midnight start without an end becomes one whole day. A start that carries parameters
    // stays timed, and so does an event whose end is given but could not be read.
    if (!hasEnd && start->hour == 0 && start->minute == 0 && start->second == 0 && !startHasParameters) {
        return {true, start->addingDays(1)};
    }
    // The limit means 23 hours or more within one date: 00:00 to 23:00 is 82,800 seconds and
    // becomes all-day, 00:30 to 23:29 is 82,740 and stays timed.
    if (end && start->year == end->year && start->month == end->month && start->day == end->day &&
        end->secondsSince(*start) > 82'799) {
        return {true, end};
    }
    return {false, end};
}

bool TripRules::isAllDay(const CalEvent& event) {
    if (event.allDay) return true;
    if (!TripFormatter::codesAllDay.load()) return false;
    // Asks the event model in force, not isTripUid, so what counts as a schedule code follows that
    // model.
    return !FeedModel::current()->isTrip(event);
}

std::string TripRules::signature() {
    // One event per trip adds no part, so that shape leaves just the preset and the filter mark,
    // while flights with the full preset gives "Full|flights".
    std::string out(descriptionPresetSettingText(TripFormatter::preset.load()));
    if (QvrPlusEventModel::tripsOnly.load()) out += "|trips-only";
    switch (QvrPlusEventModel::tripShape.load()) {
        case TripShape::flights: out += "|flights"; break;
        case TripShape::both: out += "|both"; break;
        case TripShape::trip: break;
    }
    return out;
}

std::vector<CalEvent> TripRules::prepare(std::vector<CalEvent> events) {
    // Filtering comes before splitting, so entries that are no trip never reach the splitter.
    if (QvrPlusEventModel::tripsOnly.load()) {
        std::erase_if(events, [](const CalEvent& event) { return !isTripUid(event.uid); });
    }
    return TripSplitter::apply(events, QvrPlusEventModel::tripShape.load());
}

bool TripRules::isNewVersion(std::string_view newCode, std::string_view oldCode) {
    const std::u32string next = codePoints(newCode);
    const std::u32string old = codePoints(oldCode);
    if (next.empty() || old.empty()) return false;
    // The appended form: the old code plus exactly one capital letter.
    if (next.size() == old.size() + 1 && next.compare(0, old.size(), old) == 0 && isAsciiCapital(next.back())) {
        return true;
    }
    // The replaced form: equal length, same text up to the last letter, and both last letters
    // capitals that differ. The minimum of two keeps one-letter codes, which share no common stem,
    // from pairing.
    return next.size() == old.size() && old.size() >= 2 && next != old &&
           next.compare(0, next.size() - 1, old, 0, old.size() - 1) == 0 && isAsciiCapital(next.back()) &&
           isAsciiCapital(old.back());
}

std::string TripRules::maskRelease(std::string_view uid) {
    const auto stamps = releaseStampPattern().matches(uid);
    // A single stamp is left as it is, so uids that differ in their only stamp still compare as
    // different.
    if (stamps.size() < 2) return std::string(uid);
    const auto& last = stamps.back();
    return std::string(uid.substr(0, last.begin())) + "#" + std::string(uid.substr(last.end()));
}

bool TripRules::isReleaseRecompute(std::string_view oldUid, std::string_view newUid,
                                   const std::optional<WallTime>& end, const WallTime& now) {
    if (oldUid == newUid) return false;
    // Equal masked uids mean that nothing but the last stamp differs.
    if (maskRelease(oldUid) != maskRelease(newUid)) return false;
    if (!end) return false;
    return *end < now;
}

}  // namespace zorvimate
