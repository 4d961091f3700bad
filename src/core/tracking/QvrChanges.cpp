/*
 * Compares the current events with the stored state and words the differences as report lines. An
 * equal feed hash or a missing old state returns early; otherwise events are matched by uid,
 * collapsed per series, limited to the day window, and paired so that a replaced trip is not also
 * reported as added and removed. What remains fills sections in report order, and the total over
 * them decides between single lines and summaries. The working lists hold pointers into `events`
 * and `old`, so both must stay unchanged while detect runs.
 */
#include "core/tracking/QvrChanges.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base/CoreLog.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/TripRules.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {

namespace {

using NewList = std::vector<const CalEvent*>;
using OldList = std::vector<const StoredEvent*>;

// Earlier start first; an event without start after every event with one.
bool startsBefore(const CalEvent* a, const CalEvent* b) {
    // Testing `a` first makes two events without start compare false both ways, as the strict weak
    // ordering needed by std::stable_sort demands.
    if (!a->start) return false;
    if (!b->start) return true;
    return *a->start < *b->start;
}

// Events with equal starts, or with none, keep the order they had in the list.
void sortByStart(NewList& list) {
    std::stable_sort(list.begin(), list.end(), startsBefore);
}

// Keys are compared as text, which is time order for the twelve-digit form that keyDate reads. An
// empty key sorts before the others, while startsBefore puts a missing start last.
void sortByKey(OldList& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const StoredEvent* a, const StoredEvent* b) { return a->sortKey < b->sortKey; });
}

