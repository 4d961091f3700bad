#include "core/tracking/EventArchive.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <unordered_map>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Rx.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/feed/IcsParser.hpp"

namespace zorvimate {

namespace {

constexpr std::size_t firstLineClusters = 73;
constexpr std::size_t continuationClusters = 72;
constexpr std::int64_t defaultTimedLength = 3600;

// Cuts long content lines into physical lines by user-perceived characters,
// so a fold never lands inside a UTF-8 sequence or a grapheme cluster
// (an emoji with its modifiers, a letter with its accents).
class LineFolder {
public:
    LineFolder() {
        UErrorCode status = U_ZERO_ERROR;
        clusters_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) clusters_.reset();
    }

    // Appends the line with its CR LF, folded when longer than 73 characters.
    void append(std::string& out, std::string_view line) {
        const std::vector<std::size_t> cuts = cutPoints(line);
        std::size_t from = 0;
        bool first = true;
        for (const std::size_t cut : cuts) {
            if (!first) out += ' ';
            out.append(line.substr(from, cut - from));
            out += "\r\n";
            from = cut;
            first = false;
        }
    }

private:
    // Byte offsets where each physical line ends; the last is the line's end.
    std::vector<std::size_t> cutPoints(std::string_view line) {
        const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; });
        std::vector<std::size_t> cuts;
        if (ascii || !clusters_) {
            // Each ASCII byte is one character here: the lines hold no CR LF pair.
            if (!ascii) return {line.size()};
            std::size_t at = std::min(line.size(), firstLineClusters);
            cuts.push_back(at);
            while (at < line.size()) {
                at = std::min(line.size(), at + continuationClusters);
                cuts.push_back(at);
            }
            return cuts;
        }
        // A line of at most 73 code points has at most 73 clusters: no need to ask ICU.
        const auto codePoints = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        if (static_cast<std::size_t>(codePoints) <= firstLineClusters) return {line.size()};
        UErrorCode status = U_ZERO_ERROR;
        UText* text = utext_openUTF8(nullptr, line.data(), static_cast<int64_t>(line.size()), &status);
        if (U_FAILURE(status)) return {line.size()};
        clusters_->setText(text, status);
        std::size_t count = 0;
        std::size_t limit = firstLineClusters;
        for (int32_t at = clusters_->next(); U_SUCCESS(status) && at != icu::BreakIterator::DONE;
             at = clusters_->next()) {
            if (++count == limit && static_cast<std::size_t>(at) < line.size()) {
                cuts.push_back(static_cast<std::size_t>(at));
                count = 0;
                limit = continuationClusters;
            }
        }
        utext_close(text);
        cuts.push_back(line.size());
        return cuts;
    }

    std::unique_ptr<icu::BreakIterator> clusters_;
};

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string escaped(std::string_view value) {
    std::string text(value);
    text = replacedAll(std::move(text), "\\", "\\\\");
    text = replacedAll(std::move(text), ";", "\\;");
    text = replacedAll(std::move(text), ",", "\\,");
    text = replacedAll(std::move(text), "\r", "");
    text = replacedAll(std::move(text), "\n", "\\n");
    return text;
}

std::string utcStampText(Instant stamp) {
    const auto seconds = std::floor(stamp.time_since_epoch().count());
    return WallTime::fromUtc(Instant(std::chrono::duration<double>(seconds))).description() + "Z";
}

void appendBlock(std::string& out, LineFolder& folder, const CalEvent& record, const std::string& stampLine,
                 const WallTime& now) {
    out += "BEGIN:VEVENT\r\n";
    folder.append(out, "UID:" + EventArchive::archivedUid(record.uid));
    folder.append(out, stampLine);
    const bool dateForm = record.allDay && (!record.start || record.start->isMidnight());
    if (dateForm) {
        const WallTime first = record.start ? record.start->startOfDay() : now.startOfDay();
        const WallTime last =
            record.end && record.end->startOfDay() > first ? record.end->startOfDay() : first.addingDays(1);
        folder.append(out, "DTSTART;VALUE=DATE:" + first.dateText());
        folder.append(out, "DTEND;VALUE=DATE:" + last.dateText());
    } else {
        const WallTime start = record.start ? *record.start : now;
        const WallTime end = record.end ? *record.end : start.addingSeconds(defaultTimedLength);
        folder.append(out, "DTSTART:" + start.description());
        folder.append(out, "DTEND:" + end.description());
    }
    if (!record.summary.empty()) folder.append(out, "SUMMARY:" + escaped(record.summary));
    if (!record.description.empty()) folder.append(out, "DESCRIPTION:" + escaped(record.description));
    if (!record.location.empty()) folder.append(out, "LOCATION:" + escaped(record.location));
    out += "END:VEVENT\r\n";
}

