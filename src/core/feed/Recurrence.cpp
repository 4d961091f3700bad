#include "core/feed/Recurrence.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/LargePages.hpp"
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

// Built field by field, in its place at the end of the list, rather than as a
// copy of the source, so the source's uid is never copied only to be
// overwritten and the instance is never moved. The texts are shared with the
// source, so every instance of a series holds one copy of them.
void addInstance(std::vector<CalEvent>& out, const CalEvent& source, const SharedText& seriesUid,
                 const WallTime& key, bool allDay, const std::optional<WallTime>& start,
                 const std::optional<WallTime>& end) {
    CalEvent& event = out.emplace_back();
    event.uid = EventUid::instance(seriesUid, key, allDay);
    event.summary = source.summary;
    event.location = source.location;
    event.description = source.description;
    event.start = start;
    event.end = end;
    event.allDay = source.allDay;
    event.seriesUid = seriesUid;
    event.noReminder = source.noReminder;
}

void addInstance(std::vector<CalEvent>& out, const CalEvent& source, const SharedText& seriesUid,
                 const WallTime& key, bool allDay) {
    addInstance(out, source, seriesUid, key, allDay, source.start, source.end);
}

}  // namespace

const Rule& datesOnlyRule() {
    static const auto& rule = *new Rule([] {
        Rule r;
        r.freq = "NONE";
        r.count = 1;
        return r;
    }());
    return rule;
}

std::pair<WallTime, WallTime> window(const WallTime& today) {
    const WallTime day = today.startOfDay();
    return {day.addingSeconds(-lookBackSeconds), day.addingMonths(monthsAhead)};
}

std::string instanceUid(std::string_view seriesUid, const WallTime& start, bool allDay) {
    std::string uid;
    EventUid::appendInstance(uid, seriesUid, start, allDay);
    return uid;
}

bool matchesExDate(const WallTime& start, bool allDay, const WallTime& exDate) {
    return minuteKey(start, allDay) == minuteKey(exDate, allDay);
}

std::vector<CalEvent> expand(const std::vector<RawEvent>& events, const WallTime& today) {
    return expand(events, today, FeedClock::zone());
}

namespace {

// Thrown inside an expansion as soon as it passes its limit; caught by
// `expandWithin`, so no more of the feed is planned or built.
struct PastLimit {};

// The instances an expansion has planned, against its limit.
struct Ceiling {
    std::size_t limit = SIZE_MAX;
    std::size_t counted = 0;

    [[nodiscard]] std::size_t room() const { return limit - std::min(limit, counted); }
    void count(std::size_t instances) {
        counted += instances;
        if (counted > limit) throw PastLimit{};
    }
};

// One shifter per pair of zones for a whole expansion: the stretches of
// offset one series met are there for the next series between the same zones.
class Shifters {
public:
    ZoneShifter& between(const date::time_zone& from, const date::time_zone& to) {
        for (auto& entry : entries_) {
            if (entry.from == &from && entry.to == &to) return entry.shifter;
        }
        return entries_.emplace_back(Entry{&from, &to, ZoneShifter(from, to)}).shifter;
    }

private:
    struct Entry {
        const date::time_zone* from;
        const date::time_zone* to;
        ZoneShifter shifter;
    };
    // A deque never moves what it holds, so handed-out shifters stay valid.
    std::deque<Entry> entries_;
};

// The starts of every series of the feed, one series after another, in
// chunks of a fixed size: the list never moves what it holds as it grows,
// never stands at twice what it holds, and the build gives back each chunk
// it has passed while the result fills. A series is gathered apart first,
// where its EXDATEs are taken out and it is sorted, then appended whole.
class StartList {
public:
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    const WallTime& operator[](std::size_t index) const noexcept {
        return chunks_[index / chunkSize][index % chunkSize];
    }

