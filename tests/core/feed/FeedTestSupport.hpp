#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/GenericEventModel.hpp"

namespace zorvimate::test {

inline WallTime at(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour = 0,
                   std::int64_t minute = 0, std::int64_t second = 0) {
    return WallTime{year, month, day, hour, minute, second};
}

inline CalEvent event(std::string uid, std::string summary, std::optional<WallTime> start = std::nullopt,
                      std::optional<WallTime> end = std::nullopt, std::string description = {}) {
    return CalEvent(std::move(uid), std::move(summary), "", std::move(description), start, end, false, std::nullopt);
}

/// A weekly series of three with its middle instance moved, and one single
/// event, for today 2025-03-15. Floating times, so no zone is involved; the
/// series' description is folded and escaped.
inline constexpr const char* seriesFeed =
    "BEGIN:VCALENDAR\r\n"
    "BEGIN:VEVENT\r\nUID:s1\r\nDTSTART:20250310T090000\r\nDTEND:20250310T093000\r\nSUMMARY:Stand-up\r\n"
    "DESCRIPTION:Join https://meet.example/j/1?pwd=abc\\, da\r\n ily\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:s1\r\nRECURRENCE-ID:20250317T090000\r\nDTSTART:20250317T100000\r\n"
    "DTEND:20250317T103000\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:one\r\nDTSTART:20250312T140000\r\nSUMMARY:Review\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

/// Sets the general model's midnight switch for one test and puts it back.
class MidnightAllDay {
public:
    explicit MidnightAllDay(bool on) : was_(GenericEventModel::midnightAllDay.exchange(on)) {}
    ~MidnightAllDay() { GenericEventModel::midnightAllDay = was_; }
    MidnightAllDay(const MidnightAllDay&) = delete;
    MidnightAllDay& operator=(const MidnightAllDay&) = delete;

private:
    bool was_;
};

}  // namespace zorvimate::test