// Only the fields the archive writes; the uid as it will read back.
CalEvent archivable(const CalEvent& event) {
    CalEvent kept(EventArchive::archivedUid(event.uid), event.summary, event.location, event.description,
                  event.start, event.end, event.allDay, std::nullopt);
    return kept;
}

// The archive's own shape, as far as a rewrite depends on it: one calendar of
// plain event records. Lines are unfolded; component names compare without
// regard to case and blanks around them.
struct Shape {
    // Why a rewrite would lose something; empty when the file is wholly in
    // the archive's shape (or empty).
    std::string problem;
    int records = 0;
};

// A content line's name and value, lower-cased, with blanks trimmed.
std::pair<std::string, std::string> nameAndValue(std::string_view line) {
    line = trimmedBlanks(line);
    const auto colon = line.find(':');
    std::string_view name = line.substr(0, std::min(colon, line.find(';')));
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    return {asciiLowered(trimmedBlanks(name)), asciiLowered(trimmedBlanks(value))};
}

Shape archiveShape(std::string_view text) {
    Shape shape;
    enum class Depth { outside, calendar, record, done } depth = Depth::outside;
    std::string line;
    const auto judge = [&](std::string_view logical) -> std::string {
        if (trimmedBlanks(logical).empty()) return {};
        const auto [name, value] = nameAndValue(logical);
        switch (depth) {
            case Depth::outside:
                if (name == "begin" && value == "vcalendar") {
                    depth = Depth::calendar;
                    return {};
                }
                return "holds text that is not a calendar";
            case Depth::calendar:
                if (name == "begin" && value == "vevent") {
                    depth = Depth::record;
                    ++shape.records;
                    return {};
                }
                if (name == "end" && value == "vcalendar") {
                    depth = Depth::done;
                    return {};
                }
                if (name == "begin" || name == "end") return "holds a \"" + value + "\" component the archive never writes";
                return {};
            case Depth::record:
                if (name == "end" && value == "vevent") {
                    depth = Depth::calendar;
                    return {};
                }
                if (name == "begin" || name == "end") return "holds a \"" + value + "\" component the archive never writes";
                // Rewriting a repeating record would keep only the occurrences
                // the parser expands, and drop the rule.
                if (name == "rrule" || name == "rdate") return "holds a repeating record";
                return {};
            case Depth::done:
                return "holds text after its calendar";
        }
        return {};
    };
    std::size_t from = 0;
    while (from < text.size() && shape.problem.empty()) {
        auto end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view physical = text.substr(from, end - from);
        if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
        from = end + 1;
        if (!physical.empty() && (physical.front() == ' ' || physical.front() == '\t') && !line.empty()) {
            line.append(physical.substr(1));
            continue;
        }
        shape.problem = judge(line);
        line.assign(physical);
    }
    if (shape.problem.empty()) shape.problem = judge(line);
    if (shape.problem.empty() && (depth == Depth::calendar || depth == Depth::record)) {
        shape.problem = "ends inside a record or its calendar";
    }
    return shape;
}

// A file saved by an editor that marks UTF-8 starts with a byte-order mark;
// it says nothing about the records.
std::string_view withoutByteOrderMark(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (text.starts_with(mark)) text.remove_prefix(mark.size());
    return text;
}

void logUnreadable(const std::string& why) {
    CoreLog::log("Archive merge SKIPPED: archive.ics exists but " + why +
                 ", so nothing was written. The archive needs a human look before it will grow again; syncing is "
                 "unaffected.");
}

}  // namespace

std::string EventArchive::key(std::string_view uid) {
    // Most uids carry no numbered suffix: skip the regular expression for them.
    if (uid.find("::") == std::string_view::npos) return std::string(uid);
    static const Rx suffix("::\\d+");
    return suffix.replacing(uid, "");
}

