#include "core/base/ZoneRules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>

namespace zorvimate {

namespace {

// The date library is built over this folder of the system's zone files.
constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

constexpr std::int64_t kSecondsPerDay = 86'400;
// The date library ends the last listed period at the last year it can
// write; any end past 9999 means "no further transition listed".
const date::sys_seconds kOpenEnd = date::sys_days{date::year{10'000} / 1 / 1};

// One end of the summer-time period, as the closing rule of a zone file
// words it: "Jn" (day 1-365, 29 February never counted), "n" (day 0-365,
// counted) or "Mm.w.d" (weekday d of week w of month m, week 5 the last).
struct DayRule {
    enum class Kind { julianNoLeap, zeroBased, monthWeekDay } kind = Kind::monthWeekDay;
    int number = 0;  // Jn or n
    int month = 0, week = 0, weekday = 0;
    std::int64_t time = 2 * 3600;  // local time of day of the change, may lie outside 0-24 h
};

// A closing rule with summer time. Offsets in seconds east of UTC.
struct SummerRule {
    std::int64_t standardOffset = 0;
    std::int64_t summerOffset = 0;
    DayRule start, end;
};

class RuleReader {
public:
    explicit RuleReader(std::string_view text) : text_(text) {}

    std::optional<SummerRule> read() {
        SummerRule rule;
        if (!name()) return std::nullopt;
        const auto standardWest = clock(24);
        if (!standardWest) return std::nullopt;
        rule.standardOffset = -*standardWest;
        // No summer-time name: a fixed offset, which the listed periods already give.
        if (atEnd() || !name()) return std::nullopt;
        rule.summerOffset = rule.standardOffset + 3600;
        if (!atEnd() && peek() != ',') {
            const auto summerWest = clock(24);
            if (!summerWest) return std::nullopt;
            rule.summerOffset = -*summerWest;
        }
        if (!take(',') || !dayRule(rule.start) || !take(',') || !dayRule(rule.end) || !atEnd()) return std::nullopt;
        return rule;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++pos_;
        return true;
    }

    bool name() {
        if (take('<')) {
            const auto close = text_.find('>', pos_);
            if (close == std::string_view::npos) return false;
            pos_ = close + 1;
            return true;
        }
        const auto begin = pos_;
        while (!atEnd() && std::isalpha(static_cast<unsigned char>(peek())) != 0) ++pos_;
        return pos_ - begin >= 3;
    }

    std::optional<int> number(int maximum) {
        const auto begin = pos_;
        int value = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek())) != 0 && pos_ - begin < 3) {
            value = value * 10 + (peek() - '0');
            ++pos_;
        }
        if (pos_ == begin || value > maximum) return std::nullopt;
        return value;
    }

    // [+-]hh[:mm[:ss]] in seconds; hours up to the given bound.
    std::optional<std::int64_t> clock(int maxHours) {
        int sign = 1;
        if (take('-')) {
            sign = -1;
        } else {
            take('+');
        }
        const auto hours = number(maxHours);
        if (!hours) return std::nullopt;
        std::int64_t seconds = *hours * 3600;
        if (take(':')) {
            const auto minutes = number(59);
            if (!minutes) return std::nullopt;
            seconds += *minutes * 60;
            if (take(':')) {
                const auto secs = number(59);
                if (!secs) return std::nullopt;
                seconds += *secs;
            }
        }
        return sign * seconds;
    }

