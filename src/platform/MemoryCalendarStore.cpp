/*
 * Keeps a whole calendar store in memory: accounts, calendars and events live in one State that
 * the store and each store made by fresh() share, so a change through one is seen through the
 * others. The calls of the store interface count themselves in that State, while the methods that
 * set up or inspect it do not. Answers can be steered beforehand: access refused, event writes
 * refused, event ids withheld, or a new calendar dropped or replaced later. That last change moves
 * forward only when fresh() is called.
 */
#include "platform/MemoryCalendarStore.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace zorvimate {

// Held through a shared pointer to a non-const State, which is why const methods such as events()
// can still raise the call counter.
struct MemoryCalendarStore::State {
    // A calendar that was saved and reported as such, but that its account will remove or replace
    // once freshStoresLeft has counted down to zero.
    struct Pending {
        std::string calendarId;
        int freshStoresLeft = 0;
        NewCalendarRule rule;
    };

    CalendarStoreAccess access = CalendarStoreAccess::fullAccess;
    bool grantsAccess = true;
    std::optional<std::string> accessError;
    std::vector<StoreSource> sources;
    std::map<std::string, NewCalendarRule> rules;
    std::vector<StoreCalendar> calendars;
    std::vector<StoreEvent> events;
    std::optional<std::string> defaultCalendarId;
    std::vector<Pending> pending;
    std::optional<std::string> eventWriteRefusal;
    bool withholdEventIds = false;
    std::size_t nextId = 1;
    std::size_t calls = 0;
    std::size_t freshStores = 0;

    // One counter serves accounts, calendars and events, so an id is not handed out twice in a
    // State: an account, a calendar and an event made in turn get account-1, calendar-2 and
    // event-3.
    std::string newId(std::string_view prefix) { return std::string(prefix) + "-" + std::to_string(nextId++); }

    std::vector<StoreCalendar>::iterator findCalendar(const std::string& id) {
        return std::find_if(calendars.begin(), calendars.end(), [&](const StoreCalendar& c) { return c.id == id; });
    }
    std::vector<StoreEvent>::iterator findEvent(const std::string& id) {
        return std::find_if(events.begin(), events.end(), [&](const StoreEvent& e) { return e.id == id; });
    }
    // Throws for an unknown id rather than returning an empty result. The reference points into
    // the sources vector, so it must not be kept across an addition to it.
    const StoreSource& source(const std::string& id) const {
        const auto found =
            std::find_if(sources.begin(), sources.end(), [&](const StoreSource& s) { return s.id == id; });
        if (found == sources.end()) throw CalendarStoreError("The calendar store has no such account.");
        return *found;
    }

    StoreCalendar addCalendar(const StoreSource& owner, std::string title, bool writable,
                              std::optional<CalendarKind> kind) {
        StoreCalendar made;
        made.id = newId("calendar");
        made.title = std::move(title);
        made.allowsContentModifications = writable;
        made.source = owner;
        // A kind passed in wins; otherwise it follows the account's, and an account that is
        // neither Exchange nor CalDAV gives a local calendar.
        made.kind = kind.value_or(owner.kind == CalendarSourceKind::exchange ? CalendarKind::exchange
                                  : owner.kind == CalendarSourceKind::calDAV ? CalendarKind::calDAV
                                                                              : CalendarKind::local);
        calendars.push_back(made);
        return made;
    }

    // Takes the calendar's events and its role as default along, so that neither is left pointing
    // to a calendar that is gone. An unknown id changes no calendar.
    void removeCalendar(const std::string& id) {
        std::erase_if(calendars, [&](const StoreCalendar& c) { return c.id == id; });
        std::erase_if(events, [&](const StoreEvent& e) { return e.calendarId == id; });
        if (defaultCalendarId == id) defaultCalendarId.reset();
    }

    // Lets every account that is still deciding about a new calendar count
    // one more look at the store, and act when its count is reached.
    void advancePending() {
        std::vector<Pending> waiting;
        for (auto& entry : pending) {
            // With a count of 2, the first fresh() leaves 1 and the entry waits; the second leaves
            // 0 and the entry is carried out.
            if (--entry.freshStoresLeft > 0) {
                waiting.push_back(entry);
                continue;
            }
            const auto found = findCalendar(entry.calendarId);
            // A calendar removed or given another id in the meantime is no longer found, and its
            // entry is dropped without effect.
            if (found == calendars.end()) continue;
            // Must be a copy: the removal below erases the element that found points to, and its
            // title and source are still needed for the replacements.
            const StoreCalendar original = *found;
            removeCalendar(original.id);
            if (entry.rule.then == NewCalendarRule::Then::replace) {
                // Each copy gets a new id and starts without events, since removing the original
                // deleted those. With zero copies the calendar simply disappears.
                for (int copy = 0; copy < entry.rule.copies; ++copy) {
                    addCalendar(original.source, original.title, original.allowsContentModifications, original.kind);
                }
            }
        }
        pending = std::move(waiting);
    }