std::string EventArchive::archivedUid(std::string_view uid) {
    std::string kept;
    kept.reserve(uid.size());
    for (std::size_t i = 0; i < uid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(uid[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        // U+0080 to U+009F, the second set of control characters.
        if (byte == 0xC2 && i + 1 < uid.size()) {
            const auto next = static_cast<unsigned char>(uid[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        kept.push_back(uid[i]);
    }
    return kept;
}

bool EventArchive::sameContent(const CalEvent& a, const CalEvent& b) {
    return a.start == b.start && a.end == b.end && a.allDay == b.allDay && a.summary == b.summary &&
           a.location == b.location && a.description == b.description;
}

void EventArchive::sortForFile(std::vector<CalEvent>& records) {
    std::sort(records.begin(), records.end(), [](const CalEvent& a, const CalEvent& b) {
        if (a.start && b.start) {
            if (*a.start != *b.start) return *a.start < *b.start;
            return a.uid < b.uid;  // any order would do; this one keeps rewrites stable
        }
        if (a.start || b.start) return a.start.has_value();
        return a.uid < b.uid;
    });
}

std::vector<CalEvent> EventArchive::read(const std::filesystem::path& file, const WallTime& today) {
    const auto bytes = readWholeFile(file, StateFileLimit::archive);
    if (!bytes || !isValidUTF8(*bytes)) return {};
    auto records = IcsParser::parse(withoutByteOrderMark(*bytes), today, false).events;
    sortForFile(records);
    return records;
}

std::string EventArchive::calendarText(const std::vector<CalEvent>& records, std::string_view prodId,
                                       Instant stamp, const WallTime& now) {
    std::string out;
    out.reserve(64 + records.size() * 400);
    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:";
    out += prodId;
    out += "\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n";
    LineFolder folder;
    const std::string stampLine = "DTSTAMP:" + utcStampText(stamp);
    for (const auto& record : records) appendBlock(out, folder, record, stampLine, now);
    out += "END:VCALENDAR\r\n";
    return out;
}

EventArchive::MergeResult EventArchive::merge(const std::filesystem::path& file, const std::vector<CalEvent>& events,
                                              const WallTime& now, std::string_view prodId, Instant stamp) {
    std::unordered_map<std::string, CalEvent> byKey;
    int duplicates = 0, added = 0, corrected = 0;

    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    const bool missing = status.type() == std::filesystem::file_type::not_found;
    if (!missing) {
        // A file we cannot read or decode may hold years of history: rewriting
        // it from what little we could read would destroy it.
        const auto bytes = readWholeFile(file, StateFileLimit::archive);
        if (!bytes) {
            logUnreadable("could not be read");
            return MergeResult{0, 0, false};
        }
        if (!isValidUTF8(*bytes)) {
            logUnreadable("is not UTF-8 text");
            return MergeResult{0, 0, false};
        }
        // Only a file wholly in the archive's shape is rewritten: anything
        // else in it (a to-do, a repeating record, another program's text)
        // would be lost or changed by the rewrite.
        const std::string_view text = withoutByteOrderMark(*bytes);
        const Shape shape = archiveShape(text);
        if (!shape.problem.empty()) {
            logUnreadable(shape.problem);
            return MergeResult{0, 0, false};
        }
        auto parsed = IcsParser::parse(text, now, false);
        // Records are counted by the shape's own reading, so the text inside
        // a summary never counts, and a record the parser passes over does.
        const int held = shape.records;
        const int read = static_cast<int>(parsed.events.size());
        if (read != held) {
            CoreLog::log("Archive merge SKIPPED: archive.ics holds " + std::to_string(held) +
                         " record(s) but only " + std::to_string(std::min(read, held)) +
                         " could be read. Rewriting now would permanently drop the unreadable one(s), so nothing "
                         "was written. The archive needs a human look before it will grow again; syncing is "
                         "unaffected.");
            return MergeResult{held, 0, false};
        }
        byKey.reserve(parsed.events.size() + events.size());
        for (auto& record : parsed.events) {
            auto [at, inserted] = byKey.try_emplace(key(record.uid));
            if (!inserted) ++duplicates;
            at->second = std::move(record);
        }
    }

    for (const auto& event : events) {
        if (!event.start && !event.end) continue;
        const WallTime reference = event.end ? *event.end : *event.start;
        if (!(reference.addingSeconds(historyHours * 3600) <= now)) continue;
        CalEvent record = archivable(event);
        std::string recordKey = key(record.uid);
        auto found = byKey.find(recordKey);
        if (found == byKey.end()) {
            byKey.emplace(std::move(recordKey), std::move(record));
            ++added;
        } else if (found->second.uid != record.uid && !sameContent(found->second, record)) {
            found->second = std::move(record);
            ++corrected;
        }
    }

    const int total = static_cast<int>(byKey.size());
    if (added == 0 && corrected == 0 && duplicates == 0) return MergeResult{total, 0, true};
    if (duplicates > 0) {
        CoreLog::log("Archive: " + std::to_string(duplicates) +
                     " duplicate record(s) merged - the feed had reissued the same day under a new id.");
    }
    if (corrected > 0) {
        CoreLog::log("Archive: " + std::to_string(corrected) + " past event(s) corrected from the current feed.");
    }
    std::vector<CalEvent> records;
    records.reserve(byKey.size());
    for (auto& [k, record] : byKey) records.push_back(std::move(record));
    sortForFile(records);
    AtomicFile::writeText(calendarText(records, prodId, stamp, now), file);
    return MergeResult{total, added, true};
}

}  // namespace zorvimate
