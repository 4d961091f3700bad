#include "platform/EdsCalendarStore.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include "core/base/FeedClock.hpp"
#include "platform/WaitText.hpp"

namespace zorvimate {
namespace {

using Seconds = std::chrono::duration<double>;

// GObjects this file holds a reference to, let go of when the holder goes.
struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct FreeText {
    void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, FreeText>;

std::string textOf(const gchar* text) { return text ? std::string(text) : std::string(); }
// A copy the library made for us, let go of once read.
std::string taken(gchar* text) {
    const Text held(text);
    return textOf(text);
}

// The registry, and so every source, is one object for the whole process
// (the library hands every caller the same), shared with the threads of the
// other store objects and with one left behind after a call that did not
// answer. A source's texts that can change are therefore read as copies made
// under the source's own lock, never as pointers into it.
std::string displayName(ESource* source) { return taken(e_source_dup_display_name(source)); }

// The library's sentence without the full stop, so it can end one of ours.
std::string reason(const GError* error) {
    std::string message = error && error->message ? error->message : "no reason given";
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
    return message;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError** out() {
        g_clear_error(&error);
        return &error;
    }
    [[nodiscard]] bool notFound() const {
        return error && g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
    }
};

// Which calendars never take our events: subscriptions and the birthdays
// calendar are filled by the service itself.
CalendarKind calendarKind(std::string_view backend) {
    if (backend == "local") return CalendarKind::local;
    if (backend == "ews" || backend == "microsoft365") return CalendarKind::exchange;
    if (backend == "webcal" || backend == "weather") return CalendarKind::subscription;
    if (backend == "contacts") return CalendarKind::birthday;
    return CalendarKind::calDAV;
}

CalendarSourceKind accountKind(CalendarKind calendar) {
    switch (calendar) {
        case CalendarKind::local: return CalendarSourceKind::local;
        case CalendarKind::exchange: return CalendarSourceKind::exchange;
        case CalendarKind::subscription: return CalendarSourceKind::subscribed;
        case CalendarKind::birthday: return CalendarSourceKind::birthdays;
        case CalendarKind::calDAV: return CalendarSourceKind::calDAV;
    }
    return CalendarSourceKind::calDAV;
}

std::string backendName(ESource* source, const char* extension) {
    if (!e_source_has_extension(source, extension)) return "";
    return taken(e_source_backend_dup_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, extension))));
}

bool takesNoEvents(CalendarKind kind) { return kind == CalendarKind::subscription || kind == CalendarKind::birthday; }

// ---- times ----

const date::time_zone& deviceZone() { return FeedClock::machineZone(); }

WallTime wallOf(const ICalTime* time) {
    gint year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    i_cal_time_get_date(time, &year, &month, &day);
    if (!i_cal_time_is_date(time)) i_cal_time_get_time(time, &hour, &minute, &second);
    return WallTime{year, month, day, hour, minute, second};
}

Ref<ICalTime> icalTime(const WallTime& wall, bool isDate) {
    Ref<ICalTime> time(i_cal_time_new_null_time());
    i_cal_time_set_date(time.get(), static_cast<gint>(wall.year), static_cast<gint>(wall.month),
                        static_cast<gint>(wall.day));
    if (isDate) {
        i_cal_time_set_is_date(time.get(), TRUE);
    } else {
        i_cal_time_set_time(time.get(), static_cast<gint>(wall.hour), static_cast<gint>(wall.minute),
                            static_cast<gint>(wall.second));
    }
    return time;
}

// The zone database's zone a TZID stands for. Calendar programs write the
// zone's name after a prefix of their own ("/freeassociation.sourceforge.net/
// Europe/Berlin"), so every tail of the TZID after a slash is tried, longest first.
std::optional<std::string> knownZone(std::string_view tzid) {
    if (FeedClock::findZone(tzid)) return std::string(tzid);
    for (std::size_t slash = tzid.find('/'); slash != std::string_view::npos; slash = tzid.find('/', slash + 1)) {
        const std::string_view tail = tzid.substr(slash + 1);
        if (!tail.empty() && FeedClock::findZone(tail)) return std::string(tail);
    }
    return std::nullopt;
}

// One time property of an event: the moment it names and the zone it is shown in.
struct ReadTime {
    Instant moment;
    bool isDate = false;
    std::optional<std::string> zone;
};

// ---- one event's component ----

void removeAll(ICalComponent* component, ICalPropertyKind kind) {
    while (true) {
        Ref<ICalProperty> property(i_cal_component_get_first_property(component, kind));
        if (!property) return;
        i_cal_component_remove_property(component, property.get());
    }
}

