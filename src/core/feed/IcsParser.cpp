#include "core/feed/IcsParser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/TextArena.hpp"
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

// Whether the unfolded text, without white space at its ends, ends with
// `suffix`. Only the text's tail is unfolded: a large feed is never copied
// for the sake of its last line.
bool unfoldedEndsWith(std::string_view text, std::string_view suffix) {
    for (std::size_t window = 256;; window *= 4) {
        std::size_t from = text.size() > window ? text.size() - window : 0;
        // Start where unfolding the tail alone agrees with unfolding the
        // whole: never right after a line feed, whose continuation would be missed.
        while (from > 0 && text[from - 1] == '\n') --from;
        const auto tail = unfold(text.substr(from));
        const auto trimmed = FeedText::trimmed(tail);
        if (from == 0 || trimmed.size() > suffix.size()) return trimmed.ends_with(suffix);
    }
}

// The logical lines of a feed, as unfolding the whole text and splitting it
// at "\n" would give them, without that copy: a physical line ends at LF
// (a CR right before it goes with it), and one that begins with a space or a
// tab continues the line before, without that character. A line with no
// continuation is a view of the text itself; a continued one is joined into
// the arena, and only when the caller asks for it whole.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // Moves to the next line; false after the last.
    bool next() {
        if (from_ > text_.size()) return false;
        start_ = from_;
        firstEnd_ = std::string_view::npos;
        std::size_t at = from_;
        for (;;) {
            const void* found = at < text_.size() ? std::memchr(text_.data() + at, '\n', text_.size() - at) : nullptr;
            if (found == nullptr) {
                end_ = text_.size();
                from_ = text_.size() + 1;
                break;
            }
            const auto lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
            if (lineFeed + 1 < text_.size() && (text_[lineFeed + 1] == ' ' || text_[lineFeed + 1] == '\t')) {
                if (firstEnd_ == std::string_view::npos) firstEnd_ = lineFeed;
                at = lineFeed + 2;
                continue;
            }
            end_ = lineFeed;
            from_ = lineFeed + 1;
            break;
        }
        return true;
    }

    [[nodiscard]] bool continued() const { return firstEnd_ != std::string_view::npos; }

    // The first physical piece of the line: the whole line when not continued.
    [[nodiscard]] std::string_view first() const { return piece(start_, continued() ? firstEnd_ : end_); }

    // The whole line, joined when continued.
    [[nodiscard]] std::string_view whole(TextArena& arena) const {
        if (!continued()) return first();
        char* const out = arena.allocate(end_ - start_);
        std::size_t length = 0;
        std::size_t at = start_;
        while (at < end_) {
            const void* found = std::memchr(text_.data() + at, '\n', end_ - at);
            const std::size_t stop = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : end_;
            const auto part = piece(at, stop);
            std::memcpy(out + length, part.data(), part.size());
            length += part.size();
            at = stop + 2;  // past the line feed and the space or tab after it
        }
        return {out, length};
    }

private:
    // text_[from, to) without the CR of a CRLF that ends at `to`.
    [[nodiscard]] std::string_view piece(std::size_t from, std::size_t to) const {
        if (to < text_.size() && to > from && text_[to - 1] == '\r') --to;
        return text_.substr(from, to - from);
    }

    std::string_view text_;
    std::size_t from_ = 0;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    // Where the first physical line of a continued line ends (its LF).
    std::size_t firstEnd_ = std::string_view::npos;
};

// Whether a continued line whose first physical piece is `first` can change
// anything, so that it must be joined: outside a block only one that may read
// "BEGIN:VEVENT" can; inside, one whose name the block reads or that opens or
// closes a component. A name the first piece does not finish is joined to be sure.
bool matters(std::string_view first, bool blockOpen) {
    if (!blockOpen) return std::string_view("BEGIN:VEVENT").starts_with(first);
    bool quoted = false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] == '"') {
            quoted = !quoted;
        } else if (first[i] == ':' && !quoted) {
            if (i == 0) return false;  // a line beginning with ":" is ignored
            const auto left = first.substr(0, i);
            return classify(left.substr(0, left.find(';'))).kind != Name::other;
        }
    }
    return true;
}

