/*
 * Rewrites the plain-text description of a trip event as a title and a laid-out body. parse reads
 * the text line by line into legs and layovers, giving each day a year from its distance to the
 * event's start; title and body then build their text from that Trip. Both fall back to the
 * event's own summary or description when the preset is raw, the event is no trip or no leg could
 * be read. The stored `preset` and `codesAllDay` settings are loaded anew on each call that uses
 * them, and the latter also decides which events count as all-day.
 */
#include "core/feed/TripFormatter.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/base/AsciiText.hpp"
#include "core/base/Rx.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/FeedText.hpp"

namespace zorvimate {

namespace {

// readDay and monthName both use position + 1 as the month number, and readDay compares exactly
// three letters, so order and length both matter.
constexpr std::array<std::string_view, 12> monthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because dayText counts days from a Sunday.
constexpr std::array<std::string_view, 7> weekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr std::string_view nbsp = "\u00A0";
constexpr std::string_view middleDot = " \u00B7 ";
constexpr std::string_view arrow = " \u2192 ";
constexpr std::string_view enDash = "\u2013";
constexpr std::string_view triangle = "\u25B8";

// A portal day two seasons away from the anchor belongs to the neighbouring year.
constexpr std::int64_t halfYearSeconds = 15'638'400;  // 181 days

// Must match the whole line: "OB 2410 22Jul IAD 07:18 SLC 09:46" gives car OB, num 2410, d 22Jul,
// from IAD, dep 07:18, to SLC and arr 09:46. The number may be any run without blanks, so "FAKE"
// fits too.
const Rx& legPattern() {
    static const Rx rx(
        R"(^(?<car>[A-Z0-9]{1,3})\s+(?<num>\S+)\s+(?<d>\d{1,2}[A-Za-z]{3})\s+(?<from>[A-Z]{3})\s+)"
        R"((?<dep>\d{2}:\d{2})\s+(?<to>[A-Z]{3})\s+(?<arr>\d{2}:\d{2})\s*$)");
    return rx;
}

// Both ends are captured as raw text for readStamp: "Layover: 22Jul (10:01) -  () at SLC" gives a
// = "22Jul (10:01)", b = "()" and st = SLC.
const Rx& layoverPattern() {
    static const Rx rx(R"(^Layover:\s*(?<a>.*?)\s*-\s*(?<b>.*?)\s+at\s+(?<st>[A-Z]{3})\s*$)");
    return rx;
}

// Only the brackets are required; day and time may each be missing, so "()" still matches and
// yields neither.
const Rx& stampPattern() {
    static const Rx rx(R"((?<d>\d{1,2}[A-Za-z]{3})?\s*\(\s*(?<t>\d{2}:\d{2})?\s*\))");
    return rx;
}

const Rx& keyPattern() {
    static const Rx rx(R"(^(?<k>Pickup|Note|Hotel|Address|Transportation):\s*(?<v>.*)$)");
    return rx;
}

// The name may itself contain a dash: "SHUTTLE - SLC at 05:55 LCL" gives who = "SHUTTLE - SLC" and
// t = 05:55.
const Rx& pickupPattern() {
    static const Rx rx(R"(^(?<who>.*?)\s+at\s+(?<t>\d{2}:\d{2})(\s+LCL)?\s*$)");
    return rx;
}

// The month is tested first, so daysInMonth is asked only about months 1 to 12.
bool isRealDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= WallTime::daysInMonth(year, month);
}

std::string twoDigits(std::int64_t hour, std::int64_t minute) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(hour),
                  static_cast<long long>(minute));
    return buffer;
}

std::string clockText(const WallTime& value) {
    return twoDigits(value.hour, value.minute);
}

// A value made of blanks counts as missing, so a key with nothing after its colon adds no line to
// the body.
bool hasText(const std::optional<std::string>& value) {
    return value && !trimmedBlanks(*value).empty();
}