// The earliest occurrence: first by start, the first listed on a tie.
const CalEvent* earliest(const NewList& occurrences) {
    const CalEvent* best = nullptr;
    for (const CalEvent* event : occurrences) {
        if (best == nullptr || startsBefore(event, best)) best = event;
    }
    // Null only for an empty list. The callers in detect pass groups that hold at least one event,
    // and the later steps dereference the result unchecked.
    return best;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The date a stored sort key names; absent when the key is not twelve digits
// of a real date and a valid clock time.
std::optional<WallTime> keyDate(const std::string& key) {
    // The key "202406031405" splits into the date 20240603, hour 14 and minute 05; "202406032400"
    // is refused because its hour is above 23.
    if (key.size() != 12) return std::nullopt;
    const auto date = WallTime::parseDate(std::string_view(key).substr(0, 8));
    if (!date) return std::nullopt;
    // The digits must be checked before the arithmetic below, which would turn other characters
    // into meaningless numbers.
    for (std::size_t i = 8; i < 12; ++i) {
        if (!isDigit(key[i])) return std::nullopt;
    }
    const int hour = (key[8] - '0') * 10 + (key[9] - '0');
    const int minute = (key[10] - '0') * 10 + (key[11] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    // The clock time only validates the key; the answer is the date part, ready for comparison
    // with the window's cutoff day.
    return date;
}

std::string plural(std::size_t n) {
    return n == 1 ? "" : "s";
}

// One kind of change: its lines when few, its summary when many.
struct Section {
    // `lines` and `keys` run in parallel, one entry per event. `summary` takes the number of lines
    // and the text of the day span drawn from the keys.
    ChangeCategory category;
    std::vector<std::string> lines;
    std::vector<std::string> keys;
    std::function<std::string(std::size_t, const std::string&)> summary;
};

}  // namespace

ChangeReport QvrChanges::detect(const std::vector<CalEvent>& events, const std::optional<SyncState>& old,
                                int bulkThreshold, int days, const WallTime& dayStart, const WallTime& now,
                                const FeedDigest* digest) {
    ChangeReport report;
    report.newHash = ChangeDetector::feedHash(events, digest);
    // Equal hashes end the comparison here: every event counts as kept, and no messages are built.
    if (old && old->feedHash == report.newHash) {
        report.changed = false;
        report.oldHash = old->feedHash;
        report.kept = static_cast<int>(events.size());
        return report;
    }
    report.changed = true;
    // Without an earlier state there is nothing to compare, so the feed is marked changed but its
    // events are not announced as added.
    if (!old) {
        report.oldHash = "(none)";
        return report;
    }
    report.oldHash = old->feedHash;
    // Taken once, so that the codes, trip tests and hotels below all come from the same model.
    const auto model = FeedModel::current();

    // Step 1: match by uid; a later record of the same uid wins.
    std::unordered_map<std::string, const StoredEvent*> oldByUid;
    for (const auto& stored : old->events) oldByUid[stored.uid] = &stored;
    std::unordered_map<std::string, const CalEvent*> newByUid;
    for (const auto& event : events) newByUid[event.uid] = &event;
    NewList addedRaw;
    // Walking the events rather than the map keeps feed order, and a new uid listed twice is
    // counted twice.
    for (const auto& event : events) {
        if (!oldByUid.contains(event.uid)) addedRaw.push_back(&event);
    }
    OldList removedRaw;
    for (const auto& stored : old->events) {
        if (!newByUid.contains(stored.uid)) removedRaw.push_back(&stored);
    }
    // These counts are taken before series are collapsed and the window is applied, so they can
    // exceed the number of messages. With ten events of which three have an unknown uid, added is
    // 3 and kept is 7.
    report.added = static_cast<int>(addedRaw.size());
    report.removed = static_cast<int>(removedRaw.size());
    report.kept = static_cast<int>(events.size() - addedRaw.size());

    // Step 2: a repeating event is reported once per series, not per occurrence.
    std::unordered_set<std::string> oldSeries;
    for (const auto& stored : old->events) {
        if (!stored.series.empty()) oldSeries.insert(stored.series);
    }
    std::unordered_set<std::string> newSeries;
    std::unordered_map<std::string, NewList> occurrencesBySeries;
    for (const auto& event : events) {
        if (!event.seriesUid) continue;
        newSeries.insert(*event.seriesUid);
        occurrencesBySeries[*event.seriesUid].push_back(&event);
    }
    std::unordered_set<std::string> addedUids;
    for (const CalEvent* event : addedRaw) addedUids.insert(event->uid);
    std::unordered_set<std::string> removedUids;
    for (const StoredEvent* stored : removedRaw) removedUids.insert(stored->uid);

    NewList changedList;
    NewList newSeriesList;
    std::vector<std::string> addedSeriesOrder;
    std::unordered_map<std::string, NewList> addedBySeries;
    for (const CalEvent* event : addedRaw) {
        if (!event->seriesUid) continue;
        auto& group = addedBySeries[*event->seriesUid];
        // The first occurrence of a series records its place, because an unordered_map has no
        // dependable order to iterate in.
        if (group.empty()) addedSeriesOrder.push_back(*event->seriesUid);
        group.push_back(event);
    }
    for (const auto& series : addedSeriesOrder) {
        // When the series id is itself the uid of an added event, the group gets no entry of its
        // own here.
        if (addedUids.contains(series)) continue;
        // The entry shows the earliest of all current occurrences, including those that were
        // already known, not just the added ones.
        if (oldSeries.contains(series)) {
            // A known series that gained or changed occurrences.
            changedList.push_back(earliest(occurrencesBySeries[series]));
        } else {
            newSeriesList.push_back(earliest(addedBySeries[series]));
        }
    }

    OldList vanishedList;
    std::vector<std::string> removedSeriesOrder;
    std::unordered_map<std::string, OldList> removedBySeries;
    for (const StoredEvent* stored : removedRaw) {
        if (stored->series.empty()) continue;
        auto& group = removedBySeries[stored->series];
        if (group.empty()) removedSeriesOrder.push_back(stored->series);
        group.push_back(stored);
    }
    for (const auto& series : removedSeriesOrder) {
        if (removedUids.contains(series)) continue;
        if (newSeries.contains(series)) {
            // A series that both lost and gained occurrences may already be listed by the loop
            // over added series; this check keeps it to one entry.
            const bool listed = std::any_of(changedList.begin(), changedList.end(), [&](const CalEvent* event) {
                return event->seriesUid == series;
            });
            if (!listed) changedList.push_back(earliest(occurrencesBySeries[series]));
        } else {
            const auto& group = removedBySeries[series];
            const StoredEvent* first = group.front();
            // The strict comparison keeps the first stored occurrence when sort keys are equal.
            for (const StoredEvent* stored : group) {
                if (stored->sortKey < first->sortKey) first = stored;
            }
            vanishedList.push_back(first);
        }
    }

    NewList addedList;
    // Occurrences of a series are left out here and stand in the list only through newSeriesList.
    // A new series of five occurrences thus adds one entry, although report.added counts five.
    for (const CalEvent* event : addedRaw) {
        if (!event->seriesUid) addedList.push_back(event);
    }
    addedList.insert(addedList.end(), newSeriesList.begin(), newSeriesList.end());
    OldList removedList;
    for (const StoredEvent* stored : removedRaw) {
        if (stored->series.empty()) removedList.push_back(stored);
    }
    removedList.insert(removedList.end(), vanishedList.begin(), vanishedList.end());

    // Step 3: days further back than the window are history, not news.
    const WallTime cutoff = dayStart.addingDays(-days);
    // The cutoff day itself is inside the window. With `dayStart` at midnight on 10 June and
    // `days` 3, an event on 7 June is kept and one on 6 June is dropped. An event without start is
    // kept.
    const auto newInWindow = [&](const CalEvent* event) {
        return !event->start || !(event->start->startOfDay() < cutoff);
    };
    const auto oldInWindow = [&](const StoredEvent* stored) {
        // A stored event whose key gives no date cannot be placed before the cutoff, so it stays
        // in the report.
        const auto date = keyDate(stored->sortKey);
        return !date || !(*date < cutoff);
    };
    const auto isTrip = [&](const CalEvent* event) { return model->isTrip(*event); };

    NewList addedTripsW;
    for (const CalEvent* event : addedList) {
        if (isTrip(event) && newInWindow(event)) addedTripsW.push_back(event);
    }
    // The pairing below takes the first match in list order, so sorting here lets the earliest
    // trips choose first.
    sortByStart(addedTripsW);
    OldList removedTripsW;
    // Removed events are judged by the trip flag saved with them; the current model is not asked
    // again.
    for (const StoredEvent* stored : removedList) {
        if (stored->isTrip && oldInWindow(stored)) removedTripsW.push_back(stored);
    }
    sortByKey(removedTripsW);

    // Step 4: a new trip version replaces its old version: one line, not an add and a remove.
    std::unordered_set<std::string> matchedNew;
    std::unordered_set<std::string> matchedOld;
    NewList versions;
    for (const CalEvent* event : addedTripsW) {
        const std::string code = model->code(*event);
        for (const StoredEvent* stored : removedTripsW) {
            // An old trip is used up by its first match. If two added trips both qualify as
            // versions of one removed trip, the second stays unmatched unless another removed trip
            // fits.
            if (matchedOld.contains(stored->uid)) continue;
            if (!TripRules::isNewVersion(code, stored->code)) continue;
            versions.push_back(event);
            matchedNew.insert(event->uid);
            matchedOld.insert(stored->uid);
            break;
        }
    }

    // Step 5: a release the portal recomputed after the trip ended is no news.
    for (const CalEvent* event : addedTripsW) {
        // This runs after the version pairing, so a pair already reported as a new version is not
        // also tested as a recompute.
        if (matchedNew.contains(event->uid)) continue;
        for (const StoredEvent* stored : removedTripsW) {
            if (matchedOld.contains(stored->uid)) continue;
            if (!TripRules::isReleaseRecompute(stored->uid, event->uid, event->end, now)) continue;
            // Marking both sides without adding to `versions` drops the pair from the added and
            // removed lists below, leaving only the log line.
            matchedNew.insert(event->uid);
            matchedOld.insert(stored->uid);
            CoreLog::log("Release recomputed for " + CoreLog::quoted(model->code(*event)) + " (" + event->startLabel() +
                         ") - not announcing the add/remove pair it produced.");
            break;
        }
    }

    // Step 6: the seven kinds of change, in report order.
    NewList addedTrips;
    for (const CalEvent* event : addedTripsW) {
        if (!matchedNew.contains(event->uid)) addedTrips.push_back(event);
    }
    OldList removedTrips;
    for (const StoredEvent* stored : removedTripsW) {
        if (!matchedOld.contains(stored->uid)) removedTrips.push_back(stored);
    }
    NewList changedTrips;
    for (const CalEvent* event : changedList) {
        if (newInWindow(event)) changedTrips.push_back(event);
    }
    sortByStart(changedTrips);
    NewList addedCodes;
    for (const CalEvent* event : addedList) {
        if (!isTrip(event) && newInWindow(event)) addedCodes.push_back(event);
    }
    sortByStart(addedCodes);
    OldList removedCodes;
    for (const StoredEvent* stored : removedList) {
        if (!stored->isTrip && oldInWindow(stored)) removedCodes.push_back(stored);
    }
    sortByKey(removedCodes);
    NewList hotelChanges;
    for (const auto& event : events) {
        if (!isTrip(&event) || !newInWindow(&event)) continue;
        // Only a trip whose uid is also in the old state can appear here, so a newly added trip is
        // not reported a second time for its hotel.
        const auto stored = oldByUid.find(event.uid);
        if (stored != oldByUid.end() && stored->second->hotel != model->hotel(event)) hotelChanges.push_back(&event);
    }
    sortByStart(hotelChanges);

    const auto newSection = [&](ChangeCategory category, const NewList& list, const std::string& lead,
                                std::function<std::string(std::size_t, const std::string&)> summary) {
        Section section{category, {}, {}, std::move(summary)};
        for (const CalEvent* event : list) {
            section.lines.push_back(lead + model->code(*event) + " (" + event->startLabel() + ")");
            // An event without start gets an empty key, which keeps `keys` the same length as
            // `lines`.
            section.keys.push_back(event->start ? event->start->sortKey() : std::string());
        }
        return section;
    };
    // A removed event is no longer in the feed, so its line uses the code and label remembered in
    // the old state.
    const auto oldSection = [&](ChangeCategory category, const OldList& list, const std::string& lead,
                                std::function<std::string(std::size_t, const std::string&)> summary) {
        Section section{category, {}, {}, std::move(summary)};
        for (const StoredEvent* stored : list) {
            section.lines.push_back(lead + stored->code + " (" + stored->startLabel + ")");
            section.keys.push_back(stored->sortKey);
        }
        return section;
    };
    // The returned function owns its words, as it is called long after the arguments are gone. For
    // "trip" and " added", a count of 2 gives "2 trips added" and a count of 1 "1 trip added",
    // each followed by the span in brackets.
    const auto counted = [](std::string noun, std::string after) {
        return [noun = std::move(noun), after = std::move(after)](std::size_t n, const std::string& span) {
            return std::to_string(n) + " " + noun + plural(n) + after + " (" + span + ")";
        };
    };
    const std::vector<Section> sections = {
        newSection(ChangeCategory::trip, versions, "New trip version: ", counted("new trip version", "")),
        newSection(ChangeCategory::trip, addedTrips, "Added trip: ", counted("trip", " added")),
        oldSection(ChangeCategory::trip, removedTrips, "Removed trip: ", counted("trip", " removed")),
        newSection(ChangeCategory::trip, changedTrips, "Trip changed: ", counted("trip change", "")),
        newSection(ChangeCategory::code, addedCodes, "Added schedule code: ", counted("schedule code", " added")),
        oldSection(ChangeCategory::code, removedCodes, "Removed schedule code: ",
                   counted("schedule code", " removed")),
        newSection(ChangeCategory::hotel, hotelChanges, "Hotel/transportation change: ",
                   counted("hotel or transport change", "")),
    };

    // Step 7: single lines while they are few, else one summary line per kind.
    std::size_t total = 0;
    for (const auto& section : sections) total += section.lines.size();
    // The total covers all kinds together: with a threshold of 5, four lines are listed singly and
    // five are summarised. The signed comparison makes a zero or negative threshold choose
    // summaries, where an unsigned one would turn a negative value into a huge limit.
    const bool single = static_cast<long long>(total) < static_cast<long long>(bulkThreshold);
    const std::int64_t year = now.year;
    // Each message is pushed together with its category, so the two lists in the report match by
    // index.
    for (const auto& section : sections) {
        if (single) {
            for (const auto& line : section.lines) {
                report.messages.push_back(line);
                report.categories.push_back(section.category);
            }
        } else if (!section.lines.empty()) {
            report.messages.push_back(
                section.summary(section.lines.size(), ChangeDetector::spanLabel(section.keys, year)));
            report.categories.push_back(section.category);
        }
    }
    // `changed` stays true even when no message was produced, for example when the only
    // differences lie before the window.
    return report;
}

}  // namespace zorvimate