// About how many blocks the text closes, to size the list once: the lines
// that begin with "END:VEVENT", never more than the text could hold as
// readable blocks of the smallest size, so odd input cannot make it reserve
// far more than it needs.
std::size_t likelyBlocks(std::string_view text) {
    constexpr std::string_view end = "\nEND:VEVENT";
    constexpr std::size_t smallestBlock = 48;  // BEGIN, UID, DTSTART and END lines
    std::size_t count = text.starts_with(end.substr(1)) ? 1 : 0;
    for (auto at = text.find(end); at != std::string_view::npos; at = text.find(end, at + end.size())) ++count;
    return std::min(count, text.size() / smallestBlock + 1);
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

const date::time_zone* utcZone() {
    static const date::time_zone* const zone = FeedClock::findZone("UTC");
    return zone;
}

// Moves wall times of any zone into the feed zone. A feed writes its times in
// a few zones, thousands of times each: one shifter per zone remembers the
// offsets it last met, so most moves cost a subtraction.
class ToFeedZone {
public:
    explicit ToFeedZone(const date::time_zone& feedZone) : feedZone_(feedZone) {}

    [[nodiscard]] const date::time_zone& zone() const { return feedZone_; }

    WallTime move(const WallTime& wall, const date::time_zone& from) {
        if (&from == &feedZone_) return wall;
        if (&from != lastFrom_) {
            last_ = &shifters_.try_emplace(&from, from, feedZone_).first->second;
            lastFrom_ = &from;
        }
        return last_->move(wall);
    }

private:
    const date::time_zone& feedZone_;
    std::unordered_map<const date::time_zone*, ZoneShifter> shifters_;
    const date::time_zone* lastFrom_ = nullptr;
    ZoneShifter* last_ = nullptr;
};

// The value as a wall time of the feed zone: a UTC value, or one written in
// another zone (`written`), is moved there; dates and floating times stay.
std::pair<std::optional<WallTime>, bool> wallTimeOf(const DateValue& value, const date::time_zone* written,
                                                    ToFeedZone& toFeed) {
    switch (value.form) {
        case Form::none: return {std::nullopt, false};
        case Form::date: return {value.wall, true};
        case Form::utc:
            if (const auto* utc = utcZone()) return {toFeed.move(value.wall, *utc), false};
            return {WallTime::inZone(value.wall.utcDate(), toFeed.zone()), false};
        case Form::local: return {written ? toFeed.move(value.wall, *written) : value.wall, false};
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

// The zone a date-time value was written in: UTC for the "Z" form, the zone
// of a known TZID; null for dates, floating times and unknown zones.
const date::time_zone* writtenZone(const DateValue& value, std::string_view parameters, ZoneFinder& zones) {
    if (value.form == Form::utc) return utcZone();
    if (value.form == Form::local) return zones.find(parameters);
    return nullptr;
}

std::pair<std::optional<WallTime>, bool> readValue(const DateValue& value, std::string_view parameters,
                                                   ZoneFinder& zones, ToFeedZone& toFeed) {
    return wallTimeOf(value, writtenZone(value, parameters, zones), toFeed);
}

std::optional<WallTime> readValue(const std::optional<IcsParser::Property>& property, ZoneFinder& zones,
                                  ToFeedZone& toFeed) {
    if (!property) return std::nullopt;
    return readValue(readForm(property->value), property->parameters, zones, toFeed).first;
}

std::vector<WallTime> readList(const std::vector<IcsParser::Property>& lines, ZoneFinder& zones,
                               ToFeedZone& toFeed) {
    std::vector<WallTime> dates;
    for (const auto& line : lines) {
        forEachPiece(line.value, [&](std::string_view piece) {
            if (const auto date = readValue(readForm(piece), line.parameters, zones, toFeed).first) {
                dates.push_back(*date);
            }
        });
    }
    return dates;
}

RawEvent buildEvent(const Block& block, ZoneFinder& zones, ToFeedZone& toFeed, const EventModel& model) {
    const auto& p = block.properties;
    RawEvent raw;
    CalEvent& event = raw.event;
    // Every date-time moves into the feed zone; a series also keeps its start
    // as written, to repeat in its own zone.
    const auto* written = writtenZone(block.start, p[dtStartSlot]->parameters, zones);
    const auto [start, isDate] = wallTimeOf(block.start, written, toFeed);
    std::optional<WallTime> end = readValue(p[dtEndSlot], zones, toFeed);
    if (start && !isDate) {
        raw.startZone = written;
        if (raw.startZone) raw.writtenStart = block.start.wall;
    }
    // DTEND wins; without it a readable DURATION gives the end.
    if (start && !p[dtEndSlot] && p[durationSlot]) {
        raw.duration = EventDuration::parse(p[durationSlot]->value);
        if (raw.duration && raw.writtenStart) {
            end = toFeed.move(raw.duration->endFrom(*raw.writtenStart, raw.startZone), *raw.startZone);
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
    raw.exDates = readList(block.exDates, zones, toFeed);
    raw.rDates = readList(block.rDates, zones, toFeed);
    raw.recurrenceId = readValue(p[recurrenceIdSlot], zones, toFeed);
    return raw;
}

}  // namespace

IcsParser::Blocks IcsParser::readBlocks(std::string_view text) {
    // Read once: a UTC value is turned into this zone unless the feed names one.
    const date::time_zone& zoneAtStart = FeedClock::zone();
    LineReader lines(text);
    TextArena arena;

    Blocks result;
    FeedCheck& check = result.check;
    std::vector<Block> closed;
    closed.reserve(likelyBlocks(text));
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

    while (lines.next()) {
        if (lines.continued() && !matters(lines.first(), isOpen)) continue;
        const auto line = lines.whole(arena);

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
    check.terminated = unfoldedEndsWith(text, "END:VCALENDAR");

    // The feed zone is settled before any UTC value is turned into it.
    result.feedZone = feedZone;
    result.zone = feedZone ? feedZone : &zoneAtStart;
    const auto model = FeedModel::current();
    result.events.reserve(closed.size());
    ToFeedZone toFeed(*result.zone);
    for (const auto& block : closed) result.events.push_back(buildEvent(block, zones, toFeed, *model));
    return result;
}

IcsParser::Result IcsParser::parse(std::string_view text, const WallTime& today, bool applyModel,
                                   std::size_t eventLimit) {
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
        auto expansion = Recurrence::expandWithin(std::move(blocks.events), today, *blocks.zone, eventLimit);
        result.events = std::move(expansion.events);
        result.pastEventLimit = expansion.pastLimit;
    } else if (blocks.events.size() > eventLimit) {
        result.pastEventLimit = true;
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
    ToFeedZone toFeed(feedZone);
    return readValue(readForm(*value), parameters.value_or(std::string_view{}), zones, toFeed);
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
    ToFeedZone toFeed(feedZone);
    return readList(lines, zones, toFeed);
}

std::string IcsParser::unescape(std::optional<std::string_view> text) {
    if (!text || text->empty()) return {};
    const auto source = *text;
    std::string out;
    out.reserve(source.size());
    std::size_t from = 0;
    // Copy the runs between backslashes whole; only the escapes are looked at.
    while (from < source.size()) {
        const void* found = std::memchr(source.data() + from, '\\', source.size() - from);
        const std::size_t slash =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - source.data()) : source.size();
        out.append(source.data() + from, slash - from);
        if (slash + 1 >= source.size()) {
            // No backslash left, or one at the very end, which stays.
            if (slash < source.size()) out.push_back('\\');
            break;
        }
        switch (source[slash + 1]) {
            case 'n':
            case 'N': out.push_back('\n'); from = slash + 2; break;
            case ',': out.push_back(','); from = slash + 2; break;
            case ';': out.push_back(';'); from = slash + 2; break;
            case '\\': out.push_back('\\'); from = slash + 2; break;
            // Any other character is kept with its backslash and read normally.
            default: out.push_back('\\'); from = slash + 1; break;
        }
    }
    return out;
}

const std::unordered_map<std::string, std::string>& IcsParser::windowsZones() {
    static const auto& zones = *new std::unordered_map<std::string, std::string>{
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
