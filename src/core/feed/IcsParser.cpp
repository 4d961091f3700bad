#include "core/feed/IcsParser.hpp"

#include <array>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/feed/EventDuration.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/FeedText.hpp"
#include "core/feed/Recurrence.hpp"
#include "core/feed/ZoneShift.hpp"

namespace zorvimate {

namespace {

// The properties a block keeps; the rest of a block is never read.
enum Slot : std::size_t {
    uidSlot,
    dtStartSlot,
    dtEndSlot,
    durationSlot,
    summarySlot,
    descriptionSlot,
    rruleSlot,
    recurrenceIdSlot,
    slotCount
};

enum class Name { single, exDate, rDate, begin, end, other };

struct Classified {
    Name kind = Name::other;
    Slot slot = slotCount;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool equalsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// Property names are matched without regard to case.
Classified classify(std::string_view name) {
    struct Known {
        std::string_view name;
        Classified as;
    };
    static constexpr std::array<Known, 12> known{{
        {"UID", {Name::single, uidSlot}},
        {"DTSTART", {Name::single, dtStartSlot}},
        {"DTEND", {Name::single, dtEndSlot}},
        {"DURATION", {Name::single, durationSlot}},
        {"SUMMARY", {Name::single, summarySlot}},
        {"DESCRIPTION", {Name::single, descriptionSlot}},
        {"RRULE", {Name::single, rruleSlot}},
        {"RECURRENCE-ID", {Name::single, recurrenceIdSlot}},
        {"EXDATE", {Name::exDate, slotCount}},
        {"RDATE", {Name::rDate, slotCount}},
        {"BEGIN", {Name::begin, slotCount}},
        {"END", {Name::end, slotCount}},
    }};
    for (const auto& k : known) {
        if (equalsUpper(name, k.name)) return k.as;
    }
    return {};
}

struct Line {
    std::string_view name;
    IcsParser::Property property;
};

// Splits "NAME;PARAMS:VALUE" at the first colon outside double quotes, so a
// quoted parameter such as TZID="(UTC+01:00) Amsterdam" stays whole. A line
// whose quotes never close falls back to its first colon.
std::optional<Line> splitLine(std::string_view line) {
    std::size_t colon = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto left = line.substr(0, colon);
    Line split;
    split.property.value = line.substr(colon + 1);
    const auto semicolon = left.find(';');
    if (semicolon == std::string_view::npos) {
        split.name = left;
    } else {
        split.name = left.substr(0, semicolon);
        split.property.parameters = left.substr(semicolon + 1);
    }
    return split;
}

// CRLF becomes LF; a line break followed by one space or tab is removed with
// it (continued lines). A bare CR is not a line break.
std::string unfold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        bool lineFeed = false;
        if (c == '\n') {
            lineFeed = true;
        } else if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
            lineFeed = true;
            ++i;
        }
        if (!lineFeed) {
            out.push_back(c);
            continue;
        }
        if (i + 1 < n && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            ++i;
            continue;
        }
        out.push_back('\n');
    }
    return out;
}

enum class Form { none, date, utc, local };

struct DateValue {
    Form form = Form::none;
    // As written: UTC fields for the UTC form.
    WallTime wall;
};

DateValue readForm(std::string_view value) {
    const auto trimmed = FeedText::trimmed(value);
    if (trimmed.empty()) return {};
    if (const auto date = WallTime::parseDate(trimmed)) return {Form::date, *date};
    if (trimmed.size() == 16 && trimmed.back() == 'Z') {
        if (const auto utc = WallTime::parseDateTime(trimmed.substr(0, 15))) return {Form::utc, *utc};
    }
    if (const auto local = WallTime::parseDateTime(trimmed)) return {Form::local, *local};
    return {};
}

// The value as a wall time of the feed zone: a UTC value, or one written in
// another zone (`written`), is moved there; dates and floating times stay.
std::pair<std::optional<WallTime>, bool> wallTimeOf(const DateValue& value, const date::time_zone* written,
                                                    const date::time_zone& feedZone) {
    switch (value.form) {
        case Form::none: return {std::nullopt, false};
        case Form::date: return {value.wall, true};
        case Form::utc: return {WallTime::inZone(value.wall.utcDate(), feedZone), false};
        case Form::local: return {written ? ZoneShift::move(value.wall, *written, feedZone) : value.wall, false};
    }
    return {std::nullopt, false};
}

const date::time_zone* zoneNamed(std::string_view parameters) {
    const auto name = IcsParser::tzid(parameters);
    if (!name) return nullptr;
    const auto& windows = IcsParser::windowsZones();
    const auto mapped = windows.find(*name);
    return FeedClock::findZone(mapped == windows.end() ? *name : mapped->second);
}

