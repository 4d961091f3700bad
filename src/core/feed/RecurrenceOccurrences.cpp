#include "core/feed/RecurrenceOccurrences.hpp"

#include <algorithm>

#include "core/base/CivilCalendar.hpp"

namespace zorvimate::Recurrence {

namespace {

// Dates are worked on as day numbers (days since 1970-01-01) with the start's
// time of day beside them: the same results as stepping wall times on the
// fixed UTC calendar, without a round trip through instants for each
// candidate. Wide integers keep every product of a hostile INTERVAL exact, so
// an overflow can never wrap into a plausible date.
using Wide = civil::Wide;

constexpr Wide kSecondsPerDay = 86'400;
// Periods may begin this far past the end before generation stops.
constexpr Wide kSlackDays = 31;
constexpr Wide kYearlySlackDays = 366;
// Years beyond this are never reached by a real series; keeping every value
// inside it keeps day numbers and their products far from any limit.
constexpr Wide kYearBound = 1'000'000'000;
// The Gregorian calendar repeats itself every 400 years: the same dates fall
// on the same weekdays, and every month has the same length, again.
constexpr Wide kCycleDays = 146'097;
constexpr Wide kCycleWeeks = kCycleDays / 7;
constexpr Wide kCycleMonths = 4'800;
constexpr Wide kCycleYears = 400;

using civil::civilFromDays;
using civil::daysFromCivil;
using civil::floorDiv;
using civil::floorMod;
using Civil = civil::Date;

constexpr int weekdayOf(Wide days) { return static_cast<int>(floorMod(days + 4, 7)); }  // 1970-01-01: Thursday

constexpr Wide daysInMonth(Wide year, Wide month) {
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    if (month == 2) {
        const bool leap = (floorMod(year, 4) == 0 && floorMod(year, 100) != 0) || floorMod(year, 400) == 0;
        return leap ? 29 : 28;
    }
    return 31;
}

// The ordering key of a wall time: seconds on the UTC line. Months outside
// 1-12 carry into the year as the fixed calendar does.
Wide keyOf(const WallTime& t) {
    const Wide monthIndex = Wide{t.year} * 12 + (Wide{t.month} - 1);
    const Wide year = floorDiv(monthIndex, 12);
    const Wide month = monthIndex - year * 12 + 1;
    const Wide days = daysFromCivil(year, month, 1) + (Wide{t.day} - 1);
    return days * kSecondsPerDay + Wide{t.hour} * 3600 + Wide{t.minute} * 60 + Wide{t.second};
}

bool contains(const std::vector<int>& values, Wide value) {
    return std::find(values.begin(), values.end(), static_cast<int>(value)) != values.end();
}

enum class Freq { daily, weekly, monthly, yearly };

// Walks one rule from one start. Candidates are day numbers; every candidate
// carries the start's time of day.
class Walker {
public:
    Walker(const Rule& rule, const WallTime& start) : rule_(rule), start_(start) {
        freq_ = rule.freq == "DAILY"    ? Freq::daily
                : rule.freq == "WEEKLY" ? Freq::weekly
                : rule.freq == "MONTHLY" ? Freq::monthly
                                         : Freq::yearly;
        startKey_ = keyOf(start);
        startDay_ = floorDiv(startKey_, kSecondsPerDay);
        timeOfDay_ = startKey_ - startDay_ * kSecondsPerDay;
        const Civil civil = civilFromDays(startDay_);
        startYear_ = civil.year;
        startMonth_ = civil.month;
        startDayOfMonth_ = civil.day;
        startWeekday_ = weekdayOf(startDay_);
        for (const auto& entry : rule.byDay) {
            if (std::find(weekdays_.begin(), weekdays_.end(), entry.day) == weekdays_.end()) {
                weekdays_.push_back(entry.day);
            }
        }
        if (weekdays_.empty()) weekdays_.push_back(startWeekday_);
    }