// The text of the first property of that kind, with the format's escapes undone.
std::optional<std::string> propertyText(ICalComponent* component, ICalPropertyKind kind) {
    Ref<ICalProperty> property(i_cal_component_get_first_property(component, kind));
    if (!property) return std::nullopt;
    switch (kind) {
        case I_CAL_URL_PROPERTY: return textOf(i_cal_property_get_url(property.get()));
        case I_CAL_SUMMARY_PROPERTY: return textOf(i_cal_property_get_summary(property.get()));
        case I_CAL_DESCRIPTION_PROPERTY: return textOf(i_cal_property_get_description(property.get()));
        case I_CAL_LOCATION_PROPERTY: return textOf(i_cal_property_get_location(property.get()));
        default: return std::nullopt;
    }
}

std::string tzidOf(ICalProperty* property) {
    Ref<ICalParameter> parameter(i_cal_property_get_first_parameter(property, I_CAL_TZID_PARAMETER));
    return parameter ? textOf(i_cal_parameter_get_tzid(parameter.get())) : std::string();
}

// The VEVENT to work on in what the service answered: the component itself,
// or, when it sent the whole calendar object, the one with that RECURRENCE-ID
// (none: the series itself).
Ref<ICalComponent> pickEvent(Ref<ICalComponent> answered, const std::string& rid) {
    if (!answered || i_cal_component_isa(answered.get()) == I_CAL_VEVENT_COMPONENT) return answered;
    for (Ref<ICalComponent> child(i_cal_component_get_first_component(answered.get(), I_CAL_VEVENT_COMPONENT)); child;
         child.reset(i_cal_component_get_next_component(answered.get(), I_CAL_VEVENT_COMPONENT))) {
        Text childRid(e_cal_util_component_get_recurid_as_string(child.get()));
        if (textOf(childRid.get()) == rid) return Ref<ICalComponent>(i_cal_component_clone(child.get()));
    }
    return nullptr;
}

// The identifier the store gives an event: its UID, and "#" with its
// RECURRENCE-ID when it is one occurrence of a series.
std::string eventId(const std::string& uid, const std::string& rid) { return rid.empty() ? uid : uid + "#" + rid; }

struct EventKey {
    std::string uid;
    std::string rid;
};

// A "#" is taken as the start of a RECURRENCE-ID only when what follows reads
// as one, so a UID with "#" of its own still finds its event.
EventKey splitId(const std::string& id) {
    const auto hash = id.rfind('#');
    if (hash == std::string::npos || hash == 0) return {id, ""};
    const std::string tail = id.substr(hash + 1);
    Ref<ICalTime> time(i_cal_time_new_from_string(tail.c_str()));
    if (!time || i_cal_time_is_null_time(time.get()) || !i_cal_time_is_valid_time(time.get())) return {id, ""};
    return {id.substr(0, hash), tail};
}

}  // namespace

// ---- the session: one thread, the registry and the calendar clients ----

struct EdsCalendarStore::Session {
    explicit Session(std::chrono::milliseconds limit) : limit(limit), cancellable(g_cancellable_new()) {}

    // What a job left for its caller: its value, or the sentence of its
    // failure. Failures travel as sentences, not as exception objects, so
    // nothing the two threads share outlives the hand-over under the lock.
    template <typename Result>
    struct Outcome {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;  // guarded by mutex, as are the two below
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::optional<std::string> failure;
    };

    // Runs the job on the session's thread and waits for it at most `limit`.
    template <typename F>
    auto call(F job) -> decltype(job()) {
        using Result = decltype(job());
        if (unanswered.load()) throw CalendarStoreError(unansweredSentence());
        auto outcome = std::make_shared<Outcome<Result>>();
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            queue.emplace_back([outcome, job = std::move(job)]() mutable {
                decltype(outcome->value) value;
                std::optional<std::string> failure;
                try {
                    if constexpr (std::is_void_v<Result>) {
                        job();
                        value = true;
                    } else {
                        value = job();
                    }
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                const std::lock_guard<std::mutex> lock(outcome->mutex);
                outcome->value = std::move(value);
                outcome->failure = std::move(failure);
                outcome->done = true;
                outcome->ready.notify_one();
            });
        }
        queueReady.notify_one();
        std::unique_lock<std::mutex> lock(outcome->mutex);
        if (!outcome->ready.wait_for(lock, limit, [&] { return outcome->done; })) {
            // The service keeps the call: it is cancelled, and this store
            // object is done with the service.
            unanswered.store(true);
            g_cancellable_cancel(cancellable);
            throw CalendarStoreError(unansweredSentence());
        }
        if (outcome->failure) throw CalendarStoreError(*outcome->failure);
        if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
    }

    [[nodiscard]] std::string unansweredSentence() const {
        return "The desktop calendar service (Evolution Data Server) did not answer within " + secondsPhrase(limit) +
               ".";
    }