// Pieces of a date list: split at ",", blanks trimmed, a period cut to its start.
template <typename Each>
void forEachPiece(std::string_view value, Each&& each) {
    std::size_t from = 0;
    while (from <= value.size()) {
        auto comma = value.find(',', from);
        if (comma == std::string_view::npos) comma = value.size();
        auto piece = trimmedBlanks(value.substr(from, comma - from));
        if (!piece.empty()) {
            if (piece.find('/', 1) != std::string_view::npos) piece = piece.substr(0, piece.find('/'));
            each(piece);
        }
        from = comma + 1;
    }
}

struct Block {
    std::array<std::optional<IcsParser::Property>, slotCount> properties;
    std::vector<IcsParser::Property> exDates;
    std::vector<IcsParser::Property> rDates;
    DateValue start;
};

// Finds the zones named by TZID parameters, remembering each parameter text's
// answer: large feeds repeat the same few hundred times.
class ZoneFinder {
public:
    const date::time_zone* find(std::string_view parameters) {
        if (parameters.empty()) return nullptr;
        const auto known = cache_.find(parameters);
        if (known != cache_.end()) return known->second;
        const auto* zone = zoneNamed(parameters);
        cache_.emplace(parameters, zone);
        return zone;
    }

private:
    std::unordered_map<std::string_view, const date::time_zone*> cache_;
};

// The zone of the last valid TZID among the dates a block has read, in the
// order they are read: DTSTART, DTEND, each EXDATE, each RDATE, RECURRENCE-ID.
void noteZones(const Block& block, ZoneFinder& zones, const date::time_zone*& last) {
    const auto note = [&](const IcsParser::Property& property, const DateValue& value) {
        if (value.form != Form::local) return;
        if (const auto* zone = zones.find(property.parameters)) last = zone;
    };
    note(*block.properties[dtStartSlot], block.start);
    if (const auto& end = block.properties[dtEndSlot]) note(*end, readForm(end->value));
    for (const auto* list : {&block.exDates, &block.rDates}) {
        for (const auto& line : *list) {
            bool local = false;
            forEachPiece(line.value, [&](std::string_view piece) { local = local || readForm(piece).form == Form::local; });
            if (local) note(line, DateValue{Form::local, {}});
        }
    }
    if (const auto& id = block.properties[recurrenceIdSlot]) note(*id, readForm(id->value));
}

std::optional<std::string_view> valueOf(const std::optional<IcsParser::Property>& property) {
    if (!property) return std::nullopt;
    return property->value;
}

const date::time_zone* utcZone() {
    static const date::time_zone* const zone = FeedClock::findZone("UTC");
    return zone;
}

// The zone a date-time value was written in: UTC for the "Z" form, the zone
// of a known TZID; null for dates, floating times and unknown zones.
const date::time_zone* writtenZone(const DateValue& value, std::string_view parameters, ZoneFinder& zones) {
    if (value.form == Form::utc) return utcZone();
    if (value.form == Form::local) return zones.find(parameters);
    return nullptr;
}

std::pair<std::optional<WallTime>, bool> readValue(const DateValue& value, std::string_view parameters,
                                                   ZoneFinder& zones, const date::time_zone& feedZone) {
    const auto* written = value.form == Form::local ? zones.find(parameters) : nullptr;
    return wallTimeOf(value, written, feedZone);
}

std::optional<WallTime> readValue(const std::optional<IcsParser::Property>& property, ZoneFinder& zones,
                                  const date::time_zone& feedZone) {
    if (!property) return std::nullopt;
    return readValue(readForm(property->value), property->parameters, zones, feedZone).first;
}

std::vector<WallTime> readList(const std::vector<IcsParser::Property>& lines, ZoneFinder& zones,
                               const date::time_zone& feedZone) {
    std::vector<WallTime> dates;
    for (const auto& line : lines) {
        forEachPiece(line.value, [&](std::string_view piece) {
            if (const auto date = readValue(readForm(piece), line.parameters, zones, feedZone).first) {
                dates.push_back(*date);
            }
        });
    }
    return dates;
}