    [[nodiscard]] bool usable() const { return startYear_ > -kYearBound && startYear_ < kYearBound; }
    [[nodiscard]] Wide startKey() const { return startKey_; }
    [[nodiscard]] Wide keyOfDay(Wide day) const { return day * kSecondsPerDay + timeOfDay_; }
    [[nodiscard]] Wide slackSeconds() const {
        return (freq_ == Freq::yearly ? kYearlySlackDays : kSlackDays) * kSecondsPerDay;
    }

    [[nodiscard]] bool isDaily() const { return freq_ == Freq::daily; }
    // A daily rule's one candidate in a period.
    [[nodiscard]] Wide dayOfPeriod(Wide period) const { return startDay_ + Wide{rule_.interval} * period; }

    // The number of periods after which the rule's periods repeat exactly:
    // period j + cyclePeriods() has the candidates of period j moved by
    // cycleDays() days, a whole number of 400-year cycles (or of weeks, when
    // only weekdays matter).
    [[nodiscard]] Wide cyclePeriods() const {
        const Wide units = cycleUnits();
        return units / gcd(Wide{rule_.interval} % units, units);
    }
    [[nodiscard]] Wide cycleDays() const {
        const Wide steps = Wide{rule_.interval} * cyclePeriods();
        switch (freq_) {
        case Freq::daily: return steps;
        case Freq::weekly: return steps * 7;
        case Freq::monthly: return steps / kCycleMonths * kCycleDays;
        case Freq::yearly: return steps / kCycleYears * kCycleDays;
        }
        return 0;
    }

    WallTime wallTimeOf(Wide day) const {
        const Civil civil = civilFromDays(day);
        return {static_cast<std::int64_t>(civil.year), static_cast<std::int64_t>(civil.month),
                static_cast<std::int64_t>(civil.day),  start_.hour,
                start_.minute,                         start_.second};
    }

    // The key of period j's anchor, or absent when it lies beyond any year a
    // series can reach (it is then beyond every end as well).
    [[nodiscard]] std::optional<Wide> anchorKey(Wide period) const {
        const Wide steps = Wide{rule_.interval} * period;
        switch (freq_) {
        case Freq::daily:
        case Freq::weekly: {
            const Wide day = startDay_ + steps * (freq_ == Freq::weekly ? 7 : 1);
            if (day > kYearBound * 366) return std::nullopt;
            return keyOfDay(day);
        }
        case Freq::monthly:
        case Freq::yearly: {
            const Wide monthIndex = startMonthIndex() + steps * (freq_ == Freq::yearly ? 12 : 1);
            const Wide year = floorDiv(monthIndex, 12);
            if (year >= kYearBound) return std::nullopt;
            const Wide month = monthIndex - year * 12 + 1;
            const Wide day = std::min(startDayOfMonth_, daysInMonth(year, month));
            return keyOfDay(daysFromCivil(year, month, day));
        }
        }
        return std::nullopt;
    }

    // Period j's candidates; call only after `anchorKey(j)` answered.
    void candidates(Wide period, std::vector<Wide>& out) const {
        out.clear();
        const Wide steps = Wide{rule_.interval} * period;
        switch (freq_) {
        case Freq::daily: {
            const Wide day = dayOfPeriod(period);
            if (dayMatches(day)) out.push_back(day);
            return;
        }
        case Freq::weekly: {
            const Wide weekStart = startDay_ - (startWeekday_ - rule_.weekStart + 7) % 7;
            const Wide periodStart = weekStart + steps * 7;
            for (int weekday : weekdays_) {
                const Wide day = periodStart + (weekday - rule_.weekStart + 7) % 7;
                if (!rule_.byMonth.empty() && !contains(rule_.byMonth, civilFromDays(day).month)) continue;
                out.push_back(day);
            }
            return;
        }
        case Freq::monthly: {
            const Wide monthIndex = startMonthIndex() + steps;
            const Wide year = floorDiv(monthIndex, 12);
            const Wide month = monthIndex - year * 12 + 1;
            if (!rule_.byMonth.empty() && !contains(rule_.byMonth, month)) return;
            monthCandidates(year, month, out);
            return;
        }
        case Freq::yearly: {
            const Wide year = startYear_ + steps;
            if (rule_.byMonth.empty()) {
                monthCandidates(year, startMonth_, out);
            } else {
                for (int month : rule_.byMonth) monthCandidates(year, month, out);
            }
            return;
        }
        }
    }