    // The thread's loop: runs the jobs in order until told to stop, then lets
    // go of every library object on this same thread.
    static void run(const std::shared_ptr<Session>& self) {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(self->queueMutex);
                self->queueReady.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
                if (self->queue.empty()) break;
                job = std::move(self->queue.front());
                self->queue.pop_front();
            }
            job();
        }
        self->clients.clear();
        self->registry.reset();
        g_object_unref(self->cancellable);
        const std::lock_guard<std::mutex> lock(self->queueMutex);
        self->finished = true;
        self->queueReady.notify_all();
    }

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            stopping = true;
        }
        queueReady.notify_all();
    }

    // ---- on the session's thread only ----

    ESourceRegistry* reg() {
        if (registry) return registry.get();
        ErrorHolder error;
        ESourceRegistry* made = e_source_registry_new_sync(cancellable, error.out());
        if (!made) {
            throw CalendarStoreError("The desktop calendar service (Evolution Data Server) could not be reached: " +
                                     reason(error.error) + ".");
        }
        Ref<ESourceRegistry> answered(made);
        // The registry object is made even when no service owns its bus
        // name; only sources show that the service answered, and it always
        // has its own first calendar.
        const Ref<ESource> builtin(e_source_registry_ref_builtin_calendar(made));
        if (!builtin) {
            throw CalendarStoreError(
                "The desktop calendar service (Evolution Data Server) could not be reached: it is not running and "
                "could not be started.");
        }
        registry = std::move(answered);
        return made;
    }

    Ref<ESource> sourceNamed(const std::string& uid) {
        if (uid.empty()) return nullptr;
        return Ref<ESource>(e_source_registry_ref_source(reg(), uid.c_str()));
    }

    [[nodiscard]] bool isCalendar(ESource* source) {
        return source && e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR) &&
               e_source_registry_check_enabled(reg(), source);
    }

    StoreSource account(ESource* calendar, CalendarKind calendarKind) {
        const Ref<ESource> parent = sourceNamed(taken(e_source_dup_parent(calendar)));
        ESource* owner = parent ? parent.get() : calendar;
        StoreSource made{textOf(e_source_get_uid(owner)), displayName(owner),
                         accountKind(calendarKind)};
        const std::string collection = backendName(owner, E_SOURCE_EXTENSION_COLLECTION);
        if (!collection.empty()) {
            made.kind = collection == "ews" || collection == "microsoft365" ? CalendarSourceKind::exchange
                                                                             : CalendarSourceKind::calDAV;
        }
        return made;
    }

    StoreCalendar describe(ESource* source) {
        const std::string uid = textOf(e_source_get_uid(source));
        const CalendarKind kind = calendarKind(backendName(source, E_SOURCE_EXTENSION_CALENDAR));
        bool writable = !takesNoEvents(kind);
        if (const auto open = clients.find(uid); writable && open != clients.end()) {
            writable = !e_client_is_readonly(E_CLIENT(open->second.get()));
        }
        return StoreCalendar{uid, displayName(source), kind, writable, account(source, kind)};
    }

    std::vector<StoreCalendar> listCalendars() {
        std::vector<StoreCalendar> found;
        GList* enabled = e_source_registry_list_enabled(reg(), E_SOURCE_EXTENSION_CALENDAR);
        for (GList* link = enabled; link; link = link->next) found.push_back(describe(E_SOURCE(link->data)));
        g_list_free_full(enabled, g_object_unref);
        // The registry keeps no order of its own; a fixed one keeps "the
        // first calendar of that title" the same from one call to the next.
        std::sort(found.begin(), found.end(), [](const StoreCalendar& a, const StoreCalendar& b) {
            return std::tie(a.title, a.id) < std::tie(b.title, b.id);
        });
        return found;
    }

    std::optional<StoreCalendar> calendarWithId(const std::string& uid) {
        const Ref<ESource> source = sourceNamed(uid);
        if (!isCalendar(source.get())) return std::nullopt;
        return describe(source.get());
    }

    // The open client of a calendar; null when there is no such calendar.
    ECalClient* client(const std::string& uid) {
        if (const auto open = clients.find(uid); open != clients.end()) return open->second.get();
        const Ref<ESource> source = sourceNamed(uid);
        if (!isCalendar(source.get())) return nullptr;
        ErrorHolder error;
        // No wait for a remote account to come online: what it has kept is
        // read at once, and writes go to the account as it syncs.
        EClient* made = e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                  static_cast<guint32>(-1), cancellable, error.out());
        if (!made) {
            throw CalendarStoreError("The calendar '" + displayName(source.get()) +
                                     "' could not be opened: " + reason(error.error) + ".");
        }
        auto& slot = clients[uid];
        slot.reset(E_CAL_CLIENT(made));
        return slot.get();
    }

    [[nodiscard]] std::string title(const std::string& uid) {
        const Ref<ESource> source = sourceNamed(uid);
        return source ? displayName(source.get()) : uid;
    }

    // ---- reading an event ----

    ReadTime readTime(ICalComponent* component, ICalPropertyKind kind, ECalClient* calendar) {
        Ref<ICalProperty> property(i_cal_component_get_first_property(component, kind));
        Ref<ICalTime> value(kind == I_CAL_DTSTART_PROPERTY ? i_cal_property_get_dtstart(property.get())
                                                           : i_cal_property_get_dtend(property.get()));
        const WallTime wall = wallOf(value.get());
        if (i_cal_time_is_date(value.get())) return {wall.dateIn(deviceZone()).value_or(wall.utcDate()), true, {}};
        if (i_cal_time_is_utc(value.get())) return {wall.utcDate(), false, "UTC"};
        const std::string tzid = tzidOf(property.get());
        if (tzid.empty()) return {wall.dateIn(deviceZone()).value_or(wall.utcDate()), false, {}};
        if (const auto zone = knownZone(tzid)) {
            return {wall.dateIn(*FeedClock::findZone(*zone)).value_or(wall.utcDate()), false, zone};
        }
        // A zone only the calendar itself describes (a VTIMEZONE of its own).
        ICalTimezone* described = nullptr;
        ErrorHolder error;
        if (e_cal_client_get_timezone_sync(calendar, tzid.c_str(), &described, cancellable, error.out()) &&
            described) {
            const std::string location = textOf(i_cal_timezone_get_location(described));
            const auto seconds = static_cast<double>(i_cal_time_as_timet_with_zone(value.get(), described));
            return {Instant(Seconds(seconds)), false, location.empty() ? tzid : location};
        }
        return {wall.utcDate(), false, tzid};
    }

    std::optional<StoreEvent> readEvent(ICalComponent* component, const std::string& calendarId,
                                        ECalClient* calendar) {
        Ref<ICalProperty> startProperty(i_cal_component_get_first_property(component, I_CAL_DTSTART_PROPERTY));
        if (!startProperty) return std::nullopt;
        StoreEvent event;
        Text rid(e_cal_util_component_get_recurid_as_string(component));
        event.id = eventId(textOf(i_cal_component_get_uid(component)), textOf(rid.get()));
        event.calendarId = calendarId;
        event.title = propertyText(component, I_CAL_SUMMARY_PROPERTY).value_or("");
        event.notes = propertyText(component, I_CAL_DESCRIPTION_PROPERTY).value_or("");
        event.location = propertyText(component, I_CAL_LOCATION_PROPERTY);
        if (event.location && event.location->empty()) event.location.reset();
        event.url = propertyText(component, I_CAL_URL_PROPERTY);
        Ref<ICalProperty> transp(i_cal_component_get_first_property(component, I_CAL_TRANSP_PROPERTY));
        event.availability = transp && i_cal_property_get_transp(transp.get()) == I_CAL_TRANSP_TRANSPARENT
                                 ? EventAvailability::free
                                 : EventAvailability::busy;

        const ReadTime start = readTime(component, I_CAL_DTSTART_PROPERTY, calendar);
        event.start = start.moment;
        event.allDay = start.isDate;
        event.timeZone = start.zone;
        Ref<ICalProperty> endProperty(i_cal_component_get_first_property(component, I_CAL_DTEND_PROPERTY));
        Ref<ICalProperty> durationProperty(i_cal_component_get_first_property(component, I_CAL_DURATION_PROPERTY));
        if (endProperty) {
            event.end = readTime(component, I_CAL_DTEND_PROPERTY, calendar).moment;
        } else if (durationProperty) {
            Ref<ICalDuration> duration(i_cal_property_get_duration(durationProperty.get()));
            event.end = event.start + Seconds(i_cal_duration_as_int(duration.get()));
        } else {
            event.end = event.start + Seconds(start.isDate ? 86400 : 0);
        }
        // Alarms related to the end count from the end the file gives.
        event.alarmOffsets = readAlarms(component, event.start, event.end);
        if (event.allDay) {
            // The store's all-day events end at the start of their last day;
            // the file format ends them at the start of the day after.
            const WallTime after = WallTime::inZone(event.end, deviceZone());
            const WallTime last = after.startOfDay().addingDays(-1);
            event.end = std::max(event.start, last.dateIn(deviceZone()).value_or(event.start));
        }
        return event;
    }

    // Each alarm as seconds from the start; `end` is the end as the file
    // gives it (for an all-day event, the start of the day after its last).
    std::vector<double> readAlarms(ICalComponent* component, Instant start, Instant end) {
        std::vector<double> offsets;
        for (Ref<ICalComponent> alarm(i_cal_component_get_first_component(component, I_CAL_VALARM_COMPONENT)); alarm;
             alarm.reset(i_cal_component_get_next_component(component, I_CAL_VALARM_COMPONENT))) {
            Ref<ICalProperty> property(i_cal_component_get_first_property(alarm.get(), I_CAL_TRIGGER_PROPERTY));
            if (!property) continue;
            Ref<ICalTrigger> trigger(i_cal_property_get_trigger(property.get()));
            Ref<ICalTime> at(i_cal_trigger_get_time(trigger.get()));
            if (at && !i_cal_time_is_null_time(at.get())) {
                const Instant moment = wallOf(at.get()).utcDate();  // a set time is always UTC
                offsets.push_back(std::chrono::duration_cast<Seconds>(moment - start).count());
                continue;
            }
            Ref<ICalDuration> duration(i_cal_trigger_get_duration(trigger.get()));
            double offset = i_cal_duration_as_int(duration.get());
            Ref<ICalParameter> related(i_cal_property_get_first_parameter(property.get(), I_CAL_RELATED_PARAMETER));
            if (related && i_cal_parameter_get_related(related.get()) == I_CAL_RELATED_END) {
                offset += std::chrono::duration_cast<Seconds>(end - start).count();
            }
            offsets.push_back(offset);
        }
        return offsets;
    }

    // ---- writing an event ----

    // Sets a time property; a timed moment is written in its zone when the
    // calendar library knows that zone, else in UTC.
    void writeTime(ICalComponent* component, ECalClient* calendar, bool isStart, Instant moment, bool allDay,
                   const std::optional<std::string>& zone) {
        Ref<ICalTime> time;
        if (allDay) {
            WallTime day = WallTime::inZone(moment, deviceZone()).startOfDay();
            if (!isStart) day = day.addingDays(1);
            time = icalTime(day, true);
        } else if (!zone) {
            time = icalTime(WallTime::inZone(moment, deviceZone()), false);
        } else {
            const date::time_zone* known = FeedClock::findZone(*zone);
            ICalTimezone* icalZone = *zone == "UTC" ? i_cal_timezone_get_utc_timezone()
                                                    : i_cal_timezone_get_builtin_timezone(zone->c_str());
            if (known && icalZone) {
                time = icalTime(WallTime::inZone(moment, *known), false);
                i_cal_time_set_timezone(time.get(), icalZone);
                addZone(calendar, icalZone);
            } else {
                time = icalTime(WallTime::fromUtc(moment), false);
                i_cal_time_set_timezone(time.get(), i_cal_timezone_get_utc_timezone());
            }
        }
        if (isStart) {
            i_cal_component_set_dtstart(component, time.get());
        } else {
            i_cal_component_set_dtend(component, time.get());
        }
    }

    // The calendar keeps a description of every zone its events name, so
    // another program reading it needs no zone table of its own.
    void addZone(ECalClient* calendar, ICalTimezone* zone) {
        if (zone == i_cal_timezone_get_utc_timezone()) return;
        const std::string key = textOf(e_source_get_uid(e_client_get_source(E_CLIENT(calendar)))) + "\n" +
                                textOf(i_cal_timezone_get_tzid(zone));
        if (zonesAdded.contains(key)) return;
        ErrorHolder error;
        if (!e_cal_client_add_timezone_sync(calendar, zone, cancellable, error.out())) {
            throw CalendarStoreError("The calendar could not take the time zone " +
                                     textOf(i_cal_timezone_get_location(zone)) + ": " + reason(error.error) + ".");
        }
        zonesAdded.insert(key);
    }

    void fill(ICalComponent* component, ECalClient* calendar, const StoreEvent& event) {
        i_cal_component_set_summary(component, event.title.c_str());
        removeAll(component, I_CAL_DESCRIPTION_PROPERTY);
        if (!event.notes.empty()) i_cal_component_set_description(component, event.notes.c_str());
        removeAll(component, I_CAL_LOCATION_PROPERTY);
        if (event.location && !event.location->empty()) {
            i_cal_component_set_location(component, event.location->c_str());
        }
        removeAll(component, I_CAL_URL_PROPERTY);
        if (event.url) i_cal_component_take_property(component, i_cal_property_new_url(event.url->c_str()));
        removeAll(component, I_CAL_TRANSP_PROPERTY);
        i_cal_component_take_property(component, i_cal_property_new_transp(event.availability == EventAvailability::free
                                                                               ? I_CAL_TRANSP_TRANSPARENT
                                                                               : I_CAL_TRANSP_OPAQUE));

        removeAll(component, I_CAL_DURATION_PROPERTY);
        removeAll(component, I_CAL_DTSTART_PROPERTY);
        removeAll(component, I_CAL_DTEND_PROPERTY);
        writeTime(component, calendar, true, event.start, event.allDay, event.timeZone);
        writeTime(component, calendar, false, event.end, event.allDay, event.timeZone);

        while (true) {
            Ref<ICalComponent> alarm(i_cal_component_get_first_component(component, I_CAL_VALARM_COMPONENT));
            if (!alarm) break;
            i_cal_component_remove_component(component, alarm.get());
        }
        for (const double offset : event.alarmOffsets) {
            ICalComponent* alarm = i_cal_component_new_valarm();
            i_cal_component_take_property(alarm, i_cal_property_new_action(I_CAL_ACTION_DISPLAY));
            i_cal_component_take_property(alarm, i_cal_property_new_description(event.title.c_str()));
            Ref<ICalTrigger> trigger(i_cal_trigger_new_from_int(static_cast<gint>(std::lround(offset))));
            i_cal_component_take_property(alarm, i_cal_property_new_trigger(trigger.get()));
            i_cal_component_take_component(component, alarm);
        }
    }

    Ref<ICalComponent> stored(ECalClient* calendar, const EventKey& key, ErrorHolder& error) {
        ICalComponent* answered = nullptr;
        if (!e_cal_client_get_object_sync(calendar, key.uid.c_str(), key.rid.empty() ? nullptr : key.rid.c_str(),
                                          &answered, cancellable, error.out())) {
            return nullptr;
        }
        return pickEvent(Ref<ICalComponent>(answered), key.rid);
    }

    // The calendar that holds the event, looked for first in the calendars
    // already open, then in every other one that can hold our events.
    // The registry lists the others only when the open ones do not hold it.
    std::optional<std::pair<std::string, Ref<ICalComponent>>> locate(const std::string& id) {
        if (id.empty()) return std::nullopt;
        const EventKey key = splitId(id);
        std::optional<std::pair<std::string, Ref<ICalComponent>>> found;
        // Whether the search ends at `uid`: the event is there, or the wait
        // for the service was given up on.
        const auto endsAt = [&](const std::string& uid) {
            ECalClient* calendar = nullptr;
            try {
                calendar = client(uid);
            } catch (const CalendarStoreError&) {
                return false;  // a calendar that cannot be opened holds nothing we can reach
            }
            if (!calendar) return false;
            ErrorHolder error;
            if (auto component = stored(calendar, key, error)) {
                found.emplace(uid, std::move(component));
                return true;
            }
            return g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE;
        };
        std::vector<std::string> open;
        for (const auto& entry : clients) open.push_back(entry.first);
        for (const auto& uid : open) {
            if (endsAt(uid)) return found;
        }
        for (const auto& calendar : listCalendars()) {
            if (takesNoEvents(calendar.kind) || std::find(open.begin(), open.end(), calendar.id) != open.end()) continue;
            if (endsAt(calendar.id)) return found;
        }
        return std::nullopt;
    }

    std::string save(const StoreEvent& event) {
        ECalClient* calendar = client(event.calendarId);
        if (!calendar) throw CalendarStoreError("The event has no calendar to be saved in.");
        const auto described = calendarWithId(event.calendarId);
        if (!described || !described->allowsContentModifications) {
            throw CalendarStoreError("The calendar '" + title(event.calendarId) +
                                     "' does not allow changes to its events.");
        }
        if (event.end < event.start) throw CalendarStoreError("The event ends before it starts.");

        ErrorHolder error;
        if (event.id.empty()) {
            Ref<ICalComponent> component(i_cal_component_new_vevent());
            Text uid(e_util_generate_uid());
            i_cal_component_set_uid(component.get(), uid.get());
            fill(component.get(), calendar, event);
            gchar* given = nullptr;
            if (!e_cal_client_create_object_sync(calendar, component.get(), E_CAL_OPERATION_FLAG_NONE, &given,
                                                 cancellable, error.out())) {
                throw CalendarStoreError("The calendar '" + title(event.calendarId) +
                                         "' refused the new event: " + reason(error.error) + ".");
            }
            const Text kept(given);
            return given ? std::string(given) : std::string(uid.get());
        }

        const EventKey key = splitId(event.id);
        Ref<ICalComponent> component = stored(calendar, key, error);
        if (!component) {
            if (error.notFound() || !error.error) throw CalendarStoreError("The event no longer exists.");
            throw CalendarStoreError("The event could not be read: " + reason(error.error) + ".");
        }
        fill(component.get(), calendar, event);
        if (!e_cal_client_modify_object_sync(calendar, component.get(),
                                             key.rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS,
                                             E_CAL_OPERATION_FLAG_NONE, cancellable, error.out())) {
            throw CalendarStoreError("The calendar '" + title(event.calendarId) +
                                     "' refused the change: " + reason(error.error) + ".");
        }
        return event.id;
    }

    void remove(const std::string& id) {
        const auto found = locate(id);
        if (!found) throw CalendarStoreError("The event no longer exists.");
        const EventKey key = splitId(id);
        ErrorHolder error;
        if (!e_cal_client_remove_object_sync(client(found->first), key.uid.c_str(),
                                             key.rid.empty() ? nullptr : key.rid.c_str(),
                                             key.rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS,
                                             E_CAL_OPERATION_FLAG_NONE, cancellable, error.out())) {
            if (error.notFound()) throw CalendarStoreError("The event no longer exists.");
            throw CalendarStoreError("The calendar '" + title(found->first) + "' refused to remove the event: " +
                                     reason(error.error) + ".");
        }
    }

    std::vector<StoreEvent> eventsBetween(const std::string& calendarId, Instant from, Instant to) {
        ECalClient* calendar = client(calendarId);
        if (!calendar) return {};
        const auto utcText = [](Instant moment) {
            Text text(isodate_from_time_t(static_cast<time_t>(std::floor(moment.time_since_epoch().count()))));
            return textOf(text.get());
        };
        const std::string query = "(occur-in-time-range? (make-time \"" + utcText(from) + "\") (make-time \"" +
                                  utcText(to) + "\"))";
        GSList* found = nullptr;
        ErrorHolder error;
        if (!e_cal_client_get_object_list_sync(calendar, query.c_str(), &found, cancellable, error.out())) {
            throw CalendarStoreError("The events of the calendar '" + title(calendarId) +
                                     "' could not be read: " + reason(error.error) + ".");
        }
        std::vector<StoreEvent> events;
        std::set<std::string> series;
        for (GSList* link = found; link; link = link->next) {
            auto* component = static_cast<ICalComponent*>(link->data);
            if (i_cal_component_isa(component) != I_CAL_VEVENT_COMPONENT) continue;
            if (e_cal_util_component_has_recurrences(component)) {
                series.insert(textOf(i_cal_component_get_uid(component)));
            }
            if (auto event = readEvent(component, calendarId, calendar)) events.push_back(std::move(*event));
        }
        g_slist_free_full(found, g_object_unref);
        // The service lists a series once; its moved occurrences are events
        // of their own, each with the series' UID and its RECURRENCE-ID.
        for (const auto& uid : series) addMovedOccurrences(events, calendar, calendarId, uid, from, to);
        return events;
    }

    void addMovedOccurrences(std::vector<StoreEvent>& events, ECalClient* calendar, const std::string& calendarId,
                             const std::string& uid, Instant from, Instant to) {
        GSList* parts = nullptr;
        ErrorHolder error;
        if (!e_cal_client_get_objects_for_uid_sync(calendar, uid.c_str(), &parts, cancellable, error.out())) {
            throw CalendarStoreError("The events of the calendar '" + title(calendarId) +
                                     "' could not be read: " + reason(error.error) + ".");
        }
        for (GSList* link = parts; link; link = link->next) {
            ICalComponent* component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(link->data));
            if (!e_cal_util_component_is_instance(component)) continue;
            auto event = readEvent(component, calendarId, calendar);
            if (!event) continue;
            const bool overlaps =
                event->start < to && (event->end > from || (event->end == event->start && event->start >= from));
            const bool listed = std::any_of(events.begin(), events.end(), [&](const StoreEvent& e) {
                return e.id == event->id;
            });
            if (overlaps && !listed) events.push_back(std::move(*event));
        }
        g_slist_free_full(parts, g_object_unref);
    }

    CalendarSave makeCalendar(const std::string& title, const std::string& accountId) {
        const Ref<ESource> owner = sourceNamed(accountId);
        if (!owner) throw CalendarStoreError("The calendar store has no such account.");
        const auto known = sourceList();
        const bool local = std::any_of(known.begin(), known.end(), [&](const StoreSource& source) {
            return source.id == accountId && source.kind == CalendarSourceKind::local;
        });
        // Calendars of the other accounts live on their servers, which their
        // own apps set up; from here only local ones can be made.
        if (!local) return {CalendarSave::Outcome::refused, ""};
        ErrorHolder error;
        Ref<ESource> made(e_source_new(nullptr, nullptr, error.out()));
        if (!made) throw CalendarStoreError("A new calendar could not be set up: " + reason(error.error) + ".");
        e_source_set_display_name(made.get(), title.c_str());
        e_source_set_parent(made.get(), accountId.c_str());
        e_source_backend_set_backend_name(
            E_SOURCE_BACKEND(e_source_get_extension(made.get(), E_SOURCE_EXTENSION_CALENDAR)), "local");
        GList* list = g_list_append(nullptr, made.get());
        const bool saved = e_source_registry_create_sources_sync(reg(), list, cancellable, error.out());
        g_list_free(list);
        if (!saved) {
            throw CalendarStoreError("The calendar '" + title + "' could not be made: " + reason(error.error) + ".");
        }
        return {CalendarSave::Outcome::saved, textOf(e_source_get_uid(made.get()))};
    }

    std::vector<StoreSource> sourceList() {
        std::vector<StoreSource> accounts;
        for (const auto& calendar : listCalendars()) {
            if (std::none_of(accounts.begin(), accounts.end(),
                             [&](const StoreSource& s) { return s.id == calendar.source.id; })) {
                accounts.push_back(calendar.source);
            }
        }
        // The computer's own account can always take a new calendar, even
        // when none of its calendars is left.
        if (const Ref<ESource> local = sourceNamed("local-stub");
            local && std::none_of(accounts.begin(), accounts.end(),
                                  [](const StoreSource& s) { return s.id == "local-stub"; })) {
            accounts.push_back({"local-stub", displayName(local.get()),
                                CalendarSourceKind::local});
        }
        return accounts;
    }

    // Read and set by the store's calling thread only.
    std::chrono::milliseconds limit;
    GCancellable* const cancellable;

    std::mutex queueMutex;
    std::condition_variable queueReady;
    std::deque<std::function<void()>> queue;  // guarded by queueMutex
    bool stopping = false;                    // guarded by queueMutex
    std::atomic<bool> unanswered{false};
    bool finished = false;                    // guarded by queueMutex

    // Touched on the session's thread only.
    Ref<ESourceRegistry> registry;
    std::map<std::string, Ref<ECalClient>> clients;
    std::set<std::string> zonesAdded;
};

