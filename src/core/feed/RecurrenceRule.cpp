/*
 * Turns RRULE text into a Rule, or into nothing as soon as one piece is unknown or malformed.
 * parseRule first collects the pieces by upper-cased name and then reads them in a fixed order, so
 * their order in the text has no effect. List values go through forEachItem, whose visitor checks
 * each item and drops repeats. The check that needs two parts together, the frequency and the
 * weekdays, comes last. The overloads without a zone ask FeedClock for one.
 */
#include "core/feed/RecurrenceRule.hpp"

#include <array>
#include <bitset>
#include <charconv>
#include <map>

#include "core/base/AsciiText.hpp"
#include "core/base/FeedClock.hpp"

namespace zorvimate::Recurrence {

namespace {

// The position is the weekday number that weekdayCode returns, so the order must stay Sunday
// first.
constexpr std::array<std::string_view, 7> kWeekdayCodes = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr std::array<std::string_view, 8> kRuleParts = {"FREQ",  "INTERVAL",   "COUNT",   "UNTIL",
                                                        "BYDAY", "BYMONTHDAY", "BYMONTH", "WKST"};

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Items of a list value: split at ",", empty items dropped, each trimmed.
template <typename Visit>
bool forEachItem(std::string_view value, Visit visit) {
    // Emptiness is tested before trimming: "MO,,TU" visits two items, while an item made of blanks
    // still reaches the visitor. A wholly empty value visits nothing and returns true, which
    // leaves the caller's list empty.
    while (true) {
        const auto comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        if (!item.empty() && !visit(trimmedBlanks(item))) return false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// The last two characters are the weekday and what stands before them is the signed ordinal:
// "-1FR" gives {-1, 5}, "MO" gives {0, 1}. A sign without digits is refused.
std::optional<DayEntry> readDayEntry(std::string_view item) {
    if (item.size() < 2) return std::nullopt;
    const auto day = weekdayCode(upper(item.substr(item.size() - 2)));
    if (!day) return std::nullopt;
    std::string_view prefix = item.substr(0, item.size() - 2);
    if (prefix.empty()) return DayEntry{0, *day};
    bool negative = false;
    if (prefix.front() == '+' || prefix.front() == '-') {
        negative = prefix.front() == '-';
        prefix.remove_prefix(1);
    }
    if (prefix.empty() || prefix.size() > 2) return std::nullopt;
    int ordinal = 0;
    for (char c : prefix) {
        if (!isDigit(c)) return std::nullopt;
        ordinal = ordinal * 10 + (c - '0');
    }
    // parseRule shifts the ordinal by 53 to index a bitset, so a larger bound here needs a larger
    // set there.
    if (ordinal > 53) return std::nullopt;
    return DayEntry{negative ? -ordinal : ordinal, *day};
}

}  // namespace

std::optional<int> weekdayCode(std::string_view code) {
    for (std::size_t i = 0; i < kWeekdayCodes.size(); ++i) {
        if (kWeekdayCodes[i] == code) return static_cast<int>(i);
    }
    return std::nullopt;
}

bool isRulePart(std::string_view name) {
    for (auto part : kRuleParts) {
        if (part == name) return true;
    }
    return false;
}

std::optional<Rule> parseRule(std::string_view text) { return parseRule(text, FeedClock::zone()); }

std::optional<Rule> parseRule(std::string_view text, const date::time_zone& untilZone) {
    // The values are views into `text`, which must stay alive until the call returns; what the
    // Rule keeps is copied or converted. A name written twice keeps its later value.
    std::map<std::string, std::string_view, std::less<>> parts;
    while (true) {
        const auto semicolon = text.find(';');
        const std::string_view piece = text.substr(0, semicolon);
        if (!piece.empty()) {
            const auto equals = piece.find('=');
            if (equals == std::string_view::npos || equals == 0) return std::nullopt;
            std::string name = upper(trimmedBlanks(piece.substr(0, equals)));
            if (!isRulePart(name)) return std::nullopt;
            parts[std::move(name)] = trimmedBlanks(piece.substr(equals + 1));
        }
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    auto part = [&](std::string_view name) -> std::optional<std::string_view> {
        const auto found = parts.find(name);
        if (found == parts.end()) return std::nullopt;
        return found->second;
    };

    Rule rule;
    const auto freq = part("FREQ");
    if (!freq) return std::nullopt;
    rule.freq = upper(*freq);
    if (rule.freq != "DAILY" && rule.freq != "WEEKLY" && rule.freq != "MONTHLY" && rule.freq != "YEARLY") {
        return std::nullopt;
    }
    if (const auto value = part("INTERVAL")) {
        const auto interval = readInteger(*value);
        if (!interval || *interval < 1) return std::nullopt;
        rule.interval = *interval;
    }
    if (const auto value = part("COUNT")) {
        const auto count = readInteger(*value);
        if (!count || *count < 1) return std::nullopt;
        rule.count = *count;
    }
    if (const auto value = part("UNTIL")) {
        rule.until = parseUntil(*value, untilZone);
        if (!rule.until) return std::nullopt;
    }
    // A value written twice is kept once: it could never add an occurrence,
    // and a rule repeating one weekday thousands of times would otherwise
    // cost thousands of candidates in every period.
    if (const auto value = part("BYDAY")) {
        // One bit for each pair of ordinal (-53 to 53, 107 values) and weekday: {-1, 5} lands on
        // 52 * 7 + 5 = 369 and the highest pair on 748.
        std::bitset<107 * 7> seen;
        const bool ok = forEachItem(*value, [&](std::string_view item) {
            const auto entry = readDayEntry(item);
            if (!entry) return false;
            const std::size_t key = static_cast<std::size_t>((entry->ordinal + 53) * 7 + entry->day);
            if (!seen.test(key)) {
                seen.set(key);
                rule.byDay.push_back(*entry);
            }
            return true;
        });
        if (!ok) return std::nullopt;
    }
    if (const auto value = part("BYMONTHDAY")) {
        // Days shift by 31: -31 lands on bit 0, -1 on bit 30 and 31 on bit 62.
        std::bitset<63> seen;
        const bool ok = forEachItem(*value, [&](std::string_view item) {
            const auto day = readInteger(item);
            if (!day || *day == 0 || *day < -31 || *day > 31) return false;
            const std::size_t key = static_cast<std::size_t>(*day + 31);
            if (!seen.test(key)) {
                seen.set(key);
                rule.byMonthDay.push_back(static_cast<int>(*day));
            }
            return true;
        });
        if (!ok) return std::nullopt;
    }
    if (const auto value = part("BYMONTH")) {
        std::bitset<13> seen;
        const bool ok = forEachItem(*value, [&](std::string_view item) {
            const auto month = readInteger(item);
            if (!month || *month < 1 || *month > 12) return false;
            const std::size_t key = static_cast<std::size_t>(*month);
            if (!seen.test(key)) {
                seen.set(key);
                rule.byMonth.push_back(static_cast<int>(*month));
            }
            return true;
        });
        if (!ok) return std::nullopt;
    }
    if (const auto value = part("WKST")) {
        const auto day = weekdayCode(upper(*value));
        if (!day) return std::nullopt;
        rule.weekStart = *day;
    }
    // An ordinal counts weekdays within a longer period, so FREQ=WEEKLY;BYDAY=2MO refuses the
    // whole rule rather than dropping the 2.
    if (rule.freq == "DAILY" || rule.freq == "WEEKLY") {
        for (const auto& entry : rule.byDay) {
            if (entry.ordinal != 0) return std::nullopt;
        }
    }
    return rule;
}

std::optional<WallTime> parseUntil(std::string_view text) { return parseUntil(text, FeedClock::zone()); }

std::optional<WallTime> parseUntil(std::string_view text, const date::time_zone& zone) {
    // A date gets a day added and a second taken off, so 20260722 ends at 22 July 23:59:59. Eight
    // characters that are no date fall through to the date-time read at the end.
    if (text.size() == 8) {
        if (const auto date = WallTime::parseDate(text)) {
            // The whole day: every occurrence on that date is admitted.
            return date->addingSeconds(86'400).addingSeconds(-1);
        }
    }
    // The 16 characters are a 15-character date-time and the "Z", which is cut off before parsing.
    // The result is read as UTC and expressed in `zone`: two hours ahead, 20260722T230000Z becomes
    // 23 July 01:00, so the last admitted day can differ from the written one.
    if (text.size() == 16 && text.back() == 'Z') {
        const auto utc = WallTime::parseDateTime(text.substr(0, 15));
        if (!utc) return std::nullopt;
        return WallTime::inZone(utc->utcDate(), zone);
    }
    return WallTime::parseDateTime(text);
}

}  // namespace zorvimate::Recurrence