    // Called by saveEvent and removeEvent before they look anything up, so a set refusal is
    // reported even when the calendar or event is missing too.
    void checkEventWrite() const {
        if (eventWriteRefusal) throw CalendarStoreError(*eventWriteRefusal);
    }
};

MemoryCalendarStore::MemoryCalendarStore() : state_(std::make_shared<State>()) {}

MemoryCalendarStore::MemoryCalendarStore(std::shared_ptr<State> state) : state_(std::move(state)) {}

CalendarStoreAccess MemoryCalendarStore::access() const {
    ++state_->calls;
    return state_->access;
}

bool MemoryCalendarStore::requestFullAccess() {
    ++state_->calls;
    // A set error is thrown before the access is touched, so a failed request leaves the earlier
    // access in place.
    if (state_->accessError) throw CalendarStoreError(*state_->accessError);
    state_->access = state_->grantsAccess ? CalendarStoreAccess::fullAccess : CalendarStoreAccess::denied;
    return state_->grantsAccess;
}

std::vector<StoreSource> MemoryCalendarStore::sources() const {
    ++state_->calls;
    return state_->sources;
}

std::vector<StoreCalendar> MemoryCalendarStore::calendars() const {
    ++state_->calls;
    return state_->calendars;
}

std::optional<StoreCalendar> MemoryCalendarStore::calendar(const std::string& id) const {
    ++state_->calls;
    const auto found = state_->findCalendar(id);
    if (found == state_->calendars.end()) return std::nullopt;
    return *found;
}

std::optional<StoreCalendar> MemoryCalendarStore::defaultCalendarForNewEvents() const {
    ++state_->calls;
    if (!state_->defaultCalendarId) return std::nullopt;
    const auto found = state_->findCalendar(*state_->defaultCalendarId);
    // The default id is stored unchecked, so one that names no calendar counts as having no
    // default.
    if (found == state_->calendars.end()) return std::nullopt;
    return *found;
}

void MemoryCalendarStore::refreshSourcesIfNecessary() { ++state_->calls; }

void MemoryCalendarStore::reset() { ++state_->calls; }

// The range includes from but not to. For 10 to 20, an event from 5 to 10 is left out and one from
// 5 to 11 is found; an event at 10 exactly is found, one at 20 exactly is not.
std::vector<StoreEvent> MemoryCalendarStore::events(const std::string& calendarId, Instant from, Instant to) const {
    ++state_->calls;
    std::vector<StoreEvent> found;
    for (const auto& event : state_->events) {
        if (event.calendarId != calendarId) continue;
        // A moment's event (start equal to end) overlaps when it lies inside.
        const bool overlaps =
            event.start < to && (event.end > from || (event.end == event.start && event.start >= from));
        if (overlaps) found.push_back(event);
    }
    return found;
}

std::optional<StoreEvent> MemoryCalendarStore::event(const std::string& id) const {
    ++state_->calls;
    const auto found = state_->findEvent(id);
    if (id.empty() || found == state_->events.end()) return std::nullopt;
    return *found;
}

// An empty id adds the event under a new one; any other id must belong to a stored event, which is
// then overwritten as a whole, including its calendar. All checks on the calendar and the times
// come before the first change.
std::string MemoryCalendarStore::saveEvent(const StoreEvent& event) {
    ++state_->calls;
    state_->checkEventWrite();
    const auto calendar = state_->findCalendar(event.calendarId);
    if (calendar == state_->calendars.end()) throw CalendarStoreError("The event has no calendar to be saved in.");
    if (!calendar->allowsContentModifications) {
        throw CalendarStoreError("The calendar '" + calendar->title + "' does not allow changes to its events.");
    }
    if (event.end < event.start) throw CalendarStoreError("The event ends before it starts.");
    std::string id = event.id;
    if (id.empty()) {
        id = state_->newId("event");
        StoreEvent added = event;
        added.id = id;
        state_->events.push_back(std::move(added));
    } else {
        const auto stored = state_->findEvent(id);
        if (stored == state_->events.end()) throw CalendarStoreError("The event no longer exists.");
        *stored = event;
    }
    // The event is stored either way; withholding only hides its id from the caller.
    return state_->withholdEventIds ? std::string() : id;
}