    /// The empty list the next series' starts are gathered in.
    std::vector<WallTime>& openSeries() noexcept {
        series_.clear();
        return series_;
    }
    /// Appends the gathered series to the list.
    void closeSeries() {
        for (auto from = series_.cbegin(); from != series_.cend();) {
            if (size_ % chunkSize == 0) chunks_.emplace_back().reserve(chunkSize);
            auto& chunk = chunks_.back();
            const auto count = std::min(chunkSize - chunk.size(), static_cast<std::size_t>(series_.cend() - from));
            chunk.insert(chunk.end(), from, from + static_cast<std::ptrdiff_t>(count));
            from += static_cast<std::ptrdiff_t>(count);
            size_ += count;
        }
    }
    /// Frees every chunk that holds only starts before `index`.
    void releaseBefore(std::size_t index) noexcept {
        for (auto whole = index / chunkSize; released_ < whole && released_ < chunks_.size(); ++released_) {
            // Freed memory stays with the allocator: its pages go back first.
            auto& chunk = chunks_[released_];
            LargePages::discard(chunk.data(), chunk.size() * sizeof(WallTime));
            std::vector<WallTime>().swap(chunk);
        }
    }

private:
    static constexpr std::size_t chunkSize = (std::size_t{256} << 10) / sizeof(WallTime);
    std::vector<std::vector<WallTime>> chunks_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
    std::vector<WallTime> series_;
};

// What one series will produce, worked out before any event is built: its
// starts stand in one list shared by every series of the feed, so the
// caller sizes the result once and builds each instance in its final place.
struct SeriesPlan {
    const RawEvent* master = nullptr;
    /// Without a start the series stands as its master block alone.
    bool asIs = false;
    /// The feed zone, and the zone the series repeats in when that differs
    /// (null when it repeats in the feed zone's wall time).
    const date::time_zone* feedZone = nullptr;
    const date::time_zone* own = nullptr;
    /// The zone DURATION's elapsed part is counted in (null: wall time).
    const date::time_zone* durationZone = nullptr;
    /// The master's length in the wall time the series repeats in, when it
    /// has a DTEND rather than a DURATION.
    std::optional<std::int64_t> length;
    std::unordered_map<WallTime, const RawEvent*> overrideByKey;
    std::vector<WallTime> overrideKeys;
    /// The series' starts in the shared list: sorted, without repeats,
    /// EXDATEs taken out.
    std::size_t startsFrom = 0;
    std::size_t startsTo = 0;

