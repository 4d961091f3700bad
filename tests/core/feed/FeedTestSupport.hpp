#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedModel.hpp"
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

/// The general model, answer for answer: a test's model derives from it
/// and changes only the answers the test is about.
class GeneralModelExcept : public EventModel {
public:
    bool isTrip(const CalEvent& e) const override { return general.isTrip(e); }
    std::string code(const CalEvent& e) const override { return general.code(e); }
    std::string hotel(const CalEvent& e) const override { return general.hotel(e); }
    std::string cleanText(std::string_view t) const override { return general.cleanText(t); }
    bool mayCleanText(std::string_view t) const override { return general.mayCleanText(t); }
    std::optional<WallTime> uidDate(std::string_view u) const override { return general.uidDate(u); }
    AllDayDecision allDayDecision(const std::optional<WallTime>& s, const std::optional<WallTime>& e, bool h,
                                  bool p) const override {
        return general.allDayDecision(s, e, h, p);
    }
    std::string title(const CalEvent& e) const override { return general.title(e); }
    std::string body(const CalEvent& e) const override { return general.body(e); }
    bool isAllDay(const CalEvent& e) const override { return general.isAllDay(e); }
    bool forcedAllDay(const CalEvent& e) const override { return general.forcedAllDay(e); }
    std::string signature() const override { return general.signature(); }
    std::vector<CalEvent> prepare(std::vector<CalEvent> events) const override {
        return general.prepare(std::move(events));
    }
    ChangeRules changeRules() const override { return general.changeRules(); }

protected:
    GenericEventModel general;
};

/// Puts a model in force for one test and the earlier one back after it.
class ModelInForce {
public:
    explicit ModelInForce(std::shared_ptr<const EventModel> model) { FeedModel::setCurrent(std::move(model)); }
    ~ModelInForce() { FeedModel::setCurrent(was_); }
    ModelInForce(const ModelInForce&) = delete;
    ModelInForce& operator=(const ModelInForce&) = delete;

private:
    std::shared_ptr<const EventModel> was_ = FeedModel::current();
};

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