EdsCalendarStore::EdsCalendarStore(std::chrono::milliseconds callLimit)
    : session_(std::make_shared<Session>(callLimit)) {
    // The thread holds the session, so a call the service never answers can
    // be left behind without anything it uses going away under it.
    std::thread([session = session_] { Session::run(session); }).detach();
}

EdsCalendarStore::~EdsCalendarStore() {
    session_->stop();
    // Waits for the library objects to be let go of, unless the service
    // already failed to answer: that thread ends whenever its call does.
    if (session_->unanswered.load()) return;
    std::unique_lock<std::mutex> lock(session_->queueMutex);
    session_->queueReady.wait_for(lock, session_->limit, [&] { return session_->finished; });
}

CalendarStoreAccess EdsCalendarStore::access() const {
    try {
        session_->call([s = session_.get()] { (void)s->reg(); });
        return CalendarStoreAccess::fullAccess;
    } catch (const CalendarStoreError&) {
        return CalendarStoreAccess::denied;
    }
}

bool EdsCalendarStore::requestFullAccess() {
    session_->call([s = session_.get()] { (void)s->reg(); });
    return true;
}

std::vector<StoreSource> EdsCalendarStore::sources() const {
    return session_->call([s = session_.get()] { return s->sourceList(); });
}

std::vector<StoreCalendar> EdsCalendarStore::calendars() const {
    return session_->call([s = session_.get()] { return s->listCalendars(); });
}