    // The first period whose candidates may reach `fromKey`: every candidate
    // of an earlier period lies before it. Candidates of one period lie within
    // a year of its anchor.
    [[nodiscard]] Wide firstPeriodReaching(Wide fromKey) const {
        const Wide fromDay = floorDiv(fromKey, kSecondsPerDay) - 400;
        Wide periods = 0;
        switch (freq_) {
        case Freq::daily: periods = floorDiv(fromDay - startDay_, rule_.interval); break;
        case Freq::weekly: periods = floorDiv(fromDay - startDay_, Wide{rule_.interval} * 7); break;
        case Freq::monthly:
        case Freq::yearly: {
            const Civil from = civilFromDays(fromDay);
            const Wide months = from.year * 12 + (from.month - 1) - startMonthIndex();
            periods = floorDiv(months, Wide{rule_.interval} * (freq_ == Freq::yearly ? 12 : 1));
            break;
        }
        }
        return std::max<Wide>(periods, 0);
    }

    // True when some period after the first could produce no start, so that the
    // empty-period stop can end the series. Rules that fill every period (a
    // plain daily or weekly rule, a month day every month has) never stop that
    // way, and skipping their early periods changes nothing.
    [[nodiscard]] bool mayStall() const {
        switch (freq_) {
        case Freq::daily: return !rule_.byMonth.empty() || !rule_.byMonthDay.empty() || !rule_.byDay.empty();
        case Freq::weekly: return !rule_.byMonth.empty();
        case Freq::monthly: return !rule_.byMonth.empty() || !everyMonthHasOne();
        case Freq::yearly: return !everyMonthHasOne();
        }
        return true;
    }

    // How many starts every period after the first adds, when that number is
    // the same for all of them; lets a rule with COUNT skip the periods before
    // the window by counting instead of walking them.
    [[nodiscard]] std::optional<Wide> startsPerPeriod() const {
        switch (freq_) {
        case Freq::daily:
            if (mayStall()) return std::nullopt;
            return 1;
        case Freq::weekly:
            if (mayStall()) return std::nullopt;
            return static_cast<Wide>(weekdays_.size());
        case Freq::monthly:
            if (!rule_.byMonth.empty()) return std::nullopt;
            return startsPerMonth();
        case Freq::yearly: {
            const auto perMonth = startsPerMonth();
            if (!perMonth) return std::nullopt;
            return *perMonth * static_cast<Wide>(rule_.byMonth.empty() ? 1 : rule_.byMonth.size());
        }
        }
        return std::nullopt;
    }

    // Whether a day passes the BYMONTH, BYMONTHDAY and BYDAY filters of a
    // daily rule. A daily walk asks about days a few apart, one after the
    // other, for hundreds of thousands of periods: the date is carried
    // forward from the day asked before instead of being worked out anew.
    [[nodiscard]] bool dayMatches(Wide day) const {
        if (rule_.byMonth.empty() && rule_.byMonthDay.empty() && rule_.byDay.empty()) return true;
        moveCursorTo(day);
        if (!rule_.byMonth.empty() && !contains(rule_.byMonth, cursor_.month)) return false;
        if (!rule_.byMonthDay.empty()) {
            const std::int64_t d = cursor_.dayOfMonth;
            const std::int64_t n = cursor_.monthDays;
            const bool listed = std::any_of(rule_.byMonthDay.begin(), rule_.byMonthDay.end(),
                                            [&](int v) { return (v > 0 && v == d) || (v < 0 && v + n + 1 == d); });
            if (!listed) return false;
        }
        if (!rule_.byDay.empty()) {
            const bool listed = std::any_of(rule_.byDay.begin(), rule_.byDay.end(),
                                            [&](const DayEntry& entry) { return entry.day == cursor_.weekday; });
            if (!listed) return false;
        }
        return true;
    }