    bool dayRule(DayRule& rule) {
        if (take('M')) {
            const auto month = number(12);
            if (!month || *month < 1 || !take('.')) return false;
            const auto week = number(5);
            if (!week || *week < 1 || !take('.')) return false;
            const auto weekday = number(6);
            if (!weekday) return false;
            rule.kind = DayRule::Kind::monthWeekDay;
            rule.month = *month;
            rule.week = *week;
            rule.weekday = *weekday;
        } else if (take('J')) {
            const auto day = number(365);
            if (!day || *day < 1) return false;
            rule.kind = DayRule::Kind::julianNoLeap;
            rule.number = *day;
        } else {
            const auto day = number(365);
            if (!day) return false;
            rule.kind = DayRule::Kind::zeroBased;
            rule.number = *day;
        }
        if (take('/')) {
            // Zone files may move the change up to a week either side of the day.
            const auto time = clock(167);
            if (!time) return false;
            rule.time = *time;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Days since the epoch of the rule's day in the given year.
std::int64_t ruleDay(const DayRule& rule, int yearNumber) {
    const date::year year{yearNumber};
    const auto firstOfYear = date::sys_days{year / 1 / 1}.time_since_epoch().count();
    switch (rule.kind) {
        case DayRule::Kind::julianNoLeap:
            return firstOfYear + rule.number - 1 + (year.is_leap() && rule.number >= 60 ? 1 : 0);
        case DayRule::Kind::zeroBased:
            return firstOfYear + rule.number;
        case DayRule::Kind::monthWeekDay: {
            const auto month = date::month{static_cast<unsigned>(rule.month)};
            const date::sys_days first{year / month / 1};
            const date::weekday wanted{static_cast<unsigned>(rule.weekday)};
            date::sys_days day = first + (wanted - date::weekday{first}) + date::weeks{rule.week - 1};
            const date::sys_days last{year / month / date::last};
            if (day > last) day -= date::weeks{1};
            return day.time_since_epoch().count();
        }
    }
    return firstOfYear;
}

struct Changes {
    std::int64_t start;  // summer time begins (UTC seconds)
    std::int64_t end;    // summer time ends
};

Changes changesIn(const SummerRule& rule, int year) {
    // The start is worded in standard local time, the end in summer local time.
    return {ruleDay(rule.start, year) * kSecondsPerDay + rule.start.time - rule.standardOffset,
            ruleDay(rule.end, year) * kSecondsPerDay + rule.end.time - rule.summerOffset};
}

int yearOf(std::int64_t seconds) {
    const date::sys_days day{date::days{seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds - 1) / kSecondsPerDay) - 1}};
    return static_cast<int>(date::year_month_day{day}.year());
}

bool inSummer(const SummerRule& rule, std::int64_t utc) {
    const Changes changes = changesIn(rule, yearOf(utc + rule.standardOffset));
    if (changes.start < changes.end) return changes.start <= utc && utc < changes.end;
    // Southern hemisphere (or a "negative" summer time): the summer spans the new year.
    return !(changes.end <= utc && utc < changes.start);
}

std::int64_t ruleOffset(const SummerRule& rule, std::int64_t utc) {
    return inSummer(rule, utc) ? rule.summerOffset : rule.standardOffset;
}

std::int64_t ruleUtcOf(const SummerRule& rule, std::int64_t local) {
    const std::int64_t asStandard = local - rule.standardOffset;
    const std::int64_t asSummer = local - rule.summerOffset;
    const bool standardFits = !inSummer(rule, asStandard);
    const bool summerFits = inSummer(rule, asSummer);
    if (standardFits && summerFits) return std::min(asStandard, asSummer);
    if (standardFits) return asStandard;
    if (summerFits) return asSummer;
    // A gap: the wall time lies between the two readings of the change.
    const auto [low, high] = std::minmax(asStandard, asSummer);
    const int year = yearOf(local);
    for (const int y : {year - 1, year, year + 1}) {
        const Changes changes = changesIn(rule, y);
        for (const std::int64_t change : {changes.start, changes.end}) {
            if (low < change && change <= high) return change;
        }
    }
    return asStandard;
}

// The closing rule of a zone file: the text between the last two line feeds
// of a version 2 or later file. Absent when the file has none with summer time.
std::optional<SummerRule> readClosingRule(const std::string& zoneName) {
    std::ifstream file(std::string(kZoneFolder) + zoneName, std::ios::binary);
    if (!file) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 6 || bytes.compare(0, 4, "TZif") != 0 || bytes[4] < '2' || bytes.back() != '\n') {
        return std::nullopt;
    }
    const auto open = bytes.rfind('\n', bytes.size() - 2);
    if (open == std::string::npos) return std::nullopt;
    return RuleReader(std::string_view(bytes).substr(open + 1, bytes.size() - open - 2)).read();
}

// Each zone file is read once; the answers are kept for the life of the process.
struct RuleCache {
    std::mutex rulesMutex;
    std::map<std::string, std::optional<SummerRule>, std::less<>> rules;
};

std::optional<SummerRule> closingRule(const date::time_zone& zone) {
    static auto& cache = *new RuleCache;
    const std::string_view name = zone.name();
    {
        const std::lock_guard lock(cache.rulesMutex);
        if (const auto found = cache.rules.find(name); found != cache.rules.end()) return found->second;
    }
    // Read outside the lock; two threads reading the same file store the same answer.
    auto rule = readClosingRule(std::string(name));
    const std::lock_guard lock(cache.rulesMutex);
    return cache.rules.try_emplace(std::string(name), rule).first->second;
}

// The date library covers years -32767 to 32767.
const std::int64_t kEarliest = date::sys_days{date::year{-32'767} / 1 / 2}.time_since_epoch().count() * kSecondsPerDay;
const std::int64_t kLatest = date::sys_days{date::year{32'767} / 12 / 30}.time_since_epoch().count() * kSecondsPerDay;

}  // namespace

std::int64_t ZoneRules::offsetAt(const date::time_zone& zone, std::int64_t utcSeconds) {
    const std::int64_t at = std::clamp(utcSeconds, kEarliest, kLatest);
    const date::sys_info info = zone.get_info(date::sys_seconds{std::chrono::seconds{at}});
    if (info.end < kOpenEnd) return info.offset.count();
    const auto rule = closingRule(zone);
    return rule ? ruleOffset(*rule, at) : info.offset.count();
}

std::int64_t ZoneRules::utcOf(const date::time_zone& zone, std::int64_t localSeconds) {
    const std::int64_t at = std::clamp(localSeconds, kEarliest, kLatest);
    const date::local_info info = zone.get_info(date::local_seconds{std::chrono::seconds{at}});
    switch (info.result) {
        case date::local_info::nonexistent:
            return info.first.end.time_since_epoch().count();
        case date::local_info::ambiguous:
            return at - info.first.offset.count();
        case date::local_info::unique:
            break;
    }
    if (info.first.end >= kOpenEnd) {
        if (const auto rule = closingRule(zone)) {
            const std::int64_t utc = ruleUtcOf(*rule, at);
            // Only past the last listed change does the closing rule apply.
            if (utc >= info.first.begin.time_since_epoch().count()) return utc;
        }
    }
    return at - info.first.offset.count();
}

std::optional<ZoneRules::Span> ZoneRules::spanAt(const date::time_zone& zone, std::int64_t utcSeconds) {
    const std::int64_t at = std::clamp(utcSeconds, kEarliest, kLatest);
    const date::sys_info info = zone.get_info(date::sys_seconds{std::chrono::seconds{at}});
    if (info.end >= kOpenEnd && closingRule(zone)) return std::nullopt;
    // Outside [kEarliest, kLatest] every instant reads as the nearest end, so
    // the stretch stops there.
    const std::int64_t begin = std::max(info.begin.time_since_epoch().count(), kEarliest);
    const std::int64_t end = std::min(info.end.time_since_epoch().count(), kLatest);
    if (at < begin || at >= end) return std::nullopt;
    return Span{begin, end, info.offset.count()};
}

}  // namespace zorvimate