std::string withoutTrailingFullStops(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string carrierShown(const std::string& carrier) {
    return carrier == "H" ? "DH" : carrier;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// Numbers are padded on the left to four visible characters so that the columns line up: "17" gets
// two extra blanks, "2410" none, and a longer one is kept whole. Graphemes are counted rather than
// bytes because a character may take several bytes.
std::string legLine(const TripFormatter::Leg& leg) {
    std::string line;
    for (int i = 0; i < 6; ++i) line += nbsp;
    line += carrierShown(leg.carrier);
    line += nbsp;
    for (std::size_t n = graphemeCount(leg.number); n < 4; ++n) line += nbsp;
    line += leg.number;
    for (int i = 0; i < 3; ++i) line += nbsp;
    line += leg.from + " " + leg.dep + std::string(arrow) + leg.to + " " + leg.arr;
    return line;
}

// Needs at least one leg, since it takes the first and last without a check; body makes sure of
// that before calling.
std::string tripBody(const CalEvent& event, const TripFormatter::Trip& trip, DescriptionPreset preset) {
    std::vector<std::string> lines;
    const std::string route = TripFormatter::route(trip.legs, trip.layovers);
    lines.push_back(trip.code + std::string(middleDot) + TripFormatter::dateRange(trip.legs) +
                    std::string(middleDot) + route);
    // An all-day event has no clock times to show, so its report and release days come from the
    // first and last leg. Otherwise each line is written only if the event has that time.
    if (event.allDay) {
        lines.push_back("Report   " + TripFormatter::dayText(trip.legs.front().date));
        lines.push_back("Release  " + TripFormatter::dayText(trip.legs.back().date));
    } else {
        if (event.start) {
            lines.push_back("Report   " + TripFormatter::dayText(*event.start) + "  " + clockText(*event.start) +
                            " LBT");
        }
        if (event.end) {
            lines.push_back("Release  " + TripFormatter::dayText(*event.end) + "  " + clockText(*event.end) + " LBT");
        }
    }
    lines.emplace_back();
    if (preset != DescriptionPreset::flightsOnly) lines.push_back(std::string(triangle) + " FLIGHTS");
    for (std::size_t i = 0; i < trip.legs.size(); ++i) {
        const auto& leg = trip.legs[i];
        // A day heading is written for the first leg and again whenever the date differs from the
        // leg before; several legs on one day share a heading.
        if (i == 0 || leg.date != trip.legs[i - 1].date) lines.push_back("   " + TripFormatter::dayText(leg.date));
        lines.push_back(legLine(leg));
    }
    // The flights-only preset ends after the legs. Full and compact differ only in the note, which
    // full adds at the end of each layover.
    if (preset == DescriptionPreset::full || preset == DescriptionPreset::compact) {
        for (const auto& layover : trip.layovers) {
            lines.emplace_back();
            lines.push_back(std::string(triangle) + " LAYOVER" + std::string(middleDot) + layover.station +
                            TripFormatter::layoverSpan(layover));
            if (hasText(layover.hotel)) lines.push_back("   " + *layover.hotel);
            if (hasText(layover.address)) lines.push_back("   " + withoutTrailingFullStops(*layover.address));
            if (hasText(layover.pickup)) {
                std::string line = "   Pickup";
                for (int i = 0; i < 3; ++i) line += nbsp;
                line += *layover.pickup;
                if (layover.pickupTime && !layover.pickupTime->empty()) {
                    line += std::string(middleDot) + *layover.pickupTime;
                }
                lines.push_back(line);
            }
            if (preset == DescriptionPreset::full && hasText(layover.note)) {
                lines.emplace_back();
                lines.emplace_back("   Getting there");
                // The width of 52 leaves out the five blanks put in front, so a wrapped line
                // reaches 57 characters unless a single word is longer.
                for (const auto& wrapped : TripFormatter::wrap(*layover.note, 52)) lines.push_back("     " + wrapped);
            }
        }
    }
    // The first line starts with the code, so trimming both ends only ever
    // removes trailing white space and breaks.
    return std::string(FeedText::trimmed(joinLines(lines)));
}

}  // namespace

// descriptionPresetFromRawValue searches this list, so a preset left out of it could be written to
// JSON but not read back.
const std::array<DescriptionPreset, 4>& allDescriptionPresets() {
    static constexpr std::array<DescriptionPreset, 4> all = {
        DescriptionPreset::full, DescriptionPreset::compact, DescriptionPreset::flightsOnly, DescriptionPreset::raw};
    return all;
}

// These spellings are what to_json writes and from_json looks up, case included; changing one
// makes values already written unreadable. The return after the switch serves only a value outside
// the enumeration.
std::string_view descriptionPresetRawValue(DescriptionPreset preset) {
    switch (preset) {
        case DescriptionPreset::full: return "full";
        case DescriptionPreset::compact: return "compact";
        case DescriptionPreset::flightsOnly: return "flightsOnly";
        case DescriptionPreset::raw: return "raw";
    }
    return "full";
}

std::optional<DescriptionPreset> descriptionPresetFromRawValue(std::string_view raw) {
    for (const auto preset : allDescriptionPresets()) {
        if (descriptionPresetRawValue(preset) == raw) return preset;
    }
    return std::nullopt;
}

std::string_view descriptionPresetSettingText(DescriptionPreset preset) {
    switch (preset) {
        case DescriptionPreset::full: return "Full";
        case DescriptionPreset::compact: return "Compact";
        case DescriptionPreset::flightsOnly: return "FlightsOnly";
        case DescriptionPreset::raw: return "Raw";
    }
    return "Full";
}

void to_json(nlohmann::json& json, DescriptionPreset preset) {
    json = std::string(descriptionPresetRawValue(preset));
}

// An unknown name throws instead of choosing a default, and `preset` is assigned only after the
// lookup succeeds, so it keeps its old value on failure. A JSON value that is not a string throws
// in get.
void from_json(const nlohmann::json& json, DescriptionPreset& preset) {
    const auto text = json.get<std::string>();
    const auto found = descriptionPresetFromRawValue(text);
    if (!found) {
        throw nlohmann::json::other_error::create(501, "Unknown description preset \"" + text + "\".", &json);
    }
    preset = *found;
}

// Out-of-range months are clamped rather than refused: 0 gives "Jan" and 13 gives "Dec", so the
// index stays inside the table.
std::string_view TripFormatter::monthName(std::int64_t month) {
    return monthNames[static_cast<std::size_t>(std::clamp<std::int64_t>(month - 1, 0, 11))];
}

// Reads a day such as "22Jul", which carries no year, by trying the anchor's year and moving one
// year when the result lies 181 days or more away. With an anchor of 30 December 2026, "2Jan"
// first falls 362 days back and so becomes 2 January 2027; with an anchor of 2 January 2026,
// "30Dec" becomes 30 December 2025.
std::optional<WallTime> TripFormatter::readDay(std::string_view text, const WallTime& anchor) {
    if (text.size() <= 3) return std::nullopt;
    const std::string monthText = asciiLowered(text.substr(text.size() - 3));
    std::int64_t month = 0;
    for (std::size_t i = 0; i < monthNames.size(); ++i) {
        if (asciiLowered(monthNames[i]) == monthText) month = static_cast<std::int64_t>(i) + 1;
    }
    if (month == 0) return std::nullopt;
    const auto day = readInteger(text.substr(0, text.size() - 3));
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    if (!isRealDay(anchor.year, month, *day)) return std::nullopt;
    const WallTime candidate{anchor.year, month, *day, 0, 0, 0};
    const std::int64_t distance = candidate.secondsSince(anchor.startOfDay());
    std::int64_t year = anchor.year;
    if (distance <= -halfYearSeconds) {
        year += 1;
    } else if (distance >= halfYearSeconds) {
        year -= 1;
    }
    // 29Feb read against a leap-year anchor can land in a common year: that
    // day does not exist, so the text is unreadable rather than a 1 March.
    if (!isRealDay(year, month, *day)) return std::nullopt;
    return WallTime{year, month, *day, 0, 0, 0};
}

// Day and time are reported separately, because either can be missing or unreadable without
// spoiling the other. stampTime later joins them.
std::pair<std::optional<WallTime>, std::optional<std::string>> TripFormatter::readStamp(std::string_view text,
                                                                                          const WallTime& anchor) {
    const auto match = stampPattern().firstMatch(text);
    if (!match) return {std::nullopt, std::nullopt};
    std::optional<WallTime> day;
    if (const auto dayText = match->group("d")) day = readDay(*dayText, anchor);
    return {day, match->group("t")};
}

// Half a stamp gives no time at all: both the day and the clock text are needed.
std::optional<WallTime> TripFormatter::stampTime(const std::optional<WallTime>& day,
                                                 const std::optional<std::string>& time) {
    if (!day || !time) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::string_view rest = *time;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) pieces.push_back(piece);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto hour = readInteger(pieces[0]);
    const auto minute = readInteger(pieces[1]);
    // stampPattern checks only for digits, so a text like "25:70" gets this far and is refused
    // here.
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
    return WallTime{day->year, day->month, day->day, *hour, *minute, 0};
}