    // How many periods after a day the filters refuse surely hold no start
    // either: the rest of a month BYMONTH leaves out, the days before the
    // next BYMONTHDAY value, or those before the next BYDAY weekday. Call
    // right after dayMatches refused the day.
    [[nodiscard]] Wide emptyDaysAfter(Wide day) const {
        moveCursorTo(day);
        std::int64_t rest = 0;
        if (!rule_.byMonth.empty() && !contains(rule_.byMonth, cursor_.month)) {
            rest = cursor_.monthDays - cursor_.dayOfMonth;
        } else if (!rule_.byMonthDay.empty()) {
            std::int64_t next = cursor_.monthDays + 1;
            for (int v : rule_.byMonthDay) {
                const std::int64_t listed = v > 0 ? v : v + cursor_.monthDays + 1;
                if (listed > cursor_.dayOfMonth && listed < next) next = listed;
            }
            rest = next - cursor_.dayOfMonth - 1;
        } else if (!rule_.byDay.empty()) {
            int ahead = 7;
            for (const auto& entry : rule_.byDay) {
                const int distance = (entry.day - cursor_.weekday + 7) % 7;
                if (distance > 0 && distance < ahead) ahead = distance;
            }
            rest = ahead - 1;
        }
        return rest / rule_.interval;
    }

    void moveCursorTo(Wide day) const {
        const Wide ahead = day - Wide{cursor_.day};
        if (cursor_.valid && ahead >= 0 && ahead <= 62) {
            const auto step = static_cast<int>(ahead);
            cursor_.day = static_cast<std::int64_t>(day);
            cursor_.weekday = (cursor_.weekday + step) % 7;
            cursor_.dayOfMonth += step;
            while (cursor_.dayOfMonth > cursor_.monthDays) {
                cursor_.dayOfMonth -= cursor_.monthDays;
                if (++cursor_.month > 12) {
                    cursor_.month = 1;
                    ++cursor_.year;
                }
                cursor_.monthDays = static_cast<std::int64_t>(daysInMonth(cursor_.year, cursor_.month));
            }
            return;
        }
        const Civil civil = civilFromDays(day);
        cursor_ = {true,
                   static_cast<std::int64_t>(day),
                   static_cast<std::int64_t>(civil.year),
                   static_cast<std::int64_t>(civil.month),
                   static_cast<std::int64_t>(civil.day),
                   static_cast<std::int64_t>(daysInMonth(civil.year, civil.month)),
                   weekdayOf(day)};
    }

private:
    // Every month has the same number of distinct candidates only when all
    // values count from the same end and stay within 28 days (or 4 weeks):
    // 28 and -1 meet in February, 4MO and -1MO in a month of four Mondays.
    [[nodiscard]] std::optional<Wide> startsPerMonth() const {
        const auto sameEnd = [](auto begin, auto end, auto value) {
            return std::all_of(begin, end, [&](const auto& v) { return value(v) >= 1 && value(v) <= 28; }) ||
                   std::all_of(begin, end, [&](const auto& v) { return value(v) <= -1 && value(v) >= -28; });
        };
        if (!rule_.byMonthDay.empty()) {
            if (!sameEnd(rule_.byMonthDay.begin(), rule_.byMonthDay.end(), [](int v) { return v; })) {
                return std::nullopt;
            }
            return static_cast<Wide>(rule_.byMonthDay.size());
        }
        if (!rule_.byDay.empty()) {
            // Ordinals count in weeks here: within 1..4 (or -4..-1) every month has one.
            if (!sameEnd(rule_.byDay.begin(), rule_.byDay.end(), [](const DayEntry& e) { return e.ordinal * 7; })) {
                return std::nullopt;
            }
            return static_cast<Wide>(rule_.byDay.size());
        }
        if (startDayOfMonth_ > 28) return std::nullopt;
        return 1;
    }