std::optional<StoreCalendar> EdsCalendarStore::calendar(const std::string& id) const {
    return session_->call([s = session_.get(), id] { return s->calendarWithId(id); });
}

std::optional<StoreCalendar> EdsCalendarStore::defaultCalendarForNewEvents() const {
    return session_->call([s = session_.get()]() -> std::optional<StoreCalendar> {
        const Ref<ESource> source(e_source_registry_ref_default_calendar(s->reg()));
        if (!s->isCalendar(source.get())) return std::nullopt;
        return s->describe(source.get());
    });
}

void EdsCalendarStore::refreshSourcesIfNecessary() {}

void EdsCalendarStore::reset() {
    session_->call([s = session_.get()] {
        s->clients.clear();
        s->zonesAdded.clear();
    });
}

std::vector<StoreEvent> EdsCalendarStore::events(const std::string& calendarId, Instant from, Instant to) const {
    return session_->call(
        [s = session_.get(), calendarId, from, to] { return s->eventsBetween(calendarId, from, to); });
}

std::optional<StoreEvent> EdsCalendarStore::event(const std::string& id) const {
    return session_->call([s = session_.get(), id]() -> std::optional<StoreEvent> {
        auto found = s->locate(id);
        if (!found) return std::nullopt;
        return s->readEvent(found->second.get(), found->first, s->client(found->first));
    });
}

std::string EdsCalendarStore::saveEvent(const StoreEvent& event) {
    return session_->call([s = session_.get(), event] { return s->save(event); });
}

void EdsCalendarStore::removeEvent(const std::string& id) {
    session_->call([s = session_.get(), id] { s->remove(id); });
}

CalendarSave EdsCalendarStore::saveCalendar(const std::string& title, const std::string& sourceId) {
    return session_->call([s = session_.get(), title, sourceId] { return s->makeCalendar(title, sourceId); });
}

std::unique_ptr<CalendarStore> EdsCalendarStore::fresh() const {
    return std::make_unique<EdsCalendarStore>(session_->limit);
}

void EdsCalendarStore::setCallLimit(std::chrono::milliseconds callLimit) { session_->limit = callLimit; }

}  // namespace zorvimate
