#include "core/feed/Recurrence.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/feed/ZoneShift.hpp"

namespace zorvimate::Recurrence {

namespace {

bool inWindow(const WallTime& value, const WallTime& windowStart, const WallTime& windowEnd) {
    return !(value < windowStart) && value < windowEnd;
}

WallTime dateOnly(const WallTime& value) { return value.startOfDay(); }

bool isRepeating(const RawEvent& raw) {
    return !raw.recurrenceId && ((raw.rrule && !raw.rrule->empty()) || !raw.rDates.empty());
}

// The zone a series repeats in when that is not the feed zone: the zone its
// start was written in (UTC, or another zone's TZID). All-day series keep
// stepping by date, whatever the start was written as.
const date::time_zone* ownZoneOf(const RawEvent& master, const date::time_zone& feedZone) {
    if (!master.startZone || master.startZone == &feedZone || !master.writtenStart || master.event.allDay) {
        return nullptr;
    }
    return master.startZone;
}

// EXDATEs are matched to the minute (to the day for all-day series): a feed
// that writes 09:00:30 for the 09:00 instance still removes it.
struct MinuteKey {
    std::int64_t year, month, day, hour, minute;
    friend bool operator==(const MinuteKey&, const MinuteKey&) = default;
};

MinuteKey minuteKey(const WallTime& value, bool allDay) {
    if (allDay) return {value.year, value.month, value.day, 0, 0};
    return {value.year, value.month, value.day, value.hour, value.minute};
}

struct MinuteKeyHash {
    std::size_t operator()(const MinuteKey& key) const noexcept {
        return std::hash<WallTime>{}(WallTime{key.year, key.month, key.day, key.hour, key.minute, 0});
    }
};

// Built field by field rather than as a copy of the source, so the source's
// uid and series uid are never copied only to be overwritten.
CalEvent instanceOf(const CalEvent& source, const std::string& seriesUid, const WallTime& key, bool allDay,
                    const std::optional<WallTime>& start, const std::optional<WallTime>& end) {
    CalEvent event;
    event.uid = instanceUid(seriesUid, key, allDay);
    event.summary = source.summary;
    event.location = source.location;
    event.description = source.description;
    event.start = start;
    event.end = end;
    event.allDay = source.allDay;
    event.seriesUid = seriesUid;
    event.noReminder = source.noReminder;
    return event;
}

CalEvent instanceOf(const CalEvent& source, const std::string& seriesUid, const WallTime& key, bool allDay) {
    return instanceOf(source, seriesUid, key, allDay, source.start, source.end);
}

}  // namespace

const Rule& datesOnlyRule() {
    static const Rule rule = [] {
        Rule r;
        r.freq = "NONE";
        r.count = 1;
        return r;
    }();
    return rule;
}

std::pair<WallTime, WallTime> window(const WallTime& today) {
    const WallTime day = today.startOfDay();
    return {day.addingSeconds(-lookBackSeconds), day.addingMonths(monthsAhead)};
}

std::string instanceUid(std::string_view seriesUid, const WallTime& start, bool allDay) {
    std::string uid;
    uid.reserve(seriesUid.size() + 16);
    uid += seriesUid;
    uid += '#';
    uid += allDay ? start.dateText() : start.description();
    return uid;
}

bool matchesExDate(const WallTime& start, bool allDay, const WallTime& exDate) {
    return minuteKey(start, allDay) == minuteKey(exDate, allDay);
}

std::vector<CalEvent> expand(const std::vector<RawEvent>& events, const WallTime& today) {
    return expand(events, today, FeedClock::zone());
}

std::vector<CalEvent> expand(const std::vector<RawEvent>& events, const WallTime& today,
                             const date::time_zone& zone) {
    const auto [windowStart, windowEnd] = window(today);

    std::unordered_map<std::string, std::vector<const RawEvent*>> overridesByUid;
    std::vector<std::string> overrideUids;
    for (const auto& raw : events) {
        if (!raw.recurrenceId) continue;
        auto& list = overridesByUid[raw.event.uid];
        if (list.empty()) overrideUids.push_back(raw.event.uid);
        list.push_back(&raw);
    }

    // Each series' instances stay in their own run, and single events collect
    // in a pending run between series; the runs are joined once at the end
    // into a result reserved to their total, so a large feed never regrows one
    // big vector as it goes.
    std::vector<std::vector<CalEvent>> runs;
    std::vector<CalEvent> pending;
    const auto addRun = [&](std::vector<CalEvent>&& run) {
        if (!pending.empty()) {
            runs.push_back(std::move(pending));
            pending = {};
        }
        if (!run.empty()) runs.push_back(std::move(run));
    };
    std::unordered_set<std::string> seriesUids;
    int unreadable = 0;
    static const std::vector<const RawEvent*> noOverrides;
    for (const auto& raw : events) {
        if (raw.recurrenceId) continue;
        if (!isRepeating(raw)) {
            pending.push_back(raw.event);
            continue;
        }
        seriesUids.insert(raw.event.uid);
        const auto found = overridesByUid.find(raw.event.uid);
        const auto& overrides = found == overridesByUid.end() ? noOverrides : found->second;
        if (!raw.rrule || raw.rrule->empty()) {
            addRun(expandSeries(raw, datesOnlyRule(), windowStart, windowEnd, overrides, zone));
            continue;
        }
        // A series repeating in a zone of its own reads a UTC UNTIL in that
        // zone as well, so both ends of the comparison stand on the same clock.
        const date::time_zone* own = ownZoneOf(raw, zone);
        const auto rule = parseRule(*raw.rrule, own ? *own : zone);
        if (!rule) {
            ++unreadable;
            if (unreadable <= loggedRuleLimit) {
                CoreLog::log("  a repeating event's rule could not be read (" + CoreLog::quoted(*raw.rrule) + ") - '" +
                             CoreLog::quoted(raw.event.summary) + "' is kept as a single event on its first date.");
            }
            pending.push_back(raw.event);
            continue;
        }
        addRun(expandSeries(raw, *rule, windowStart, windowEnd, overrides, zone));
    }

    for (const auto& uid : overrideUids) {
        if (seriesUids.contains(uid)) continue;
        for (const RawEvent* raw : overridesByUid[uid]) {
            if (!raw->event.start || !inWindow(*raw->event.start, windowStart, windowEnd)) continue;
            pending.push_back(instanceOf(raw->event, uid, *raw->recurrenceId, raw->event.allDay));
        }
    }

    if (unreadable > loggedRuleLimit) {
        CoreLog::log("  ...and " + std::to_string(unreadable - loggedRuleLimit) +
                     " more repeating events whose rules could not be read.");
    }
    addRun({});

    std::size_t total = 0;
    for (const auto& run : runs) total += run.size();
    std::vector<CalEvent> result;
    result.reserve(total);
    for (auto& run : runs) {
        std::move(run.begin(), run.end(), std::back_inserter(result));
        // Each run's records go back as soon as they are moved out.
        std::vector<CalEvent>().swap(run);
    }
    return result;
}

std::vector<CalEvent> expandSeries(const RawEvent& master, const Rule& rule, const WallTime& windowStart,
                                   const WallTime& windowEnd, const std::vector<const RawEvent*>& overrides,
                                   const date::time_zone& zone) {
    const CalEvent& event = master.event;
    if (!event.start) return {event};
    const bool allDay = event.allDay;
    const date::time_zone* own = ownZoneOf(master, zone);
    // An instance lasts as long as the master in the wall time the series
    // repeats in; DURATION is counted from each instance's own start.
    std::optional<std::int64_t> length;
    if (event.end && !master.duration) {
        length = own ? ZoneShift::move(*event.end, zone, *own).secondsSince(*master.writtenStart)
                     : event.end->secondsSince(*event.start);
    }
    const date::time_zone* durationZone = own ? own : (master.startZone == &zone ? &zone : nullptr);
    const auto endOf = [&](const WallTime& start) -> std::optional<WallTime> {
        if (!master.duration && !length) return std::nullopt;
        const WallTime begin = own ? ZoneShift::move(start, zone, *own) : start;
        const WallTime end =
            master.duration ? master.duration->endFrom(begin, durationZone) : begin.addingSeconds(*length);
        return own ? ZoneShift::move(end, *own, zone) : end;
    };

    // Overrides keyed by the instance they replace (by date for all-day
    // series); a later block for the same instance replaces an earlier one.
    std::unordered_map<WallTime, const RawEvent*> overrideByKey;
    std::vector<WallTime> overrideKeys;
    for (const RawEvent* raw : overrides) {
        const WallTime key = allDay ? dateOnly(*raw->recurrenceId) : *raw->recurrenceId;
        const auto [slot, inserted] = overrideByKey.insert_or_assign(key, raw);
        if (inserted) overrideKeys.push_back(key);
    }

    // Starts outside the window matter only when an override names them, so
    // generation reports nothing earlier than the earliest of those: a series
    // begun centuries ago keeps no list of its past.
    WallTime from = windowStart;
    for (const auto& key : overrideKeys) from = std::min(from, key);
    std::vector<WallTime> starts;
    const auto keep = [&](const WallTime& start) {
        if (inWindow(start, windowStart, windowEnd) || overrideByKey.contains(start)) starts.push_back(start);
    };
    if (own) {
        // Step in the series' own zone, then read each instance in the feed
        // zone, so the instance keeps its place in its own zone across
        // daylight-saving changes. Two days either side cover any two zones.
        forEachOccurrence(rule, *master.writtenStart, windowEnd.addingDays(2), from.addingDays(-2),
                          [&](const WallTime& wall) { keep(ZoneShift::move(wall, *own, zone)); });
    } else {
        forEachOccurrence(rule, *event.start, windowEnd, from, keep);
    }
    for (const auto& rDate : master.rDates) starts.push_back(allDay ? dateOnly(rDate) : rDate);

    if (!master.exDates.empty()) {
        std::unordered_set<MinuteKey, MinuteKeyHash> removed;
        for (const auto& exDate : master.exDates) removed.insert(minuteKey(exDate, allDay));
        std::erase_if(starts, [&](const WallTime& start) { return removed.contains(minuteKey(start, allDay)); });
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    std::vector<CalEvent> result;
    result.reserve(starts.size() + overrideKeys.size());
    std::unordered_set<WallTime> used;
    const auto emitOverride = [&](const WallTime& key, const RawEvent& raw) {
        if (!raw.event.start || !inWindow(*raw.event.start, windowStart, windowEnd)) return;
        result.push_back(instanceOf(raw.event, event.uid, key, raw.event.allDay));
    };
    for (const auto& start : starts) {
        if (const auto found = overrideByKey.find(start); found != overrideByKey.end()) {
            used.insert(start);
            emitOverride(start, *found->second);
            continue;
        }
        if (!inWindow(start, windowStart, windowEnd)) continue;
        result.push_back(instanceOf(event, event.uid, start, allDay, start, endOf(start)));
    }
    for (const auto& key : overrideKeys) {
        if (!used.contains(key)) emitOverride(key, *overrideByKey.at(key));
    }
    return result;
}

}  // namespace zorvimate::Recurrence