    [[nodiscard]] Wide startMonthIndex() const { return startYear_ * 12 + (startMonth_ - 1); }

    // One 400-year cycle in the units a period steps by; a week for a daily
    // rule that filters by weekday alone.
    [[nodiscard]] Wide cycleUnits() const {
        switch (freq_) {
        case Freq::daily: return rule_.byMonth.empty() && rule_.byMonthDay.empty() ? 7 : kCycleDays;
        case Freq::weekly: return kCycleWeeks;
        case Freq::monthly: return kCycleMonths;
        case Freq::yearly: return kCycleYears;
        }
        return 1;
    }

    static Wide gcd(Wide a, Wide b) {
        while (b != 0) {
            const Wide rest = a % b;
            a = b;
            b = rest;
        }
        return a;
    }

    [[nodiscard]] bool everyMonthHasOne() const {
        if (!rule_.byMonthDay.empty()) {
            return std::any_of(rule_.byMonthDay.begin(), rule_.byMonthDay.end(),
                               [](int v) { return v >= -28 && v <= 28; });
        }
        if (!rule_.byDay.empty()) {
            return std::any_of(rule_.byDay.begin(), rule_.byDay.end(),
                               [](const DayEntry& e) { return e.ordinal >= -4 && e.ordinal <= 4; });
        }
        return startDayOfMonth_ <= 28;
    }

    // A month's candidates: its month days when BYMONTHDAY is given (BYDAY is
    // then ignored), else its BYDAY weekdays, else the start's day of the
    // month when the month has it (never clamped).
    void monthCandidates(Wide year, Wide month, std::vector<Wide>& out) const {
        const Wide days = daysInMonth(year, month);
        const Wide first = daysFromCivil(year, month, 1);
        if (!rule_.byMonthDay.empty()) {
            for (int value : rule_.byMonthDay) {
                const Wide day = value < 0 ? value + days + 1 : value;
                if (day >= 1 && day <= days) out.push_back(first + day - 1);
            }
            return;
        }
        if (!rule_.byDay.empty()) {
            const int firstWeekday = weekdayOf(first);
            for (const auto& entry : rule_.byDay) {
                const Wide offset = (entry.day - firstWeekday + 7) % 7;
                const Wide matching = (days - 1 - offset) / 7 + 1;
                if (entry.ordinal == 0) {
                    for (Wide k = 0; k < matching; ++k) out.push_back(first + offset + 7 * k);
                } else if (entry.ordinal > 0) {
                    if (entry.ordinal <= matching) out.push_back(first + offset + 7 * (entry.ordinal - 1));
                } else if (-entry.ordinal <= matching) {
                    out.push_back(first + offset + 7 * (matching + entry.ordinal));
                }
            }
            return;
        }
        if (startDayOfMonth_ <= days) out.push_back(first + startDayOfMonth_ - 1);
    }