RawEvent buildEvent(const Block& block, ZoneFinder& zones, const date::time_zone& zone, const EventModel& model) {
    const auto& p = block.properties;
    RawEvent raw;
    CalEvent& event = raw.event;
    // Every date-time moves into the feed zone; a series also keeps its start
    // as written, to repeat in its own zone.
    const auto [start, isDate] = readValue(block.start, p[dtStartSlot]->parameters, zones, zone);
    std::optional<WallTime> end = readValue(p[dtEndSlot], zones, zone);
    if (start && !isDate) {
        raw.startZone = writtenZone(block.start, p[dtStartSlot]->parameters, zones);
        if (raw.startZone) raw.writtenStart = block.start.wall;
    }
    // DTEND wins; without it a readable DURATION gives the end.
    if (start && !p[dtEndSlot] && p[durationSlot]) {
        raw.duration = EventDuration::parse(p[durationSlot]->value);
        if (raw.duration && raw.writtenStart) {
            end = ZoneShift::move(raw.duration->endFrom(*raw.writtenStart, raw.startZone), *raw.startZone, zone);
        } else if (raw.duration) {
            end = raw.duration->endFrom(*start, nullptr);
        }
    }
    event.start = start;
    if (isDate) {
        event.allDay = true;
        event.end = end;
    } else {
        const bool hasEnd = p[dtEndSlot].has_value() || raw.duration.has_value();
        const auto decision = model.allDayDecision(start, end, hasEnd, !p[dtStartSlot]->parameters.empty());
        event.allDay = decision.allDay;
        event.end = decision.end;
    }
    event.uid = std::string(p[uidSlot]->value);
    event.summary = IcsParser::unescape(valueOf(p[summarySlot]));
    event.description = IcsParser::unescape(valueOf(p[descriptionSlot]));
    if (p[rruleSlot]) raw.rrule = std::string(trimmedBlanks(p[rruleSlot]->value));
    raw.exDates = readList(block.exDates, zones, zone);
    raw.rDates = readList(block.rDates, zones, zone);
    raw.recurrenceId = readValue(p[recurrenceIdSlot], zones, zone);
    return raw;
}

}  // namespace

IcsParser::Blocks IcsParser::readBlocks(std::string_view text) {
    // Read once: a UTC value is turned into this zone unless the feed names one.
    const date::time_zone& zoneAtStart = FeedClock::zone();
    const auto unfolded = unfold(text);
    const std::string_view all(unfolded);

    Blocks result;
    FeedCheck& check = result.check;
    std::vector<Block> closed;
    ZoneFinder zones;
    const date::time_zone* feedZone = nullptr;

    Block open;
    bool isOpen = false;
    // Components nested in the open block (an alarm, say): their lines are
    // theirs, not the event's.
    std::vector<std::string_view> nested;

    const auto close = [&] {
        auto& p = open.properties;
        if (!p[uidSlot]) {
            ++check.incomplete;
            return;
        }
        const auto uid = p[uidSlot]->value;
        if (!p[dtStartSlot]) {
            ++check.unreadable;
            check.unreadableUids.emplace_back(trimmedBlanks(uid));
            return;
        }
        open.start = readForm(p[dtStartSlot]->value);
        if (open.start.form == Form::none) {
            ++check.unreadable;
            check.unreadableUids.emplace_back(trimmedBlanks(uid));
            if (check.unreadable <= 3) {
                CoreLog::log("  ignoring an event whose start time could not be read (uid " + CoreLog::quoted(uid) +
                             ", DTSTART '" + CoreLog::quoted(p[dtStartSlot]->value) + "').");
            }
            return;
        }
        noteZones(open, zones, feedZone);
        closed.push_back(std::move(open));
        ++check.read;
    };

    std::size_t from = 0;
    while (from <= all.size()) {
        auto lineEnd = all.find('\n', from);
        if (lineEnd == std::string_view::npos) lineEnd = all.size();
        const auto line = all.substr(from, lineEnd - from);
        from = lineEnd + 1;

        if (line == "BEGIN:VEVENT") {
            ++check.blocks;
            if (isOpen) check.openBlock = true;
            open = Block{};
            nested.clear();
            isOpen = true;
            continue;
        }
        if (line == "END:VEVENT") {
            if (isOpen) {
                close();
                isOpen = false;
            }
            continue;
        }
        if (!isOpen) continue;
        const auto split = splitLine(line);
        if (!split) continue;
        const auto name = classify(split->name);
        if (name.kind == Name::begin) {
            nested.push_back(split->property.value);
            continue;
        }
        if (name.kind == Name::end && !nested.empty()) {
            // Close the innermost component of that name, and any left open inside it.
            for (auto i = nested.size(); i-- > 0;) {
                if (equalsIgnoringCase(FeedText::trimmed(nested[i]), FeedText::trimmed(split->property.value))) {
                    nested.resize(i);
                    break;
                }
            }
            continue;
        }
        if (!nested.empty()) continue;
        switch (name.kind) {
            case Name::single: open.properties[name.slot] = split->property; break;
            case Name::exDate: open.exDates.push_back(split->property); break;
            case Name::rDate: open.rDates.push_back(split->property); break;
            default: break;
        }
    }
    if (isOpen) check.openBlock = true;
    if (check.unreadable >= 4) {
        CoreLog::log("  ...and " + std::to_string(check.unreadable - 3) +
                     " more events whose start times could not be read.");
    }
    check.terminated = FeedText::trimmed(all).ends_with("END:VCALENDAR");

    // The feed zone is settled before any UTC value is turned into it.
    result.feedZone = feedZone;
    result.zone = feedZone ? feedZone : &zoneAtStart;
    const auto model = FeedModel::current();
    result.events.reserve(closed.size());
    for (const auto& block : closed) result.events.push_back(buildEvent(block, zones, *result.zone, *model));
    return result;
}

