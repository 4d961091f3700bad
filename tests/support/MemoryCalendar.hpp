#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/calendars/CalendarWriter.hpp"

namespace zorvimate::test {

/// A timed feed event of one hour.
[[nodiscard]] CalEvent timedEvent(std::string uid, std::string summary, const WallTime& start);

/// One event held by the in-memory calendar service.
struct MemoryEvent {
    /// The feed UID of an owned event; empty for markers and foreign events.
    std::string uid;
    /// The fingerprint stored on an owned event (only when the service keeps fingerprints).
    std::string hash;
    CalEvent event;
    bool owned = false;
    std::optional<MarkerKind> marker;
    std::string title;
    std::string body;
    std::optional<WallTime> start;
    std::optional<WallTime> end;
    /// How many times it was written after its creation.
    int rewrites = 0;
};

/// The calendars of one account, kept in memory so a test can look at what a
/// pass left behind. Shared by every writer connected to it; a test scripts
/// failures through `beforeCall`.
class MemoryCalendarService {
public:
    struct Calendar {
        std::string name;
        std::map<std::string, MemoryEvent> events;
    };
    /// One call a writer made, in order.
    struct Call {
        /// "find", "list", "create", "update", "delete", "marker", "createCalendar".
        std::string op;
        /// The calendar the call acted on (the writer's calendarId, or the id asked for).
        std::string calendar;
        /// The event id (update, delete, marker with an existing id) or the feed UID (create).
        std::string target;
    };

    std::map<std::string, Calendar> calendars;
    /// Ids the service answers under another form: asked id -> the id it returns
    /// from findCalendar (as a service that normalises ids does).
    std::map<std::string, std::string> canonicalIds;
    /// Whether owned events keep the fingerprint of their feed event.
    bool storesHash = true;
    /// Runs before each call is carried out; throw from it to fail the call.
    std::function<void(const Call&)> beforeCall;
    std::vector<Call> calls;
    std::string account = "person@example.com";
    std::string providerId = "google";

    /// Adds an event without the ownership mark; returns its id.
    std::string addForeign(const std::string& calendar, const std::string& title);
    /// Adds an owned event as an earlier pass would have written it; returns its id.
    std::string addOwned(const std::string& calendar, const CalEvent& event);
    [[nodiscard]] std::size_t count(const std::string& op) const;
    /// The owned events of a calendar by UID.
    [[nodiscard]] std::map<std::string, const MemoryEvent*> ownedByUid(const std::string& calendar) const;
    /// The marker events of a calendar.
    [[nodiscard]] std::vector<const MemoryEvent*> markers(const std::string& calendar, MarkerKind kind) const;

    std::string nextId();

private:
    int nextId_ = 0;
};

/// A CalendarWriter over a MemoryCalendarService. Answers like the cloud
/// writers: an absent calendar is 404 for every event call and absent for
/// findCalendar; deleting a missing event succeeds; updating one fails with 404.
class MemoryCalendarWriter final : public CalendarWriter {
public:
    explicit MemoryCalendarWriter(std::shared_ptr<MemoryCalendarService> service);

    [[nodiscard]] std::string providerId() const override { return service_->providerId; }
    [[nodiscard]] std::string account() const override { return service_->account; }
    [[nodiscard]] const std::string& calendarId() const override { return calendarId_; }
    void setCalendarId(std::string id) override { calendarId_ = std::move(id); }
    [[nodiscard]] std::string& calendarId() override { return calendarId_; }
    [[nodiscard]] const WriterOptions& options() const override { return options_; }
    void setOptions(WriterOptions options) override { options_ = std::move(options); }
    [[nodiscard]] WriterOptions& options() override { return options_; }

    std::string createCalendar(const std::string& name) override;
    [[nodiscard]] std::optional<std::string> findCalendar(const std::string& id) override;
    [[nodiscard]] OwnedEvents listOwned() override;
    std::string create(const CalEvent& event) override;
    void update(const std::string& id, const CalEvent& event) override;
    void deleteEvent(const std::string& id) override;
    std::string upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId, const std::string& title,
                             const std::string& body, const WallTime& start, const WallTime& end) override;

private:
    MemoryCalendarService::Calendar& calendar(const std::string& label);
    void call(std::string op, std::string calendar, std::string target);

    std::shared_ptr<MemoryCalendarService> service_;
    std::string calendarId_;
    WriterOptions options_;
};

}  // namespace zorvimate::test
