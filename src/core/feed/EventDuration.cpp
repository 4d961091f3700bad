/*
 * Reads a duration text from the front, one number and unit at a time, and adds the result to a
 * start time. `parse` relies on `take` leaving the view untouched when another unit comes next, so
 * parts can be tried in order and left out, and text remaining at the end makes the whole invalid.
 * `endFrom` moves the days on the wall clock first, then adds the seconds as elapsed time.
 */
#include "core/feed/EventDuration.hpp"

#include <chrono>
#include <utility>

#include "core/feed/FeedText.hpp"
#include "core/feed/ZoneShift.hpp"

namespace zorvimate {

namespace {

// Nine digits per part keep every total far inside 64 bits.
constexpr std::size_t kMaxDigits = 9;

// Reads "<digits><unit>" at the front of `text`; absent when the next unit
// is not `unit`.
std::optional<std::int64_t> take(std::string_view& text, char unit) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // The last test refuses digits with no unit after them, and keeps the index below in range.
    if (digits == 0 || digits > kMaxDigits || digits >= text.size()) return std::nullopt;
    const char found = text[digits];
    if (found != unit && found != unit - 'A' + 'a') return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
    text.remove_prefix(digits + 1);
    return value;
}

bool takeLetter(std::string_view& text, char letter) {
    if (text.empty() || (text.front() != letter && text.front() != letter - 'A' + 'a')) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<EventDuration> EventDuration::parse(std::string_view text) {
    text = FeedText::trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!takeLetter(text, 'P') || text.empty()) return std::nullopt;
    EventDuration duration;
    // For "P2D" this finds a D, takes nothing, and the day branch then reads the same "2D".
    if (const auto weeks = take(text, 'W')) {
        if (!text.empty()) return std::nullopt;  // weeks stand alone
        duration.days = *weeks * 7;
    } else {
        if (const auto days = take(text, 'D')) duration.days = *days;
        if (takeLetter(text, 'T')) {
            bool any = false;
            // Each unit is tried once, in this order: "PT1H30S" gives 3600 + 30 = 3630, while
            // "PT30M2H" leaves "2H" over and is refused below.
            for (const auto& [unit, scale] : {std::pair{'H', 3600}, std::pair{'M', 60}, std::pair{'S', 1}}) {
                if (const auto value = take(text, unit)) {
                    duration.seconds += *value * scale;
                    any = true;
                }
            }
            if (!any) return std::nullopt;  // "T" promises a time
        }
        if (!text.empty()) return std::nullopt;
    }
    // A minus sign before a zero length, as in "-PT0S", changes nothing and is accepted.
    if (negative && (duration.days != 0 || duration.seconds != 0)) return std::nullopt;
    return duration;
}

WallTime EventDuration::endFrom(const WallTime& start, const date::time_zone* zone) const {
    const WallTime nominal = start.addingDays(days);
    // Without seconds the wall time stays as computed; going through an instant would alter a time
    // that a clock change skips.
    if (seconds == 0 || zone == nullptr) return nominal.addingSeconds(seconds);
    // If clocks jump from 02:00 to 03:00, a start at 01:00 plus three hours ends at 05:00.
    const Instant end = ZoneShift::instantOf(nominal, *zone) + std::chrono::duration<double>(static_cast<double>(seconds));
    return WallTime::inZone(end, *zone);
}

}  // namespace zorvimate
