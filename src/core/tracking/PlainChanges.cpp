/*
 * Matches the new events with the stored ones by uid and turns the differences into counts and
 * message lines. Equal feed fingerprints end the work early. Otherwise the counts cover every
 * added and removed uid, while the messages pass further filters for recent dates, known series
 * and differing hashes. The bulk threshold then decides between one line per event and one line
 * per group. The lists hold pointers into `events` and `old`, so neither may change while this
 * runs.
 */
#include "core/tracking/PlainChanges.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/feed/FeedModel.hpp"
#include "core/feed/Fingerprints.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {

namespace {

// A date is recent when its day at 00:00:00 is not before the cut-off.
bool isRecent(std::int64_t year, std::int64_t month, std::int64_t day, const WallTime& cutoff) {
    // Building midnight drops the time of day, so with a midnight cut-off an event at any hour of
    // the cut-off day is still recent.
    return WallTime{year, month, day, 0, 0, 0} >= cutoff;
}

// The date a stored sort key names, when it names one.
std::optional<WallTime> sortKeyDate(const std::string& key) {
    // Eight characters of date, two of hour, two of minute: "202403151830" splits into 20240315,
    // 18 and 30. The time is only checked, not returned, and "202403152400" names no date because
    // hour 24 is out of range.
    if (key.size() != 12) return std::nullopt;
    const auto date = WallTime::parseDate(std::string_view(key).substr(0, 8));
    if (!date) return std::nullopt;
    const auto twoDigits = [&](std::size_t at) -> int {
        const char a = key[at], b = key[at + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
        return (a - '0') * 10 + (b - '0');
    };
    const int hour = twoDigits(8), minute = twoDigits(10);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return date;
}

// By start ascending, events without a start last, ties kept in order.
void sortByStart(std::vector<const CalEvent*>& events) {
    // Two events without a start compare as equal, which the sort requires and which keeps their
    // order. Both checks must come before the starts are dereferenced.
    std::stable_sort(events.begin(), events.end(), [](const CalEvent* a, const CalEvent* b) {
        if (!a->start) return false;
        if (!b->start) return true;
        return *a->start < *b->start;
    });
}

std::string groupLine(std::size_t count, const char* verb, const std::string& span) {
    return std::to_string(count) + " event" + (count == 1 ? "" : "s") + " " + verb + " (" + span + ")";
}

}  // namespace

ChangeReport PlainChanges::detect(const std::vector<CalEvent>& events, const std::optional<SyncState>& old,
                                  int bulkThreshold, int days, const WallTime& now, const FeedDigest* digest) {
    ChangeReport report;
    report.newHash = ChangeDetector::feedHash(events, digest);
    // Without a stored state there is nothing to compare, so the first run reports a change but
    // lists no event as added.
    if (!old) {
        report.changed = true;
        report.oldHash = "(none)";
        return report;
    }
    report.oldHash = old->feedHash;
    if (old->feedHash == report.newHash) {
        report.changed = false;
        report.kept = static_cast<int>(events.size());
        return report;
    }
    report.changed = true;

    std::unordered_map<std::string_view, const StoredEvent*> remembered;
    std::unordered_set<std::string_view> rememberedSeries;
    for (const auto& stored : old->events) {
        // If two stored events share a uid, the later one wins this lookup.
        remembered[stored.uid] = &stored;
        if (!stored.series.empty()) rememberedSeries.insert(stored.series);
    }
    std::unordered_set<std::string_view> current;
    for (const auto& event : events) current.insert(event.uid);

    std::vector<const CalEvent*> addedCandidates;
    for (const auto& event : events) {
        if (!remembered.contains(event.uid)) addedCandidates.push_back(&event);
    }
    std::vector<const StoredEvent*> removedCandidates;
    for (const auto& stored : old->events) {
        if (!current.contains(stored.uid)) removedCandidates.push_back(&stored);
    }
    // Counted before the filters below, so these numbers can exceed the messages. `kept` includes
    // changed events: 10 events with 2 unknown uids give 8 kept, whatever their hashes.
    report.added = static_cast<int>(addedCandidates.size());
    report.removed = static_cast<int>(removedCandidates.size());
    report.kept = static_cast<int>(events.size()) - report.added;

    // Widened before multiplying, since 24,856 days in seconds no longer fit a 32-bit int. With 7
    // days and a `now` of 15 March 00:00 the cut-off is 8 March 00:00: the 8th is recent, the 7th
    // is not.
    const auto cutoff = now.addingSeconds(-static_cast<std::int64_t>(days) * 86'400);
    const auto startIsRecent = [&](const CalEvent& event) {
        return !event.start || isRecent(event.start->year, event.start->month, event.start->day, cutoff);
    };

    std::vector<const CalEvent*> added;
    for (const auto* event : addedCandidates) {
        // A new instance of a series already known is routine, not news.
        if (event->seriesUid && rememberedSeries.contains(*event->seriesUid)) continue;
        if (startIsRecent(*event)) added.push_back(event);
    }
    sortByStart(added);

    std::vector<const StoredEvent*> removed;
    for (const auto* stored : removedCandidates) {
        // A stored event whose key names no date is kept in the list, just as `startIsRecent`
        // accepts an event without a start.
        const auto date = sortKeyDate(stored->sortKey);
        if (!date || isRecent(date->year, date->month, date->day, cutoff)) removed.push_back(stored);
    }
    std::stable_sort(removed.begin(), removed.end(),
                     [](const StoredEvent* a, const StoredEvent* b) { return a->sortKey < b->sortKey; });

    std::vector<const CalEvent*> changed;
    for (const auto& event : events) {
        if (startIsRecent(event)) changed.push_back(&event);
    }
    sortByStart(changed);
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    const auto hashOf = [&](const CalEvent* event) {
        // The pointer's distance from the start of `events` is its index, so the digest's hashes
        // must be in the same order as `events`.
        return digest != nullptr ? digest->eventHashes[static_cast<std::size_t>(event - events.data())]
                                 : fingerprints.eventHash(*event);
    };
    // Drops events with an unknown uid, which belong to the added ones, and those whose hash
    // equals the stored one.
    std::erase_if(changed, [&](const CalEvent* event) {
        const auto found = remembered.find(event->uid);
        return found == remembered.end() || hashOf(event) == found->second->hash;
    });

    const auto total = added.size() + changed.size() + removed.size();
    const auto add = [&](std::string line) {
        // Messages and categories grow together, so the same index refers to the same line in
        // both.
        report.messages.push_back(std::move(line));
        report.categories.push_back(ChangeCategory::event);
    };
    // A negative threshold would become a huge unsigned number, so it is raised to 0, which always
    // groups. With a threshold of 10, nine events get a line each and ten are grouped. If the
    // filters left nothing, the report is still `changed` but has no messages.
    if (total < static_cast<std::size_t>(std::max(bulkThreshold, 0))) {
        for (const auto* event : added) add("Added: " + model->code(*event) + " (" + event->startLabel() + ")");
        for (const auto* event : changed) add("Changed: " + model->code(*event) + " (" + event->startLabel() + ")");
        for (const auto* stored : removed) add("Removed: " + stored->code + " (" + stored->startLabel + ")");
        return report;
    }
    const auto year = now.year;
    const auto keysOf = [](const std::vector<const CalEvent*>& list) {
        std::vector<std::string> keys;
        // An event without a start adds an empty key, so the list has one key per event.
        for (const auto* event : list) keys.push_back(event->start ? event->start->sortKey() : std::string());
        return keys;
    };
    if (!added.empty()) add(groupLine(added.size(), "added", ChangeDetector::spanLabel(keysOf(added), year)));
    if (!changed.empty()) {
        add(groupLine(changed.size(), "changed", ChangeDetector::spanLabel(keysOf(changed), year)));
    }
    if (!removed.empty()) {
        std::vector<std::string> keys;
        for (const auto* stored : removed) keys.push_back(stored->sortKey);
        add(groupLine(removed.size(), "removed", ChangeDetector::spanLabel(keys, year)));
    }
    return report;
}

}  // namespace zorvimate
