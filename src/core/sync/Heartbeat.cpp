/*
 * Works out the marker's dates, key and texts purely from the arguments; nothing is stored between
 * calls. markerStart is the anchor: markerEnd, refreshKey and needsMove all derive from it, so
 * they agree on which day is tomorrow. needsMove reads back the first half of a key that
 * refreshKey built, so the two must keep the same layout.
 */
#include "core/sync/Heartbeat.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

// Indexed by weekdayIndex, so Sunday must stay first.
constexpr std::array<const char*, 7> kWeekdays{"Sunday", "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths{"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};

// Zero-padded, so one date has one spelling and needsMove can compare dates as text.
std::string dateKey(const WallTime& t) { return t.formatted("%04lld-%02lld-%02lld"); }

std::string clockText(const WallTime& t) {
    // Two 64-bit values take up to 20 characters each; with the colon and the terminator that is
    // 42 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(t.hour), static_cast<long long>(t.minute));
    return text;
}

}  // namespace

WallTime Heartbeat::markerStart(const WallTime& today) {
    // Midnight plus 86,400 s is tomorrow 00:00, and 43,200 s more is 12:00. From 2025-12-31 18:20
    // this gives 2026-01-01 12:00.
    return today.startOfDay().addingSeconds(86'400).addingSeconds(43'200);
}

WallTime Heartbeat::markerEnd(const WallTime& today) { return markerStart(today).addingSeconds(1'800); }

std::string Heartbeat::refreshKey(const WallTime& now) {
    char hour[32];
    std::snprintf(hour, sizeof hour, " %02lld", static_cast<long long>(now.hour));
    return dateKey(markerStart(now)) + "|" + dateKey(now) + hour;
}

bool Heartbeat::needsMove(std::string_view storedKey, const WallTime& today) {
    // The hour after the bar is left out, so a new hour on the same day is no move. A key without
    // a bar is compared whole, and an empty one matches no date, so it asks for a move.
    const std::string_view markerDate = storedKey.substr(0, storedKey.find('|'));
    return markerDate != dateKey(markerStart(today));
}

std::string Heartbeat::title(const WallTime& now, std::string_view productName) {
    return "\u26A0 If this is TODAY, " + std::string(productName) + " has stopped \u2014 " +
           std::string(PlatformWords::computer) + " off or asleep? Last sync " + now.displayText();
}

std::string Heartbeat::notes(std::string_view providerCalendar, const WallTime& now, std::string_view logPath,
                             std::string_view machineName, std::string_view productName) {
    const auto weekday = static_cast<std::size_t>(weekdayIndex(now.year, now.month, now.day));
    // Months count from 1 and the array from 0. The clamp keeps the index inside the array: month
    // 0 reads as January, 13 as December.
    const auto month = static_cast<std::size_t>(std::clamp<std::int64_t>(now.month, 1, 12) - 1);
    std::string text =
        "NORMAL: this event sits on tomorrow, and the date below is today's.\n"
        "The time refreshes about once an hour, so it is routinely up to an\n"
        "hour old \u2014 that is expected, not a fault.\n\n"
        "PROBLEM: if this fired, or is showing on TODAY, syncing has stopped\n"
        "and the date below is when it last worked.\n\n";
    text +=
        "Most likely the " + std::string(PlatformWords::computer) + " is powered off, asleep, or off the network.\n";
    text += "Otherwise check that " + std::string(productName) + " is still running - look for its icon in\n" +
            "the menu bar - then the feed password, and the log.\n";
    text += "\n";
    text += "Provider  : " + std::string(providerCalendar) + "\n";
    text += "Last sync : " + std::string(kWeekdays[weekday]) + " " + std::to_string(now.day) + " " + kMonths[month] +
            " " + std::to_string(now.year) + ", " + clockText(now) + "\n";
    text += "Machine   : " + std::string(machineName) + "\n";
    text += "Log       : " + std::string(logPath);
    return text;
}

int Heartbeat::weekdayIndex(std::int64_t year, std::int64_t month, std::int64_t day) {
    // The time of day has no bearing on the weekday, so zeros fill it.
    return WallTime{year, month, day, 0, 0, 0}.weekday();
}

}  // namespace zorvimate
