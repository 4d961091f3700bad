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