    const Rule& rule_;
    WallTime start_;
    Freq freq_;
    Wide startKey_ = 0;
    Wide startDay_ = 0;
    Wide timeOfDay_ = 0;
    Wide startYear_ = 0;
    Wide startMonth_ = 1;
    Wide startDayOfMonth_ = 1;
    int startWeekday_ = 0;
    std::vector<int> weekdays_;
    // The date of the day a daily filter last looked at.
    struct DayCursor {
        bool valid = false;
        std::int64_t day = 0;  // a usable rule's days stay far inside 64 bits
        std::int64_t year = 0;
        std::int64_t month = 1;
        std::int64_t dayOfMonth = 1;
        std::int64_t monthDays = 31;
        int weekday = 0;
    };
    mutable DayCursor cursor_;
};

std::vector<WallTime> candidatesOf(const Rule& rule, const WallTime& start, std::int64_t period) {
    Walker walker(rule, start);
    std::vector<WallTime> result;
    if (!walker.usable() || period < 0 || !walker.anchorKey(period)) return result;
    std::vector<Wide> days;
    walker.candidates(period, days);
    for (Wide day : days) result.push_back(walker.wallTimeOf(day));
    return result;
}

Rule withFreq(const Rule& rule, const char* freq) {
    Rule copy = rule;
    copy.freq = freq;
    return copy;
}

// The generation itself. `fromKey` absent walks every period from the first;
// present, starts before it are not reported, and periods that lie wholly
// before it and before the end are skipped where that provably changes
// nothing: what is reported is always what the full walk reports.
void generate(const Rule& rule, const WallTime& start, const WallTime& limit, std::optional<Wide> fromKey,
              const std::function<void(const WallTime&)>& visit) {
    Walker walker(rule, start);
    const Wide startKey = walker.startKey();
    if (!fromKey || startKey >= *fromKey) visit(start);
    if (rule.freq == "NONE" || !walker.usable()) return;
    if (rule.count && *rule.count <= 1) return;

    const Wide endKey = keyOf(effectiveEnd(rule, limit));
    const Wide stopKey = endKey + walker.slackSeconds();
    // Periods before this one neither hold a start to report nor reach the end.
    const bool skips = fromKey.has_value();
    const Wide quietBefore = skips ? walker.firstPeriodReaching(std::min(*fromKey, endKey)) : 0;
    std::int64_t produced = 1;
    Wide lastKey = startKey;
    Wide period = 0;
    // A rule that fills every period and has no COUNT is not changed by its
    // early periods at all.
    if (skips && !rule.count && !walker.mayStall()) period = std::max<Wide>(quietBefore, 0);

    // Any other rule is walked from its first period, for the empty-period
    // stop and COUNT depend on all of them. After one 400-year cycle (and the
    // 400 periods before it) the walk has seen every gap the rule will ever
    // have: when it has not stopped by then, it never stops for want of
    // starts, each further cycle adds what the last one added, and whole
    // cycles can be jumped with nothing but counting.
    const Wide cycle = walker.cyclePeriods();
    const Wide cycleMark = emptyPeriodLimit;
    std::int64_t producedAtMark = 0;
    bool walkedEveryPeriod = period == 0;

    std::vector<Wide> days;
    int emptyPeriods = 0;
    for (;; ++period) {
        // When each period adds the same number of starts, the periods before
        // the window can be counted without being walked. Stop counting short
        // of COUNT so the walk still ends on the exact start.
        if (period == 1 && skips && rule.count) {
            const Wide skip = quietBefore - 1;
            const auto perPeriod = walker.startsPerPeriod();
            if (skip > 0 && perPeriod && *perPeriod > 0) {
                const Wide room = (Wide{*rule.count} - produced - 1) / *perPeriod;
                const Wide counted = std::min(skip, room);
                produced += static_cast<std::int64_t>(counted * *perPeriod);
                period += counted;
                walkedEveryPeriod = walkedEveryPeriod && counted == 0;
            }
        }
        // Every candidate of a period whose anchor lies past the end plus the
        // slack is past the end too, so stopping before listing them loses
        // nothing and keeps huge INTERVALs from reaching absurd years.
        const auto anchor = walker.anchorKey(period);
        if (!anchor || *anchor > stopKey) return;
        bool added = false;
        // Takes one candidate; true when generation ends with it.
        const auto take = [&](Wide day) {
            const Wide key = walker.keyOfDay(day);
            // Periods never overlap and come in order, so "not after the last
            // start" covers both the start itself and a day listed twice.
            if (key <= lastKey) return false;
            if (key > endKey) return true;
            lastKey = key;
            added = true;
            // Only what is reported needs its date worked out.
            if (!fromKey || key >= *fromKey) visit(walker.wallTimeOf(day));
            ++produced;
            return rule.count && produced >= *rule.count;
        };
        if (walker.isDaily()) {
            // One candidate, the anchor's day: no list to build or sort, for
            // the hundreds of thousands of days a cycle holds.
            const Wide day = walker.dayOfPeriod(period);
            if (walker.dayMatches(day)) {
                if (take(day)) return;
            } else {
                // The periods up to the next day the filters can pass are
                // empty too: count them without visiting each, stopping at
                // the periods the cycle bookkeeping below must see.
                Wide more = walker.emptyDaysAfter(day);
                for (const Wide mark : {Wide{cycleMark}, cycleMark + cycle}) {
                    if (period <= mark) more = std::min(more, mark - period);
                }
                more = std::min<Wide>(more, emptyPeriodLimit + 1);
                period += more;
                emptyPeriods += static_cast<int>(more);
            }
        } else {
            walker.candidates(period, days);
            std::sort(days.begin(), days.end());
            for (Wide day : days) {
                if (take(day)) return;
            }
        }
        emptyPeriods = added ? 0 : emptyPeriods + 1;
        if (emptyPeriods > emptyPeriodLimit) return;

        if (!skips || !walkedEveryPeriod) continue;
        if (period <= cycleMark) producedAtMark = produced;
        if (period != cycleMark + cycle) continue;
        // Periods cycleMark+1 .. period are one whole cycle; a cycle without a
        // start would have stopped the walk inside it.
        walkedEveryPeriod = false;
        const std::int64_t perCycle = produced - producedAtMark;
        if (perCycle <= 0) continue;
        Wide cycles = (quietBefore - 1 - period) / cycle;
        if (rule.count) cycles = std::min<Wide>(cycles, (Wide{*rule.count} - produced - 1) / perCycle);
        if (cycles <= 0) continue;
        period += cycles * cycle;
        produced += static_cast<std::int64_t>(cycles * perCycle);
        lastKey += cycles * walker.cycleDays() * kSecondsPerDay;
    }
}

}  // namespace

std::vector<WallTime> occurrences(const Rule& rule, const WallTime& start, const WallTime& limit) {
    std::vector<WallTime> result;
    generate(rule, start, limit, std::nullopt, [&](const WallTime& value) { result.push_back(value); });
    return result;
}

void forEachOccurrence(const Rule& rule, const WallTime& start, const WallTime& limit, const WallTime& from,
                       const std::function<void(const WallTime&)>& visit) {
    generate(rule, start, limit, keyOf(from), visit);
}

std::vector<WallTime> dailyCandidates(const Rule& rule, const WallTime& start, std::int64_t period) {
    return candidatesOf(withFreq(rule, "DAILY"), start, period);
}

std::vector<WallTime> weeklyCandidates(const Rule& rule, const WallTime& start, std::int64_t period) {
    return candidatesOf(withFreq(rule, "WEEKLY"), start, period);
}

std::vector<WallTime> monthlyCandidates(const Rule& rule, const WallTime& start, std::int64_t period) {
    return candidatesOf(withFreq(rule, "MONTHLY"), start, period);
}

std::vector<WallTime> yearlyCandidates(const Rule& rule, const WallTime& start, std::int64_t period) {
    return candidatesOf(withFreq(rule, "YEARLY"), start, period);
}

std::vector<WallTime> nthWeekdays(const WallTime& monthStart, std::int64_t days, int ordinal, int weekday) {
    std::vector<WallTime> all;
    for (std::int64_t day = 1; day <= days; ++day) {
        WallTime candidate = monthStart;
        candidate.day = day;
        if (candidate.weekday() == weekday) all.push_back(candidate);
    }
    if (ordinal == 0) return all;
    const auto size = static_cast<std::int64_t>(all.size());
    const std::int64_t index = ordinal > 0 ? ordinal - 1 : size + ordinal;
    if (index < 0 || index >= size) return {};
    return {all[static_cast<std::size_t>(index)]};
}

bool matchesMonthDay(const Rule& rule, std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t days = WallTime::daysInMonth(year, month);
    return std::any_of(rule.byMonthDay.begin(), rule.byMonthDay.end(),
                       [&](int v) { return (v > 0 && v == day) || (v < 0 && v + days + 1 == day); });
}

WallTime effectiveEnd(const Rule& rule, const WallTime& limit) {
    if (rule.until && *rule.until < limit) return *rule.until;
    return limit;
}

}  // namespace zorvimate::Recurrence