    [[nodiscard]] std::size_t mostInstances() const {
        return asIs ? 1 : startsTo - startsFrom + overrideKeys.size();
    }
};

SeriesPlan planSeries(const RawEvent& master, const Rule& rule, const WallTime& windowStart,
                      const WallTime& windowEnd, const std::vector<const RawEvent*>& overrides,
                      const date::time_zone& zone, StartList& starts, Shifters& shifters,
                      Ceiling* ceiling = nullptr) {
    SeriesPlan plan;
    plan.master = &master;
    const CalEvent& event = master.event;
    plan.startsFrom = plan.startsTo = starts.size();
    if (!event.start) {
        plan.asIs = true;
        return plan;
    }
    const bool allDay = event.allDay;
    plan.feedZone = &zone;
    plan.own = ownZoneOf(master, zone);
    const date::time_zone* own = plan.own;
    // An instance lasts as long as the master in the wall time the series
    // repeats in; DURATION is counted from each instance's own start.
    if (event.end && !master.duration) {
        plan.length = own ? ZoneShift::move(*event.end, zone, *own).secondsSince(*master.writtenStart)
                          : event.end->secondsSince(*event.start);
    }
    plan.durationZone = own ? own : (master.startZone == &zone ? &zone : nullptr);

    // Overrides keyed by the instance they replace (by date for all-day
    // series); a later block for the same instance replaces an earlier one.
    for (const RawEvent* raw : overrides) {
        const WallTime key = allDay ? dateOnly(*raw->recurrenceId) : *raw->recurrenceId;
        const auto [slot, inserted] = plan.overrideByKey.insert_or_assign(key, raw);
        if (inserted) plan.overrideKeys.push_back(key);
    }

    // Starts outside the window matter only when an override names them, so
    // generation reports nothing earlier than the earliest of those: a series
    // begun centuries ago keeps no list of its past.
    WallTime from = windowStart;
    for (const auto& key : plan.overrideKeys) from = std::min(from, key);
    // Past this many starts in the window the series passes the limit even
    // if every EXDATE takes one away: stop before the list grows further.
    const std::size_t room = ceiling ? ceiling->room() : SIZE_MAX;
    const std::size_t mostKept = room > SIZE_MAX - master.exDates.size() ? SIZE_MAX : room + master.exDates.size();
    std::size_t keptInWindow = 0;
    std::vector<WallTime>& mine = starts.openSeries();
    const auto keep = [&](const WallTime& start) {
        // Most series override nothing: skip hashing the start for an empty map.
        const bool inside = inWindow(start, windowStart, windowEnd);
        if (inside || (!plan.overrideByKey.empty() && plan.overrideByKey.contains(start))) {
            if (inside && ++keptInWindow > mostKept) throw PastLimit{};
            mine.push_back(start);
        }
    };
    if (own) {
        // Step in the series' own zone, then read each instance in the feed
        // zone, so the instance keeps its place in its own zone across
        // daylight-saving changes. Two days either side cover any two zones.
        ZoneShifter& toFeed = shifters.between(*own, zone);
        forEachOccurrence(rule, *master.writtenStart, windowEnd.addingDays(2), from.addingDays(-2),
                          [&](const WallTime& wall) { keep(toFeed.move(wall)); });
    } else {
        forEachOccurrence(rule, *event.start, windowEnd, from, keep);
    }
    for (const auto& rDate : master.rDates) mine.push_back(allDay ? dateOnly(rDate) : rDate);

    auto last = mine.end();
    if (!master.exDates.empty()) {
        std::unordered_set<MinuteKey, MinuteKeyHash> removed;
        for (const auto& exDate : master.exDates) removed.insert(minuteKey(exDate, allDay));
        last = std::remove_if(mine.begin(), last,
                              [&](const WallTime& start) { return removed.contains(minuteKey(start, allDay)); });
    }
    std::sort(mine.begin(), last);
    mine.erase(std::unique(mine.begin(), last), mine.end());
    if (ceiling) {
        ceiling->count(static_cast<std::size_t>(std::count_if(
            mine.begin(), mine.end(), [&](const WallTime& start) { return inWindow(start, windowStart, windowEnd); })));
    }
    starts.closeSeries();
    plan.startsTo = starts.size();
    return plan;
}

// Appends the series' instances in the window, then its overrides whose
// instance the rule did not produce.
void buildSeries(const SeriesPlan& plan, const StartList& starts, const WallTime& windowStart,
                 const WallTime& windowEnd, Shifters& shifters, std::vector<CalEvent>& out) {
    const CalEvent& event = plan.master->event;
    if (plan.asIs) {
        out.push_back(event);
        return;
    }
    const bool allDay = event.allDay;
    const SharedText seriesUid(event.uid);
    const RawEvent& master = *plan.master;
    const date::time_zone* own = plan.own;
    ZoneShifter* toOwn = nullptr;
    ZoneShifter* toFeed = nullptr;
    if (own) {
        toOwn = &shifters.between(*plan.feedZone, *own);
        toFeed = &shifters.between(*own, *plan.feedZone);
    }
    const auto endOf = [&](const WallTime& start) -> std::optional<WallTime> {
        if (!master.duration && !plan.length) return std::nullopt;
        const WallTime begin = own ? toOwn->move(start) : start;
        const WallTime end = master.duration ? master.duration->endFrom(begin, plan.durationZone)
                                             : begin.addingSeconds(*plan.length);
        return own ? toFeed->move(end) : end;
    };
    std::unordered_set<WallTime> used;
    const auto emitOverride = [&](const WallTime& key, const RawEvent& raw) {
        if (!raw.event.start || !inWindow(*raw.event.start, windowStart, windowEnd)) return;
        addInstance(out, raw.event, seriesUid, key, raw.event.allDay);
    };
    for (std::size_t i = plan.startsFrom; i < plan.startsTo; ++i) {
        const WallTime& start = starts[i];
        if (!plan.overrideByKey.empty()) {
            if (const auto found = plan.overrideByKey.find(start); found != plan.overrideByKey.end()) {
                used.insert(start);
                emitOverride(start, *found->second);
                continue;
            }
        }
        if (!inWindow(start, windowStart, windowEnd)) continue;
        addInstance(out, event, seriesUid, start, allDay, start, endOf(start));
    }
    for (const auto& key : plan.overrideKeys) {
        if (!used.contains(key)) emitOverride(key, *plan.overrideByKey.at(key));
    }
}

}  // namespace