// Takes the layover by value and hands it back, so the caller moves it in and assigns the result.
// Text without a clock time is kept whole as the pickup, and `pickupTime` stays as it was.
TripFormatter::Layover TripFormatter::applyPickup(Layover layover, std::string_view value) {
    if (const auto match = pickupPattern().firstMatch(value)) {
        layover.pickup = std::string(trimmedBlanks(match->groupOrEmpty("who")));
        layover.pickupTime = match->group("t");
    } else {
        layover.pickup = std::string(value);
    }
    return layover;
}

// Without a start there is nothing to take the year from, so the event is not read; the other
// overload lets the caller supply a day instead.
std::optional<TripFormatter::Trip> TripFormatter::parse(const CalEvent& event) {
    if (!event.start) return std::nullopt;
    return parse(event, *event.start);
}

// Goes through the lines once, holding at most one layover open to collect the details below it.
// The event's own start is the anchor for all days, and `today` steps in only when there is none.
// Lines that fit no pattern are skipped. The result may hold no legs, so callers must check before
// using the first one.
std::optional<TripFormatter::Trip> TripFormatter::parse(const CalEvent& event, const WallTime& today) {
    if (FeedText::trimmed(event.description).empty()) return std::nullopt;
    const WallTime anchor = event.start ? event.start->startOfDay() : today.startOfDay();
    Trip trip;
    trip.code = FeedModel::current()->code(event);

    std::string text = event.description;
    // `line` is a view into this copy, so the text must not change once the loop has begun.
    std::erase(text, '\r');
    std::optional<Layover> open;
    std::size_t position = 0;
    while (position <= text.size()) {
        std::size_t next = text.find('\n', position);
        // The last line may have no break after it; the end of the text then serves as one, and
        // `position` moves past it, which ends the loop.
        if (next == std::string::npos) next = text.size();
        const std::string_view line = trimmedBlanks(std::string_view(text).substr(position, next - position));
        position = next + 1;
        if (line.empty()) continue;

        if (const auto layover = layoverPattern().firstMatch(line)) {
            // A second layover line closes the first, which would otherwise be overwritten and
            // lost.
            if (open) trip.layovers.push_back(std::move(*open));
            open = Layover{};
            open->station = layover->groupOrEmpty("st");
            const auto [startDay, startTime] = readStamp(layover->groupOrEmpty("a"), anchor);
            const auto [endDay, endTime] = readStamp(layover->groupOrEmpty("b"), anchor);
            open->start = stampTime(startDay, startTime);
            open->end = stampTime(endDay, endTime);
            continue;
        }
        // Detail lines belong to the open layover. Before the first layover, or after a leg has
        // closed one, there is nothing to attach them to and they are passed over.
        if (open) {
            if (const auto detail = keyPattern().firstMatch(line)) {
                const std::string key = detail->groupOrEmpty("k");
                std::string value(trimmedBlanks(detail->groupOrEmpty("v")));
                if (key == "Hotel") {
                    open->hotel = std::move(value);
                } else if (key == "Address") {
                    open->address = std::move(value);
                } else if (key == "Note") {
                    open->note = std::move(value);
                } else {
                    // Only Pickup and Transportation are left here. They share one field, so the
                    // later of the two replaces the earlier text.
                    open = applyPickup(std::move(*open), value);
                }
                continue;
            }
        }
        if (const auto leg = legPattern().firstMatch(line)) {
            if (open) {
                trip.layovers.push_back(std::move(*open));
                // Moving the layover out leaves the optional engaged; without the reset it would
                // be added again by the next layover, the next leg or the end of the text.
                open.reset();
            }
            const auto date = readDay(leg->groupOrEmpty("d"), anchor);
            // A leg whose day cannot be read, such as "31Jun", gives up the whole trip rather than
            // showing it with a flight missing. An unreadable layover stamp merely leaves that end
            // unset.
            if (!date) return std::nullopt;
            trip.legs.push_back(Leg{leg->groupOrEmpty("car"), leg->groupOrEmpty("num"), *date,
                                    leg->groupOrEmpty("from"), leg->groupOrEmpty("dep"), leg->groupOrEmpty("to"),
                                    leg->groupOrEmpty("arr")});
        }
    }
    // A layover with no leg after it is still open when the text ends.
    if (open) trip.layovers.push_back(std::move(*open));
    return trip;
}