void MemoryCalendarStore::removeEvent(const std::string& id) {
    ++state_->calls;
    state_->checkEventWrite();
    const auto stored = state_->findEvent(id);
    if (id.empty() || stored == state_->events.end()) throw CalendarStoreError("The event no longer exists.");
    state_->events.erase(stored);
}

// An unknown account throws, while an account whose rule refuses gives a refused outcome and an
// empty id. Otherwise the calendar exists at once, even if its rule will take it away later.
CalendarSave MemoryCalendarStore::saveCalendar(const std::string& title, const std::string& sourceId) {
    ++state_->calls;
    const StoreSource& owner = state_->source(sourceId);
    const NewCalendarRule rule = state_->rules[sourceId];
    if (rule.refuses) return {CalendarSave::Outcome::refused, ""};
    const StoreCalendar made = state_->addCalendar(owner, title, true, std::nullopt);
    if (rule.then != NewCalendarRule::Then::keep) {
        // A count of zero or less is treated as 1, so the rule takes effect at the next fresh()
        // and not during this save.
        state_->pending.push_back({made.id, std::max(rule.afterFreshStores, 1), rule});
    }
    return {CalendarSave::Outcome::saved, made.id};
}

std::unique_ptr<CalendarStore> MemoryCalendarStore::fresh() const {
    ++state_->calls;
    ++state_->freshStores;
    // Runs before the new store is handed out, so its first look already shows any removal or
    // replacement that has become due.
    state_->advancePending();
    return std::unique_ptr<CalendarStore>(new MemoryCalendarStore(state_));
}

StoreSource MemoryCalendarStore::addSource(std::string title, CalendarSourceKind kind, NewCalendarRule rule) {
    StoreSource made{state_->newId("account"), std::move(title), kind};
    state_->sources.push_back(made);
    state_->rules[made.id] = rule;
    return made;
}

StoreCalendar MemoryCalendarStore::addCalendar(const std::string& sourceId, std::string title, bool writable,
                                               std::optional<CalendarKind> kind) {
    return state_->addCalendar(state_->source(sourceId), std::move(title), writable, kind);
}

void MemoryCalendarStore::setDefaultCalendar(std::optional<std::string> calendarId) {
    state_->defaultCalendarId = std::move(calendarId);
}

// Skips the checks of saveEvent: the calendar may be missing or read-only, and a write refusal
// does not apply. An id already in the event is overwritten.
std::string MemoryCalendarStore::addEvent(StoreEvent event) {
    event.id = state_->newId("event");
    state_->events.push_back(event);
    return event.id;
}

// Gives a calendar another id while its events and its role as default follow, so only ids that
// callers kept from before stop matching.
std::string MemoryCalendarStore::reissueCalendarId(const std::string& id) {
    const auto found = state_->findCalendar(id);
    if (found == state_->calendars.end()) throw CalendarStoreError("The calendar store has no such calendar.");
    found->id = state_->newId("calendar");
    for (auto& event : state_->events) {
        if (event.calendarId == id) event.calendarId = found->id;
    }
    if (state_->defaultCalendarId == id) state_->defaultCalendarId = found->id;
    return found->id;
}

void MemoryCalendarStore::removeCalendar(const std::string& id) { state_->removeCalendar(id); }

// Changes only what access() reports; the reads and writes of this store do not consult it.
void MemoryCalendarStore::setAccess(CalendarStoreAccess access) { state_->access = access; }

// Prepares later calls of requestFullAccess(); the current access stays as it is until one is
// made. An error takes precedence over granted.
void MemoryCalendarStore::answerAccessRequests(bool granted, std::optional<std::string> error) {
    state_->grantsAccess = granted;
    state_->accessError = std::move(error);
}

// The sentence becomes the text of the thrown error; passing no value lets event writes through
// again.
void MemoryCalendarStore::refuseEventWrites(std::optional<std::string> sentence) {
    state_->eventWriteRefusal = std::move(sentence);
}

void MemoryCalendarStore::withholdEventIds(bool withhold) { state_->withholdEventIds = withhold; }

std::vector<StoreEvent> MemoryCalendarStore::allEvents() const { return state_->events; }

std::size_t MemoryCalendarStore::callCount() const { return state_->calls; }

std::size_t MemoryCalendarStore::freshStoresMade() const { return state_->freshStores; }

}  // namespace zorvimate