namespace {

// Every form of expand: with `takeSingles` the events that stand as they are
// move into the result instead of being copied; past `limit` events in the
// window it stops and reports that instead.
Expansion expandEvents(std::vector<RawEvent>& events, bool takeSingles, const WallTime& today,
                       const date::time_zone& zone, std::size_t limit) try {
    const auto [windowStart, windowEnd] = window(today);
    Ceiling ceiling{limit};

    // Keyed by views of the blocks' own uid texts, which outlive the
    // expansion (a block moved into the result keeps its text alive there).
    std::unordered_map<std::string_view, std::vector<const RawEvent*>> overridesByUid;
    std::vector<std::string_view> overrideUids;
    for (const auto& raw : events) {
        if (!raw.recurrenceId) continue;
        const std::string_view uid = raw.event.uid;
        auto& list = overridesByUid[uid];
        if (list.empty()) overrideUids.push_back(uid);
        list.push_back(&raw);
    }

    // Every series is planned before any event is built, so the result is
    // sized once and each instance is built where it stays: no run of
    // instances is moved, and no list regrows as a large feed goes by.
    // In feed order: a block standing as it is, or a planned series.
    struct Item {
        CalEvent* single = nullptr;
        std::size_t plan = 0;
    };
    std::vector<Item> items;
    items.reserve(events.size());
    std::vector<SeriesPlan> plans;
    StartList starts;
    Shifters shifters;
    std::unordered_set<std::string_view> seriesUids;
    int unreadable = 0;
    static const auto& noOverrides = *new std::vector<const RawEvent*>;
    std::size_t total = 0;
    const auto addPlan = [&](SeriesPlan plan) {
        total += plan.mostInstances();
        items.push_back({nullptr, plans.size()});
        plans.push_back(std::move(plan));
    };
    for (auto& raw : events) {
        if (raw.recurrenceId) continue;
        if (!isRepeating(raw)) {
            ceiling.count(1);
            items.push_back({&raw.event, 0});
            ++total;
            continue;
        }
        seriesUids.insert(raw.event.uid);
        const auto found = overridesByUid.find(std::string_view(raw.event.uid));
        const auto& overrides = found == overridesByUid.end() ? noOverrides : found->second;
        if (!raw.rrule || raw.rrule->empty()) {
            addPlan(planSeries(raw, datesOnlyRule(), windowStart, windowEnd, overrides, zone, starts, shifters, &ceiling));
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
            ceiling.count(1);
            items.push_back({&raw.event, 0});
            ++total;
            continue;
        }
        addPlan(planSeries(raw, *rule, windowStart, windowEnd, overrides, zone, starts, shifters, &ceiling));
    }
    if (unreadable > loggedRuleLimit) {
        CoreLog::log("  ...and " + std::to_string(unreadable - loggedRuleLimit) +
                     " more repeating events whose rules could not be read.");
    }
    for (const auto& uid : overrideUids) {
        if (!seriesUids.contains(uid)) {
            total += overridesByUid[uid].size();
            ceiling.count(overridesByUid[uid].size());
        }
    }

    std::vector<CalEvent> result;
    result.reserve(total);
    for (const auto& item : items) {
        if (item.single && takeSingles) {
            result.push_back(std::move(*item.single));
        } else if (item.single) {
            result.push_back(*item.single);
        } else {
            const auto& plan = plans[item.plan];
            buildSeries(plan, starts, windowStart, windowEnd, shifters, result);
            // The start list is read once, front to back: what the build has
            // passed goes back, so a large feed's finished result never
            // stands beside the whole list.
            starts.releaseBefore(plan.startsTo);
        }
    }
    for (const auto& uid : overrideUids) {
        if (seriesUids.contains(uid)) continue;
        const SharedText seriesUid(uid);
        for (const RawEvent* raw : overridesByUid[uid]) {
            if (!raw->event.start || !inWindow(*raw->event.start, windowStart, windowEnd)) continue;
            addInstance(result, raw->event, seriesUid, *raw->recurrenceId, raw->event.allDay);
        }
    }
    // Planning counts each series' starts in the window; an override moved
    // into the window can still add one.
    if (result.size() > limit) return Expansion{{}, true};
    return Expansion{std::move(result), false};
} catch (const PastLimit&) {
    return Expansion{{}, true};
}

}  // namespace

std::vector<CalEvent> expand(const std::vector<RawEvent>& events, const WallTime& today,
                             const date::time_zone& zone) {
    // Read only: nothing is taken out of the events without takeSingles.
    return expandEvents(const_cast<std::vector<RawEvent>&>(events), false, today, zone, SIZE_MAX).events;
}

std::vector<CalEvent> expand(std::vector<RawEvent>&& events, const WallTime& today, const date::time_zone& zone) {
    return expandEvents(events, true, today, zone, SIZE_MAX).events;
}

Expansion expandWithin(const std::vector<RawEvent>& events, const WallTime& today, const date::time_zone& zone,
                       std::size_t limit) {
    return expandEvents(const_cast<std::vector<RawEvent>&>(events), false, today, zone, limit);
}

Expansion expandWithin(std::vector<RawEvent>&& events, const WallTime& today, const date::time_zone& zone,
                       std::size_t limit) {
    return expandEvents(events, true, today, zone, limit);
}

std::vector<CalEvent> expandSeries(const RawEvent& master, const Rule& rule, const WallTime& windowStart,
                                   const WallTime& windowEnd, const std::vector<const RawEvent*>& overrides,
                                   const date::time_zone& zone) {
    StartList starts;
    Shifters shifters;
    const auto plan = planSeries(master, rule, windowStart, windowEnd, overrides, zone, starts, shifters);
    std::vector<CalEvent> result;
    result.reserve(plan.mostInstances());
    buildSeries(plan, starts, windowStart, windowEnd, shifters, result);
    return result;
}

}  // namespace zorvimate::Recurrence
