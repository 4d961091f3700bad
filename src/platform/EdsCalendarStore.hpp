#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CalendarStore.hpp"

namespace zorvimate {

/// The desktop's own calendar store: Evolution Data Server, the service that
/// GNOME Calendar, Evolution and many other calendar apps read, reached over
/// the session bus through libedataserver (its source registry) and libecal
/// (one calendar client per calendar).
///
/// How each store call is carried out on the service:
/// - `access`: there is no permission prompt. `fullAccess` when the source
///   registry answers (`e_source_registry_new_sync`, and it lists its own
///   first calendar, `e_source_registry_ref_builtin_calendar`); `denied` when
///   it cannot be reached or does not answer in time.
/// - `requestFullAccess`: the same test; true when the registry answers, else
///   CalendarStoreError saying why it could not be reached.
/// - `calendars`: the enabled sources with the calendar extension
///   (`e_source_registry_list_enabled`), by title, then identifier. Identifier
///   = the source's UID, title = its display name, account = its parent source.
/// - A calendar's kind, by its backend: "local" local, "caldav" CalDAV, "ews"
///   and "microsoft365" Exchange, "webcal" (subscriptions) and "weather"
///   subscription, "contacts" (the birthdays calendar) birthday.
/// - `allowsContentModifications`: false for subscription and birthday
///   calendars; otherwise the client's read-only flag (`e_client_is_readonly`)
///   once a client is open, true before.
/// - `sources`: the parent sources of those calendars, and always "On This
///   Computer" (`local-stub`). A collection account's kind comes from its
///   collection backend ("ews"/"microsoft365" Exchange, "google", "webdav" and
///   the rest CalDAV), a plain parent's from its calendars' backend.
/// - `defaultCalendarForNewEvents`: `e_source_registry_ref_default_calendar`.
/// - `refreshSourcesIfNecessary`: nothing; the registry follows the service's
///   own announcements of changed sources.
/// - `reset`: closes the open calendar clients; the next call opens them anew.
/// - `events`: `e_cal_client_get_object_list_sync` with
///   `(occur-in-time-range? ...)` on the calendar's client
///   (`e_cal_client_connect_sync`). A repeating series comes once, with the
///   times of its first occurrence; its moved occurrences that overlap the
///   range come as events of their own (`e_cal_client_get_objects_for_uid_sync`).
/// - `event`: `e_cal_client_get_object_sync` in the open calendars, then in the
///   other ones that can hold events.
/// - `saveEvent`: a new event gets a fresh UID (`e_util_generate_uid`) and goes
///   in with `e_cal_client_create_object_sync`; an existing one is read, the
///   fields below are rewritten on it (its other properties stay) and it goes
///   back with `e_cal_client_modify_object_sync`, that occurrence only when the
///   identifier names one. The zones in use are added to the calendar
///   (`e_cal_client_add_timezone_sync`).
/// - `removeEvent`: `e_cal_client_remove_object_sync`, that occurrence only
///   when the identifier names one, else the event.
/// - `saveCalendar`: in a local account ("On This Computer"), a new source with
///   the calendar extension and the "local" backend
///   (`e_source_registry_create_sources_sync`); it is there at once, so there
///   is nothing to wait for. Any other account is `refused`: its calendars
///   live on its server and are made in that account's own app.
/// - `fresh`: a new store object; the registry and the calendars it sees are
///   the service's current ones.
///
/// Event fields: identifier = the component's UID, followed by "#" and its
/// RECURRENCE-ID where one is set; title SUMMARY; notes DESCRIPTION;
/// location LOCATION; the URL (the ownership mark) URL; availability TRANSP
/// (TRANSPARENT is free); alarms VALARM with a relative TRIGGER (seconds from
/// the start; one related to the end, or at a set time, is read relative to
/// the start, the end being the file's own: DTEND, or the start plus
/// DURATION); all-day events DATE values, DTEND the day after the last day,
/// read and written in the device's own zone; timed events DATE-TIME with the
/// TZID of their zone (UTC when the zone is unknown to the calendar library),
/// floating ones in the device's own zone.
///
/// Every call waits for the service at most `callLimit`. The blocking library
/// calls run on a thread of the store's own; when one does not answer in time
/// the call fails with a sentence saying so, and every later call of this
/// store object fails the same way at once (a `fresh` one tries again). Used
/// by one thread at a time, like every store.
class EdsCalendarStore final : public CalendarStore {
public:
    static constexpr std::chrono::milliseconds defaultCallLimit{20000};

    explicit EdsCalendarStore(std::chrono::milliseconds callLimit = defaultCallLimit);
    ~EdsCalendarStore() override;
    EdsCalendarStore(const EdsCalendarStore&) = delete;
    EdsCalendarStore& operator=(const EdsCalendarStore&) = delete;

    [[nodiscard]] CalendarStoreAccess access() const override;
    bool requestFullAccess() override;
    [[nodiscard]] std::vector<StoreSource> sources() const override;
    [[nodiscard]] std::vector<StoreCalendar> calendars() const override;
    [[nodiscard]] std::optional<StoreCalendar> calendar(const std::string& id) const override;
    [[nodiscard]] std::optional<StoreCalendar> defaultCalendarForNewEvents() const override;
    void refreshSourcesIfNecessary() override;
    void reset() override;
    [[nodiscard]] std::vector<StoreEvent> events(const std::string& calendarId, Instant from,
                                                 Instant to) const override;
    [[nodiscard]] std::optional<StoreEvent> event(const std::string& id) const override;
    std::string saveEvent(const StoreEvent& event) override;
    void removeEvent(const std::string& id) override;
    CalendarSave saveCalendar(const std::string& title, const std::string& sourceId) override;
    [[nodiscard]] std::unique_ptr<CalendarStore> fresh() const override;

    /// The limit of every call from now on. The first call on a calendar may
    /// have to start the service's backend for it, so a short limit is only
    /// fair once the calendar is open.
    void setCallLimit(std::chrono::milliseconds callLimit);

private:
    // The GLib side: the thread, the registry and the calendar clients. Kept
    // in the source file so libecal's headers stay out of everyone else's.
    struct Session;
    std::shared_ptr<Session> session_;
};

}  // namespace zorvimate