// Built from the first departure and the layover stations, not from the leg destinations: a trip
// IAD to SLC and back with a layover at SLC reads IAD → SLC.
std::string TripFormatter::route(const std::vector<Leg>& legs, const std::vector<Layover>& layovers) {
    std::string out = legs.empty() ? std::string() : legs.front().from;
    for (const auto& layover : layovers) out += std::string(arrow) + layover.station;
    return out;
}

std::string TripFormatter::dayText(const WallTime& day) {
    const WallTime reference{2023, 1, 1, 0, 0, 0};  // a Sunday
    const std::int64_t days = day.startOfDay().secondsSince(reference) / 86'400;
    // The remainder is negative for days before the reference, so 7 is added: 31 December 2022 is
    // day -1, which becomes 6, Saturday. For 22 July 2026 the count is 1298, remainder 3,
    // Wednesday.
    std::int64_t index = days % 7;
    if (index < 0) index += 7;
    return std::string(weekdayNames[static_cast<std::size_t>(index)]) + " " + std::to_string(day.day) + " " +
           std::string(monthName(day.month));
}

// Takes the first and last leg in text order and shortens what they share: "22 Jul", "22–23 Jul"
// or "30 Jul – 2 Aug". The year is compared but not shown.
std::string TripFormatter::dateRange(const std::vector<Leg>& legs) {
    if (legs.empty()) return {};
    const WallTime& first = legs.front().date;
    const WallTime& last = legs.back().date;
    const std::string firstMonth(monthName(first.month));
    const std::string lastMonth(monthName(last.month));
    if (first.year == last.year && first.month == last.month) {
        if (first.day == last.day) return std::to_string(first.day) + " " + firstMonth;
        return std::to_string(first.day) + std::string(enDash) + std::to_string(last.day) + " " + firstMonth;
    }
    return std::to_string(first.day) + " " + firstMonth + " " + std::string(enDash) + " " + std::to_string(last.day) +
           " " + lastMonth;
}

