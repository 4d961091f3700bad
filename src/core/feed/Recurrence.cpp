#include "core/feed/Recurrence.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"

namespace zorvimate::Recurrence {

namespace {

bool inWindow(const WallTime& value, const WallTime& windowStart, const WallTime& windowEnd) {
    return !(value < windowStart) && value < windowEnd;
}

WallTime dateOnly(const WallTime& value) { return value.startOfDay(); }

bool isRepeating(const RawEvent& raw) {
    return !raw.recurrenceId && ((raw.rrule && !raw.rrule->empty()) || !raw.rDates.empty());
}

// A series repeats in UTC when its start was written in UTC. All-day series
// keep stepping by date, whatever the start was written as.
bool repeatsInUtc(const RawEvent& master) { return master.utcStart && !master.event.allDay; }

const date::time_zone* utcZone() {
    static const date::time_zone* const zone = FeedClock::findZone("UTC");
    return zone;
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

// What one series will produce, worked out before any event is built, so
// the caller can size its result once for every series of the feed.
struct SeriesPlan {
    const RawEvent* master = nullptr;
    /// Without a start the series stands as its master block alone.
    bool asIs = false;
    std::optional<std::int64_t> duration;
    std::unordered_map<WallTime, const RawEvent*> overrideByKey;
    std::vector<WallTime> overrideKeys;
    /// Sorted, without repeats, EXDATEs taken out.
    std::vector<WallTime> starts;

    [[nodiscard]] std::size_t mostInstances() const { return asIs ? 1 : starts.size() + overrideKeys.size(); }
};

SeriesPlan planSeries(const RawEvent& master, const Rule& rule, const WallTime& windowStart,
                      const WallTime& windowEnd, const std::vector<const RawEvent*>& overrides,
                      const date::time_zone& zone) {
    SeriesPlan plan;
    plan.master = &master;
    const CalEvent& event = master.event;
    if (!event.start) {
        plan.asIs = true;
        return plan;
    }
    const bool allDay = event.allDay;
    if (event.end) plan.duration = event.end->secondsSince(*event.start);

    // Overrides keyed by the instance they replace (by date for all-day
    // series); a later block for the same instance replaces an earlier one.
    auto& overrideByKey = plan.overrideByKey;
    for (const RawEvent* raw : overrides) {
        const WallTime key = allDay ? dateOnly(*raw->recurrenceId) : *raw->recurrenceId;
        const auto [slot, inserted] = overrideByKey.insert_or_assign(key, raw);
        if (inserted) plan.overrideKeys.push_back(key);
    }

    // Starts outside the window matter only when an override names them, so
    // generation reports nothing earlier than the earliest of those: a series
    // begun centuries ago keeps no list of its past.
    WallTime from = windowStart;
    for (const auto& key : plan.overrideKeys) from = std::min(from, key);
    auto& starts = plan.starts;
    const auto keep = [&](const WallTime& start) {
        if (inWindow(start, windowStart, windowEnd) || (!overrideByKey.empty() && overrideByKey.contains(start))) {
            starts.push_back(start);
        }
    };
    if (repeatsInUtc(master)) {
        // Step in UTC, then read each instance in the feed zone, so the
        // instance keeps its place on the UTC line across daylight-saving
        // changes. Two days either side cover every zone offset.
        forEachOccurrence(rule, *master.utcStart, windowEnd.addingDays(2), from.addingDays(-2),
                          [&](const WallTime& utc) { keep(WallTime::inZone(utc.utcDate(), zone)); });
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
    return plan;
}

// Appends the series' instances in the window, then its overrides whose
// instance the rule does not produce.
void emitSeries(const SeriesPlan& plan, const WallTime& windowStart, const WallTime& windowEnd,
                std::vector<CalEvent>& result) {
    const CalEvent& event = plan.master->event;
    if (plan.asIs) {
        result.push_back(event);
        return;
    }
    const bool allDay = event.allDay;
    const auto& overrideByKey = plan.overrideByKey;
    std::unordered_set<WallTime> used;
    const auto emitOverride = [&](const WallTime& key, const RawEvent& raw) {
        if (!raw.event.start || !inWindow(*raw.event.start, windowStart, windowEnd)) return;
        result.push_back(instanceOf(raw.event, event.uid, key, raw.event.allDay));
    };
    for (const auto& start : plan.starts) {
        if (const auto found = overrideByKey.empty() ? overrideByKey.end() : overrideByKey.find(start);
            found != overrideByKey.end()) {
            used.insert(start);
            emitOverride(start, *found->second);
            continue;
        }
        if (!inWindow(start, windowStart, windowEnd)) continue;
        result.push_back(instanceOf(event, event.uid, start, allDay, start,
                                    plan.duration ? std::optional<WallTime>(start.addingSeconds(*plan.duration))
                                                  : std::nullopt));
    }
    for (const auto& key : plan.overrideKeys) {
        if (!used.contains(key)) emitOverride(key, *overrideByKey.at(key));
    }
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

    // Every block is planned first (a series as its list of starts) and the
    // result is reserved to the total before any event is built, so a large
    // feed never regrows or copies its instances on the way.
    struct Step {
        const CalEvent* single = nullptr;
        std::optional<SeriesPlan> series;
    };
    std::vector<Step> steps;
    steps.reserve(events.size());
    std::size_t total = 0;
    const auto addSingle = [&](const CalEvent& event) {
        steps.push_back({&event, std::nullopt});
        ++total;
    };
    const auto addSeries = [&](SeriesPlan&& plan) {
        total += plan.mostInstances();
        steps.push_back({nullptr, std::move(plan)});
    };
    std::unordered_set<std::string> seriesUids;
    int unreadable = 0;
    static const std::vector<const RawEvent*> noOverrides;
    for (const auto& raw : events) {
        if (raw.recurrenceId) continue;
        if (!isRepeating(raw)) {
            addSingle(raw.event);
            continue;
        }
        seriesUids.insert(raw.event.uid);
        const auto found = overridesByUid.find(raw.event.uid);
        const auto& overrides = found == overridesByUid.end() ? noOverrides : found->second;
        if (!raw.rrule || raw.rrule->empty()) {
            addSeries(planSeries(raw, datesOnlyRule(), windowStart, windowEnd, overrides, zone));
            continue;
        }
        // A series repeating in UTC reads a UTC UNTIL in UTC as well, so both
        // ends of the comparison stand on the same clock.
        const date::time_zone* untilZone = repeatsInUtc(raw) && utcZone() ? utcZone() : &zone;
        const auto rule = parseRule(*raw.rrule, *untilZone);
        if (!rule) {
            ++unreadable;
            if (unreadable <= loggedRuleLimit) {
                CoreLog::log("  a repeating event's rule could not be read (" + *raw.rrule + ") - '" +
                             raw.event.summary + "' is kept as a single event on its first date.");
            }
            addSingle(raw.event);
            continue;
        }
        addSeries(planSeries(raw, *rule, windowStart, windowEnd, overrides, zone));
    }

    std::vector<const RawEvent*> orphans;
    for (const auto& uid : overrideUids) {
        if (seriesUids.contains(uid)) continue;
        for (const RawEvent* raw : overridesByUid[uid]) {
            if (!raw->event.start || !inWindow(*raw->event.start, windowStart, windowEnd)) continue;
            orphans.push_back(raw);
        }
    }

    if (unreadable > loggedRuleLimit) {
        CoreLog::log("  ...and " + std::to_string(unreadable - loggedRuleLimit) +
                     " more repeating events whose rules could not be read.");
    }

    std::vector<CalEvent> result;
    result.reserve(total + orphans.size());
    for (const auto& step : steps) {
        if (step.series) {
            emitSeries(*step.series, windowStart, windowEnd, result);
        } else {
            result.push_back(*step.single);
        }
    }
    for (const RawEvent* raw : orphans) {
        result.push_back(instanceOf(raw->event, raw->event.uid, *raw->recurrenceId, raw->event.allDay));
    }
    return result;
}

std::vector<CalEvent> expandSeries(const RawEvent& master, const Rule& rule, const WallTime& windowStart,
                                   const WallTime& windowEnd, const std::vector<const RawEvent*>& overrides,
                                   const date::time_zone& zone) {
    const SeriesPlan plan = planSeries(master, rule, windowStart, windowEnd, overrides, zone);
    std::vector<CalEvent> result;
    result.reserve(plan.mostInstances());
    emitSeries(plan, windowStart, windowEnd, result);
    return result;
}

}  // namespace zorvimate::Recurrence
