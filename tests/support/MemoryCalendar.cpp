#include "MemoryCalendar.hpp"

#include <utility>

#include "core/calendars/CalendarWriteError.hpp"

namespace zorvimate::test {

CalEvent timedEvent(std::string uid, std::string summary, const WallTime& start) {
    // The event lasts one hour: a start at 09:00 ends at 10:00.
    return CalEvent(std::move(uid), std::move(summary), "", "", start, start.addingHours(1), false, std::nullopt);
}

// Events, markers and calendars draw on one counter. From 0, createCalendar gives "cal-evt-1" and
// the next event gets "evt-2".
std::string MemoryCalendarService::nextId() { return "evt-" + std::to_string(++nextId_); }

std::string MemoryCalendarService::addForeign(const std::string& calendar, const std::string& title) {
    const std::string id = nextId();
    MemoryEvent event;
    event.title = title;
    // Indexing creates a calendar that is not there yet, so tests can seed one without
    // createCalendar.
    calendars[calendar].events[id] = std::move(event);
    return id;
}

std::string MemoryCalendarService::addOwned(const std::string& calendar, const CalEvent& event) {
    const std::string id = nextId();
    MemoryEvent stored;
    stored.uid = event.uid;
    // With storesHash off the hash stays empty, and listOwned then reports an empty hash for this
    // event.
    stored.hash = storesHash ? event.eventHash() : "";
    stored.event = event;
    stored.owned = true;
    stored.start = event.start;
    calendars[calendar].events[id] = std::move(stored);
    return id;
}

std::size_t MemoryCalendarService::count(const std::string& op) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.op == op ? 1 : 0;
    return n;
}

// The pointers lead into the store and are not copies, so they must not be used once their event
// is deleted. When two owned events share a uid, the one visited last is kept.
std::map<std::string, const MemoryEvent*> MemoryCalendarService::ownedByUid(const std::string& calendar) const {
    std::map<std::string, const MemoryEvent*> found;
    const auto cal = calendars.find(calendar);
    if (cal == calendars.end()) return found;
    for (const auto& [id, event] : cal->second.events) {
        if (event.owned) found[event.uid] = &event;
    }
    return found;
}

std::vector<const MemoryEvent*> MemoryCalendarService::markers(const std::string& calendar, MarkerKind kind) const {
    std::vector<const MemoryEvent*> found;
    const auto cal = calendars.find(calendar);
    if (cal == calendars.end()) return found;
    for (const auto& [id, event] : cal->second.events) {
        if (event.marker == kind) found.push_back(&event);
    }
    return found;
}

MemoryCalendarWriter::MemoryCalendarWriter(std::shared_ptr<MemoryCalendarService> service)
    : service_(std::move(service)) {}

void MemoryCalendarWriter::call(std::string op, std::string calendar, std::string target) {
    MemoryCalendarService::Call made{std::move(op), std::move(calendar), std::move(target)};
    // Recorded before the hook runs, so a call that the hook ends by throwing still counts. The
    // list gets its own copy, which lets a hook clear calls while it still reads the one it was
    // given.
    service_->calls.push_back(made);
    if (service_->beforeCall) service_->beforeCall(made);
}

// Looks the calendar up anew on each call, so one that a hook or a test removed in the meantime
// gives a 404 carrying the operation's label.
MemoryCalendarService::Calendar& MemoryCalendarWriter::calendar(const std::string& label) {
    const auto found = service_->calendars.find(calendarId_);
    if (found == service_->calendars.end()) throw CalendarWriteError(label, 404, std::nullopt, "calendar not found");
    return found->second;
}

std::string MemoryCalendarWriter::createCalendar(const std::string& name) {
    call("createCalendar", "", name);
    calendarId_ = "cal-" + service_->nextId();
    service_->calendars[calendarId_].name = name;
    return calendarId_;
}

std::optional<std::string> MemoryCalendarWriter::findCalendar(const std::string& id) {
    call("find", id, "");
    const auto canonical = service_->canonicalIds.find(id);
    // An id listed in canonicalIds stands for another one. If "primary" maps to "cal-evt-1", the
    // call is recorded with "primary", but the writer keeps "cal-evt-1" and later calls are
    // recorded with that.
    const std::string& actual = canonical == service_->canonicalIds.end() ? id : canonical->second;
    const auto found = service_->calendars.find(actual);
    // An unknown id leaves the writer on the calendar it had before.
    if (found == service_->calendars.end()) return std::nullopt;
    calendarId_ = actual;
    return found->second.name;
}

OwnedEvents MemoryCalendarWriter::listOwned() {
    call("list", calendarId_, "");
    OwnedEvents owned;
    for (const auto& [id, event] : calendar("List events").events) {
        if (!event.owned) continue;
        // The start is cut to the beginning of its day, so 14:30 is listed as 00:00 of the same
        // date; an event without a start is listed without one.
        owned[event.uid] = OwnedEvent{id, event.hash, event.start ? std::optional(event.start->startOfDay())
                                                                  : std::nullopt};
    }
    return owned;
}

std::string MemoryCalendarWriter::create(const CalEvent& event) {
    call("create", calendarId_, event.uid);
    // This has to come before addOwned, which would create the missing calendar instead of
    // failing.
    calendar("Create event");  // a missing calendar answers 404
    return service_->addOwned(calendarId_, event);
}

void MemoryCalendarWriter::update(const std::string& id, const CalEvent& event) {
    call("update", calendarId_, id);
    auto& events = calendar("Update event").events;
    const auto found = events.find(id);
    // An event that is not owned is refused with the same 404 as an unknown id.
    if (found == events.end() || !found->second.owned) {
        throw CalendarWriteError("Update event", 404, std::nullopt, "event not found");
    }
    found->second.event = event;
    found->second.uid = event.uid;
    found->second.hash = service_->storesHash ? event.eventHash() : "";
    found->second.start = event.start;
    // Counts every rewrite in place, even one that changes nothing, so tests can tell an update
    // from an event left alone.
    ++found->second.rewrites;
}

// An id that is not there is passed over in silence, whereas update throws for it.
void MemoryCalendarWriter::deleteEvent(const std::string& id) {
    call("delete", calendarId_, id);
    auto& events = calendar("Delete event").events;
    const auto found = events.find(id);
    // Foreign events are not the program's to delete; a real service would
    // take the call, so a test that sees one gone knows the pass misbehaved.
    if (found != events.end()) events.erase(found);
}

// Rewrites the marker in place only when the given id names an event of the same kind. With no id,
// an empty one, an unknown one or one of another kind, it adds a new marker and leaves the other
// event untouched, so the caller has to keep the returned id for the next call.
std::string MemoryCalendarWriter::upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId,
                                               const std::string& title, const std::string& body,
                                               const WallTime& start, const WallTime& end) {
    call("marker", calendarId_, existingId.value_or(""));
    auto& events = calendar(kind == MarkerKind::heartbeat ? "Heartbeat update" : "Alert update").events;
    if (existingId && !existingId->empty()) {
        const auto found = events.find(*existingId);
        if (found != events.end() && found->second.marker == kind) {
            found->second.title = title;
            found->second.body = body;
            found->second.start = start;
            found->second.end = end;
            ++found->second.rewrites;
            return *existingId;
        }
    }
    const std::string id = service_->nextId();
    MemoryEvent marker;
    marker.marker = kind;
    marker.title = title;
    marker.body = body;
    marker.start = start;
    marker.end = end;
    events[id] = std::move(marker);
    return id;
}

}  // namespace zorvimate::test