// The result brings its own leading dot, so it can follow the station directly and is empty when
// neither end is known. With only a start it reads like " · from Wed 22 Jul 10:01"; the end's day
// is left out when it equals the start's.
std::string TripFormatter::layoverSpan(const Layover& layover) {
    const std::string dot(middleDot);
    if (!layover.start && !layover.end) return {};
    if (!layover.start) return dot + "until " + dayText(*layover.end) + " " + clockText(*layover.end);
    if (!layover.end) return dot + "from " + dayText(*layover.start) + " " + clockText(*layover.start);
    const WallTime& start = *layover.start;
    const WallTime& end = *layover.end;
    std::string out = dot + dayText(start) + " " + clockText(start) + std::string(arrow);
    const bool sameDay = start.year == end.year && start.month == end.month && start.day == end.day;
    if (!sameDay) out += dayText(end) + " ";
    return out + clockText(end);
}

std::string TripFormatter::timePrefix(const CalEvent& event) {
    if (!event.start) return {};
    std::string out = clockText(*event.start);
    // An end that is not later than the start is left out, so an event without length shows one
    // time.
    if (event.end && *event.start < *event.end) out += " - " + clockText(*event.end);
    return out + " LBT\n\n";
}

// Fills lines greedily and breaks only at spaces; runs of spaces shrink to one. A word longer than
// `width` gets a line of its own and is not split. With width 10, "abcd efghi jk" gives "abcd
// efghi" (4 + 5 + 1 = 10 still fits) and "jk".
std::vector<std::string> TripFormatter::wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t lineLength = 0;
    std::size_t position = 0;
    while (position <= text.size()) {
        std::size_t next = text.find(' ', position);
        if (next == std::string_view::npos) next = text.size();
        const std::string_view word = text.substr(position, next - position);
        position = next + 1;
        if (word.empty()) continue;
        const std::size_t wordLength = graphemeCount(word);
        if (!line.empty() && lineLength + wordLength + 1 > width) {
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again.
            line.clear();
            lineLength = 0;
        }
        if (!line.empty()) {
            line += ' ';
            lineLength += 1;
        }
        line += word;
        lineLength += wordLength;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string TripFormatter::title(const CalEvent& event) {
    return title(event, preset.load());
}

std::string TripFormatter::title(const CalEvent& event, DescriptionPreset chosen) {
    if (chosen == DescriptionPreset::raw) return event.summary;
    if (!FeedModel::current()->isTrip(event)) return event.summary;
    const auto trip = parse(event);
    if (!trip || trip->legs.empty()) return event.summary;
    return trip->code + std::string(middleDot) + route(trip->legs, trip->layovers);
}

std::string TripFormatter::body(const CalEvent& event) {
    return body(event, preset.load());
}

std::string TripFormatter::body(const CalEvent& event, DescriptionPreset chosen) {
    const bool isTrip = FeedModel::current()->isTrip(event);
    if (chosen != DescriptionPreset::raw && isTrip) {
        const auto trip = parse(event);
        if (!trip || trip->legs.empty()) return event.description;
        return tripBody(event, *trip, chosen);
    }
    // This is the condition of forcedAllDay: such an event is written without its clock times, so
    // they are put in front of the text instead. The two conditions must change together.
    if (codesAllDay.load() && !isTrip && !event.allDay) return timePrefix(event) + event.description;
    return event.description;
}

bool TripFormatter::writtenAllDay(const CalEvent& event) {
    if (event.allDay) return true;
    if (!codesAllDay.load()) return false;
    return !FeedModel::current()->isTrip(event);
}

// True only where the setting changes the outcome: an event that is all-day by itself also passes
// writtenAllDay, but not this.
bool TripFormatter::forcedAllDay(const CalEvent& event) {
    return codesAllDay.load() && !FeedModel::current()->isTrip(event) && !event.allDay;
}

// Built once, on first use, and shared by reference afterwards. Its text has to stay readable by
// the patterns above, because preview sends it through the same parsing as real events; it covers
// a layover without an end, a pickup with a time and the "H" carrier.
const CalEvent& TripFormatter::sampleTrip() {
    static const CalEvent sample("E000000-W5SAMP-20260722-preview", "W5SAMP", "",
                                 "OB 2410 22Jul IAD 07:18 SLC 09:46\n"
                                 "Layover: 22Jul (10:01) -  () at SLC\n"
                                 "Hotel: EXAMPLE HOTEL SALT LAKE\n"
                                 "Address: 123 Example Street, Salt Lake City UT\n"
                                 "Pickup: SHUTTLE - SLC at 05:55 LCL\n"
                                 "Note: Hotel shuttle picks up outside baggage claim on the lower level.\n"
                                 "H FAKE 23Jul SLC 09:20 IAD 15:31",
                                 WallTime{2026, 7, 22, 6, 18, 0}, WallTime{2026, 7, 23, 16, 31, 0}, false,
                                 std::nullopt);
    return sample;
}

// Passes `chosen` on explicitly, so a preset can be shown without touching the stored one.
std::string TripFormatter::preview(DescriptionPreset chosen) {
    const CalEvent& sample = sampleTrip();
    return title(sample, chosen) + "\n\n" + body(sample, chosen);
}

}  // namespace zorvimate
