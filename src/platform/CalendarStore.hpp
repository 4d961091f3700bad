#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Errors.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {

/// Whether the program may use the events of the device's calendar store.
enum class CalendarStoreAccess { notDetermined, restricted, denied, fullAccess, writeOnly };

/// The kind of an account (a source of calendars) in the store.
enum class CalendarSourceKind { local, exchange, calDAV, mobileMe, subscribed, birthdays };

/// The kind of a calendar; subscriptions and birthdays are never written to.
enum class CalendarKind { local, calDAV, exchange, subscription, birthday };

/// One account of the store.
struct StoreSource {
    std::string id;
    std::string title;
    CalendarSourceKind kind = CalendarSourceKind::local;

    friend bool operator==(const StoreSource&, const StoreSource&) = default;
};

/// One calendar of the store, with the account that holds it.
struct StoreCalendar {
    std::string id;
    std::string title;
    CalendarKind kind = CalendarKind::local;
    bool allowsContentModifications = true;
    StoreSource source;

    friend bool operator==(const StoreCalendar&, const StoreCalendar&) = default;
};

/// The free/busy state an event shows.
enum class EventAvailability { busy, free };

/// One event as the store keeps it. Start and end are moments; `timeZone`
/// says in which zone the event is shown (absent: floating, as all-day
/// events are).
struct StoreEvent {
    /// Empty for an event not saved yet; the store gives it one when saved.
    std::string id;
    std::string calendarId;
    std::string title;
    std::string notes;
    std::optional<std::string> location;
    std::optional<std::string> url;
    EventAvailability availability = EventAvailability::busy;
    /// Seconds from the start for each alarm; negative is before the start.
    std::vector<double> alarmOffsets;
    bool allDay = false;
    /// A zone identifier of the time-zone database.
    std::optional<std::string> timeZone;
    Instant start;
    Instant end;

    friend bool operator==(const StoreEvent&, const StoreEvent&) = default;
};

/// What saving a new calendar came to: saved with its new identifier, or
/// refused because the account does not let calendars be added to it.
struct CalendarSave {
    enum class Outcome { saved, refused };
    Outcome outcome = Outcome::saved;
    /// The new calendar's identifier; empty when refused.
    std::string id;
};

/// The store refused a read or a write, or the system refused the access
/// request; `what()` says why.
class CalendarStoreError : public ZorvimateError {
public:
    using ZorvimateError::ZorvimateError;
};

/// The device's own calendar store: accounts, their calendars and the
/// events in them. Lists come in the store's own order. One thread at a time.
class CalendarStore {
public:
    virtual ~CalendarStore() = default;

    [[nodiscard]] virtual CalendarStoreAccess access() const = 0;
    /// Asks the person for full access to events; true when granted. Throws
    /// CalendarStoreError when the system answers with an error.
    virtual bool requestFullAccess() = 0;

    [[nodiscard]] virtual std::vector<StoreSource> sources() const = 0;
    /// Every event calendar of every account.
    [[nodiscard]] virtual std::vector<StoreCalendar> calendars() const = 0;
    [[nodiscard]] virtual std::optional<StoreCalendar> calendar(const std::string& id) const = 0;
    [[nodiscard]] virtual std::optional<StoreCalendar> defaultCalendarForNewEvents() const = 0;
    /// Brings the accounts up to date when they may have changed elsewhere.
    virtual void refreshSourcesIfNecessary() = 0;
    /// Drops what this store object remembered, so the next read sees the store anew.
    virtual void reset() = 0;

    /// The events of one calendar that overlap [from, to).
    [[nodiscard]] virtual std::vector<StoreEvent> events(const std::string& calendarId, Instant from,
                                                         Instant to) const = 0;
    /// The event with that identifier in any calendar.
    [[nodiscard]] virtual std::optional<StoreEvent> event(const std::string& id) const = 0;
    /// Saves a new event (empty `id`) or rewrites the one with its `id`, and
    /// returns the identifier the store gave the saved event, which may be
    /// empty. Throws CalendarStoreError when refused.
    virtual std::string saveEvent(const StoreEvent& event) = 0;
    /// Throws CalendarStoreError when refused.
    virtual void removeEvent(const std::string& id) = 0;
    /// Saves a new event calendar with that title in that account. An account
    /// that takes no new calendars is a `refused` result; any other refusal
    /// throws CalendarStoreError.
    virtual CalendarSave saveCalendar(const std::string& title, const std::string& sourceId) = 0;

    /// A new store object over the same calendars, which sees their latest state.
    [[nodiscard]] virtual std::unique_ptr<CalendarStore> fresh() const = 0;
};

}  // namespace zorvimate