IcsParser::Result IcsParser::parse(std::string_view text, const WallTime& today, bool applyModel) {
    auto blocks = readBlocks(text);
    Result result;
    result.check = std::move(blocks.check);
    result.feedZone = blocks.feedZone;
    bool expands = false;
    for (const auto& raw : blocks.events) {
        if (raw.rrule || raw.recurrenceId || !raw.rDates.empty()) {
            expands = true;
            break;
        }
    }
    if (expands) {
        result.events = Recurrence::expand(blocks.events, today, *blocks.zone);
    } else {
        result.events.reserve(blocks.events.size());
        for (auto& raw : blocks.events) result.events.push_back(std::move(raw.event));
    }
    result.countBeforeModel = result.events.size();
    if (applyModel) result.events = FeedModel::current()->prepare(std::move(result.events));
    return result;
}

std::pair<std::optional<WallTime>, bool> IcsParser::readDate(std::optional<std::string_view> parameters,
                                                             std::optional<std::string_view> value,
                                                             const date::time_zone& feedZone) {
    if (!value) return {std::nullopt, false};
    ZoneFinder zones;
    return readValue(readForm(*value), parameters.value_or(std::string_view{}), zones, feedZone);
}

std::optional<std::string> IcsParser::tzid(std::string_view parameters) {
    // Split at ";" outside quotes: a quoted name may hold ";" or ":".
    std::size_t from = 0;
    while (from < parameters.size()) {
        std::size_t at = from;
        bool quoted = false;
        for (; at < parameters.size(); ++at) {
            if (parameters[at] == '"') quoted = !quoted;
            else if (parameters[at] == ';' && !quoted) break;
        }
        const auto piece = parameters.substr(from, at - from);
        from = at + 1;
        if (!piece.starts_with("TZID=")) continue;
        auto name = piece.substr(5);
        if (name.starts_with('"')) {
            const auto close = name.find('"', 1);
            if (close != std::string_view::npos) name = name.substr(0, close + 1);
        } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            name = name.substr(0, colon);
        }
        while (!name.empty() && name.front() == '"') name.remove_prefix(1);
        while (!name.empty() && name.back() == '"') name.remove_suffix(1);
        return std::string(name);
    }
    return std::nullopt;
}

std::vector<WallTime> IcsParser::readDateList(const std::vector<Property>& lines, const date::time_zone& feedZone) {
    ZoneFinder zones;
    return readList(lines, zones, feedZone);
}

std::string IcsParser::unescape(std::optional<std::string_view> text) {
    if (!text || text->empty()) return {};
    const auto source = *text;
    if (source.find('\\') == std::string_view::npos) return std::string(source);
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c != '\\' || i + 1 == source.size()) {
            out.push_back(c);
            continue;
        }
        const char next = source[i + 1];
        switch (next) {
            case 'n':
            case 'N': out.push_back('\n'); ++i; break;
            case ',': out.push_back(','); ++i; break;
            case ';': out.push_back(';'); ++i; break;
            case '\\': out.push_back('\\'); ++i; break;
            // Any other character is kept with its backslash and read normally.
            default: out.push_back('\\'); break;
        }
    }
    return out;
}

const std::unordered_map<std::string, std::string>& IcsParser::windowsZones() {
    static const std::unordered_map<std::string, std::string> zones{
        {"Eastern Standard Time", "America/New_York"},
        {"Central Standard Time", "America/Chicago"},
        {"Mountain Standard Time", "America/Denver"},
        {"US Mountain Standard Time", "America/Phoenix"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"Alaskan Standard Time", "America/Anchorage"},
        {"Hawaiian Standard Time", "Pacific/Honolulu"},
        {"GMT Standard Time", "Europe/London"},
        {"W. Europe Standard Time", "Europe/Berlin"},
        {"UTC", "UTC"},
    };
    return zones;
}

}  // namespace zorvimate
