/*
 * Keeps the program's events and markers in one calendar of a device store, recognising its own
 * entries by the URL they carry and by nothing else. `findCalendar` or `createCalendar` settles
 * which calendar is the target and leaves its identifier in `calendarId_`, which listing, creating
 * and the lookup by UID then read. `create` and `update` share one path: look for an owned event,
 * fill it from the feed event, save it. Both marks are written and parsed here, so the two
 * directions have to stay in step. Deleting goes by event id alone and does not consult
 * `calendarId_`.
 */
#include "platform/EventKitWriter.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/calendars/EventTiming.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/net/PercentEncoding.hpp"
#include "core/net/UrlParts.hpp"

namespace zorvimate {
namespace {

using Seconds = std::chrono::duration<double>;

// Atomic because every writer in the process shares it. A wait computes its deadline once at the
// start, so a change made meanwhile does not move that deadline.
std::atomic<double> settleSecondsValue{90};

// These paths are stored inside people's calendars. With a different path, events saved earlier
// would no longer count as owned: they would drop out of `listOwned`, and `create` would add
// second copies beside them.
constexpr std::string_view ownedPath = "/e";
constexpr std::string_view markerPath = "/m";

// The same words are written by `markerURL` and compared in `markerKind`, so changing one orphans
// the markers already stored.
std::string_view kindText(MarkerKind kind) { return kind == MarkerKind::heartbeat ? "heartbeat" : "alert"; }

// UID and hash are joined with "&" and "=", so they are encoded first; a bare "&" inside a UID
// would end the item early when the mark is read back.
std::string queryValue(std::string_view text) { return percentEncoded(text, PercentKeep::queryComponent); }

/// The parts of a URL that points at the site, with the path it has; absent
/// for no URL, one that does not parse on its own, or another host.
std::optional<UrlParts> siteParts(std::string_view site, const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    auto parts = UrlParts::parse(*url);
    if (!parts) return std::nullopt;
    const auto host = parts->host();
    // Both sides are lower-cased, so a store that hands the host back in another case still
    // matches. The path is left to the callers, which tell events from markers by it.
    if (!host || !EventKitWriter::ownedHosts(site).contains(asciiLowered(*host))) return std::nullopt;
    return parts;
}

/// The text of the first query item of that name; absent when it is missing or has no value.
std::optional<std::string> itemValue(const UrlParts& parts, std::string_view name) {
    // Two layers of optional: the outer one says whether the item is there, the inner one whether
    // it has a value.
    auto item = parts.queryItem(name);
    if (!item || !*item) return std::nullopt;
    return std::move(**item);
}

// Turns a missing calendar into an error with code 404, so that no caller goes on with an empty
// calendar identifier.
StoreCalendar requireCalendar(const CalendarStore& store, const std::string& id) {
    auto found = store.calendar(id);
    if (!found) throw CalendarWriteError("Find calendar", 404, std::nullopt, "The calendar no longer exists.");
    return std::move(*found);
}

/// A whole number of seconds for a log line; a value that is no number at all counts as 0.
long long wholeSeconds(double seconds) { return std::isfinite(seconds) ? static_cast<long long>(seconds) : 0; }

}  // namespace

EventKitWriter::AccountRefused::AccountRefused(std::string account, bool isGoogle, std::string accountId)
    : ZorvimateError("The calendar account does not let new calendars be added."),
      account_(std::move(account)),
      isGoogle_(isGoogle),
      accountId_(std::move(accountId)) {}

// An empty model or site is resolved here, once. The writer keeps what it got for its whole life,
// even if another edition comes into force later.
EventKitWriter::EventKitWriter(CalendarStore& store, const Clock& clock, Sleeper& sleeper, EventKitWriterSetup setup)
    : store_(store),
      clock_(clock),
      sleeper_(sleeper),
      model_(setup.model ? std::move(setup.model) : FeedModel::current()),
      site_(setup.site.empty() ? Product::currentShared()->site : std::move(setup.site)),
      stop_(std::move(setup.stop)) {}

// The marks.

std::string EventKitWriter::ownershipURL(std::string_view site, std::string_view uid, std::string_view hash) {
    // UID "a1" with hash "9f" gives the path and query "/e?u=a1&h=9f", which `ownership` takes
    // apart again.
    return "https://" + std::string(site) + std::string(ownedPath) + "?u=" + queryValue(uid) + "&h=" + queryValue(hash);
}

std::string EventKitWriter::markerURL(std::string_view site, MarkerKind kind) {
    return "https://" + std::string(site) + std::string(markerPath) + "?k=" + std::string(kindText(kind));
}

std::set<std::string> EventKitWriter::ownedHosts(std::string_view site) { return {asciiLowered(site)}; }

// The UID is required, the hash is not: "/e?u=a1" still counts as owned, with an empty hash, while
// "/e?h=9f" does not. The path must match exactly, so a marker's URL is never an ownership mark.
std::optional<EventKitWriter::Ownership> EventKitWriter::ownership(std::string_view site,
                                                                   const std::optional<std::string>& url) {
    const auto parts = siteParts(site, url);
    if (!parts || parts->get(UrlParts::Part::path) != ownedPath) return std::nullopt;
    auto uid = itemValue(*parts, "u");
    if (!uid || uid->empty()) return std::nullopt;
    return Ownership{std::move(*uid), itemValue(*parts, "h").value_or("")};
}

// An absent or unknown kind gives no marker, so an event with such a URL is neither rewritten nor
// deleted as one.
std::optional<MarkerKind> EventKitWriter::markerKind(std::string_view site, const std::optional<std::string>& url) {
    const auto parts = siteParts(site, url);
    if (!parts || parts->get(UrlParts::Part::path) != markerPath) return std::nullopt;
    const auto kind = itemValue(*parts, "k");
    if (kind == kindText(MarkerKind::heartbeat)) return MarkerKind::heartbeat;
    if (kind == kindText(MarkerKind::alert)) return MarkerKind::alert;
    return std::nullopt;
}

// Reading and writing events.

std::vector<StoreEvent> EventKitWriter::windowEvents(const std::string& calendarId) const {
    // Two calendar years either side of now, on the device's calendar.
    const Instant now = clock_.now();
    const auto& zone = FeedClock::machineZone();
    const WallTime here = WallTime::inZone(now, zone);
    // The years are added on the wall clock: a now of 10 March 2025 gives 10 March 2023 to 10
    // March 2027. Where a bound has no instant in the zone it becomes now, which leaves that side
    // of the window empty.
    const Instant from = here.addingYears(-2).dateIn(zone).value_or(now);
    const Instant to = here.addingYears(2).dateIn(zone).value_or(now);
    return store_.events(calendarId, from, to);
}

// Looks by id first, then by UID among the target calendar's events. The second search sees only
// the window of `windowEvents`; an owned event further away is found by its id alone.
std::optional<StoreEvent> EventKitWriter::existingEvent(const std::string& id, const std::string& uid) const {
    if (!id.empty()) {
        // Only an event that carries the ownership mark: an id that names a
        // person's own event is treated as unknown, so it is never rewritten.
        auto found = store_.event(id);
        // The mark is enough here: its UID is not compared with `uid`, and `fill` writes the new
        // UID into the event afterwards.
        if (found && ownership(site_, found->url)) return found;
    }
    // A missing calendar means "not found" here rather than an error. `create` then meets the same
    // gap in `targetCalendar`, which throws.
    if (!store_.calendar(calendarId_)) return std::nullopt;
    for (auto& event : windowEvents(calendarId_)) {
        const auto owned = ownership(site_, event.url);
        if (owned && owned->uid == uid) return std::move(event);
    }
    return std::nullopt;
}

// Overwrites the content but leaves `id` and `calendarId` alone, so an event that was found is
// saved under its own identifier and a new one still has none.
void EventKitWriter::fill(StoreEvent& target, const CalEvent& event, const WallTime& now) const {
    target.title = model_->title(event);
    target.notes = model_->body(event);
    target.location = event.location.empty() ? std::nullopt : std::optional<std::string>(event.location);
    // The hash travels with the event, so `listOwned` can hand it back without working it out from
    // the stored text.
    target.url = ownershipURL(site_, event.uid, event.eventHash());
    // Any value other than "free", in whatever case, means busy.
    target.availability = asciiLowered(options_.showAs) == "free" ? EventAvailability::free : EventAvailability::busy;
    // Cleared before the all-day branch, which returns early: all-day events end up without an
    // alarm, and a rewritten event loses its old ones.
    target.alarmOffsets.clear();

    const EventTiming timing = EventTiming::of(*model_, options_, event, now);
    const Instant moment = clock_.now();
    if (timing.allDay) {
        // A floating all-day event: the store wants the first and the last
        // day at midnight on the device's own clock.
        const auto& zone = FeedClock::machineZone();
        target.allDay = true;
        target.timeZone.reset();
        target.start = timing.start.dateIn(zone).value_or(moment);
        // The timing's end is the midnight after the last day, the store wants the last day
        // itself. Taking 86400 s off in UTC moves the wall date by exactly one day, even across a
        // clock change. An event on 5 May alone has the end 6 May 00:00, which becomes 5 May, the
        // same as its start.
        const WallTime lastDay = WallTime::fromUtc(timing.end.utcDate() - Seconds(86400));
        target.end = lastDay.dateIn(zone).value_or(target.start);
        return;
    }
    target.allDay = false;
    // Timed events are placed in the feed's zone, unlike the all-day ones above, which use the
    // device's.
    target.timeZone = FeedClock::zoneId();
    target.start = timing.start.dateIn(FeedClock::zone()).value_or(moment);
    target.end = timing.end.dateIn(FeedClock::zone()).value_or(target.start + Seconds(3600));
    // Offsets are seconds relative to the start, negative before it: 15 minutes become -900.
    // `reminderOn` has to imply that `reminderMinutes` is set.
    if (timing.reminderOn) target.alarmOffsets.push_back(-60.0 * static_cast<double>(*options_.reminderMinutes));
}

// Callers hand the identifier on as the key for later updates and deletions, so an empty one is an
// error.
std::string EventKitWriter::savedIdentifier(const StoreEvent& event) {
    std::string id = store_.saveEvent(event);
    if (id.empty()) {
        throw CalendarWriteError("Save event", 500, std::nullopt,
                                 "The calendar store gave the saved event no identifier.");
    }
    return id;
}

StoreCalendar EventKitWriter::targetCalendar() const { return requireCalendar(store_, calendarId_); }

// The writer interface.

std::optional<std::string> EventKitWriter::findCalendar(const std::string& id) {
    if (trimmedBlanks(id).empty()) return std::nullopt;
    store_.refreshSourcesIfNecessary();
    auto found = store_.calendar(id);
    if (!found) {
        // Only after a first miss: the reset makes the store open its calendars anew, in case its
        // present view is out of date.
        store_.reset();
        found = store_.calendar(id);
    }
    if (found) {
        // Finding a calendar also makes it the target. When nothing is found, `calendarId_` keeps
        // its earlier value.
        calendarId_ = id;
        return found->title;
    }

    const std::string expected(trimmedBlanks(expectedTitle_));
    if (expected.empty()) return std::nullopt;
    const auto calendars = store_.calendars();
    // The title must match exactly, and the first match in the store's order wins. Read-only
    // calendars are passed over because events have to be written to the one chosen.
    const auto candidate = std::find_if(calendars.begin(), calendars.end(), [&](const StoreCalendar& calendar) {
        return calendar.title == expected && calendar.allowsContentModifications;
    });
    if (candidate == calendars.end()) return std::nullopt;
    // Looked up once more by its identifier, so a calendar that is listed but cannot be fetched is
    // not adopted.
    const auto followed = store_.calendar(candidate->id);
    if (!followed) return std::nullopt;
    CoreLog::log("Calendar '" + CoreLog::quoted(expected) +
                 "': its identifier changed (the account re-issued it) - following it.");
    calendarId_ = candidate->id;
    // Called after `calendarId_` has changed, so the callback already sees the new target.
    if (rebound_) rebound_(candidate->id);
    return candidate->title;
}

OwnedEvents EventKitWriter::listOwned() {
    // Throws when the calendar is gone; an empty result would read as a calendar that holds no
    // owned events.
    const StoreCalendar calendar = targetCalendar();
    OwnedEvents owned;
    for (const auto& event : windowEvents(calendar.id)) {
        const auto mark = ownership(site_, event.url);
        if (!mark || event.id.empty()) continue;
        // Two events with the same UID leave one entry, the later one in the store's order.
        owned[mark->uid] = OwnedEvent{event.id, mark->hash, WallTime::inZone(event.start, FeedClock::zone())};
    }
    return owned;
}

std::string EventKitWriter::create(const CalEvent& event) {
    // The empty id skips the lookup by id, so only the UID decides whether this is a rewrite.
    std::optional<StoreEvent> target = existingEvent("", event.uid);
    if (!target) {
        target.emplace();
        target->calendarId = targetCalendar().id;
    }
    fill(*target, event, FeedClock::now(clock_));
    return savedIdentifier(*target);
}

void EventKitWriter::update(const std::string& id, const CalEvent& event) {
    std::optional<StoreEvent> target = existingEvent(id, event.uid);
    // `create` searches for the UID once more before it makes the event. The new identifier is not
    // returned from here; a caller gets it from `listOwned`.
    if (!target) {
        (void)create(event);
        return;
    }
    fill(*target, event, FeedClock::now(clock_));
    (void)store_.saveEvent(*target);
}

void EventKitWriter::deleteEvent(const std::string& id) {
    const auto found = store_.event(id);
    // An event that is already gone counts as deleted, so a repeated deletion does no harm.
    if (!found) return;
    // An id that names an event without the program's mark is treated as
    // unknown: a person's own event is never removed.
    if (!ownership(site_, found->url) && !markerKind(site_, found->url)) return;
    store_.removeEvent(found->id);
}

std::string EventKitWriter::upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId,
                                         const std::string& title, const std::string& body, const WallTime& start,
                                         const WallTime& end) {
    std::optional<StoreEvent> target;
    if (existingId && !existingId->empty()) {
        // Only a marker of this kind is rewritten in place; a stale or edited
        // id that names any other event gets a new marker instead.
        auto found = store_.event(*existingId);
        // An event without a marker URL has no kind and so never equals `kind`. There is no search
        // for an existing marker: without a valid id a new one is made, so the caller has to keep
        // the identifier returned.
        if (found && markerKind(site_, found->url) == kind) target = std::move(found);
    }
    if (!target) {
        target.emplace();
        target->calendarId = targetCalendar().id;
    }
    target->title = title;
    target->notes = body;
    target->url = markerURL(site_, kind);
    target->availability = EventAvailability::free;
    target->allDay = false;
    target->timeZone = FeedClock::zoneId();
    target->start = start.dateIn(FeedClock::zone()).value_or(clock_.now());
    target->end = end.dateIn(FeedClock::zone()).value_or(target->start + Seconds(1800));
    // One alarm, at the very moment the marker starts.
    target->alarmOffsets = {0};
    return savedIdentifier(*target);
}

std::string EventKitWriter::createCalendar(const std::string& name) {
    // The progress function does nothing but has to be there, because `waitForSettle` calls it
    // without checking for an empty one.
    return createCalendar(name, std::nullopt, [](const std::string&) {}).id;
}

// The set-up.

EventKitWriter::Access EventKitWriter::access(const CalendarStore& store) {
    switch (store.access()) {
        case CalendarStoreAccess::notDetermined: return Access::notAsked;
        case CalendarStoreAccess::restricted:
        case CalendarStoreAccess::denied: return Access::denied;
        case CalendarStoreAccess::fullAccess:
        // Write-only access counts as granted too.
        case CalendarStoreAccess::writeOnly: return Access::granted;
    }
    return Access::granted;
}

bool EventKitWriter::requestAccess() { return store_.requestFullAccess(); }

std::vector<EventKitWriter::CalendarRow> EventKitWriter::writableCalendars() {
    store_.refreshSourcesIfNecessary();
    std::vector<CalendarRow> rows;
    for (const auto& calendar : store_.calendars()) {
        if (!calendar.allowsContentModifications) continue;
        // Checked by kind as well, so these stay out even if a store reports them as writable.
        if (calendar.kind == CalendarKind::subscription || calendar.kind == CalendarKind::birthday) continue;
        rows.push_back({calendar.id, calendar.title, calendar.source.title});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const CalendarRow& a, const CalendarRow& b) {
        return std::tie(a.account, a.title) < std::tie(b.account, b.title);
    });
    return rows;
}

bool EventKitWriter::offeredBefore(const StoreSource& a, const StoreSource& b,
                                   const std::optional<std::string>& defaultId) {
    // A strict weak ordering, so the sort is defined: an element that came
    // before itself would leave the sort's result undefined.
    const auto isDefault = [&](const StoreSource& source) { return defaultId == source.id; };
    const auto isLocal = [](const StoreSource& source) { return source.kind == CalendarSourceKind::local; };
    // Tested before the local rule, so a default account that is local still comes first. With a
    // local default "Home", others "Work" and "Alpha" and a local "Stub", the order is Home,
    // Alpha, Work, Stub.
    if (isDefault(a) || isDefault(b)) return isDefault(a) && !isDefault(b);
    if (isLocal(a)) return false;
    if (isLocal(b)) return true;
    return a.title < b.title;
}

std::vector<EventKitWriter::AccountRow> EventKitWriter::accountsForNewCalendar() const {
    std::vector<StoreSource> kept;
    for (auto& source : store_.sources()) {
        const bool takesCalendars = source.kind == CalendarSourceKind::local ||
                                    source.kind == CalendarSourceKind::exchange ||
                                    source.kind == CalendarSourceKind::calDAV;
        if (takesCalendars && !accountsThatRefuse_.contains(source.id) && !isGoogleSource(source)) {
            kept.push_back(std::move(source));
        }
    }
    // The default account may be one that was filtered out above. It then matches nothing in
    // `kept`, and the other non-local accounts lead by title.
    const auto defaultCalendar = store_.defaultCalendarForNewEvents();
    const std::optional<std::string> defaultId =
        defaultCalendar ? std::optional<std::string>(defaultCalendar->source.id) : std::nullopt;
    // Local accounts compare equal, so they stay in the store's order.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const StoreSource& a, const StoreSource& b) { return offeredBefore(a, b, defaultId); });
    std::vector<AccountRow> rows;
    rows.reserve(kept.size());
    for (const auto& source : kept) rows.push_back({source.id, source.title});
    return rows;
}

// `accountsForNewCalendar` drops these accounts silently; this is how a caller learns that there
// is one.
bool EventKitWriter::hasGoogleAccount() const {
    const auto sources = store_.sources();
    return std::any_of(sources.begin(), sources.end(), isGoogleSource);
}

// Judged by the title, as the source kind only says CalDAV. An account titled "Work" counts as
// ordinary CalDAV, wherever it is hosted.
bool EventKitWriter::isGoogleSource(const StoreSource& source) {
    if (source.kind != CalendarSourceKind::calDAV) return false;
    const std::string title = asciiLowered(source.title);
    return title.find("gmail") != std::string::npos || title.find("google") != std::string::npos;
}

EventKitWriter::NewCalendar EventKitWriter::createCalendar(const std::string& name,
                                                           const std::optional<std::string>& sourceId,
                                                           const std::function<void(const std::string&)>& progress) {
    const auto sources = store_.sources();
    const auto first = [&](const auto& test) -> std::optional<StoreSource> {
        const auto found = std::find_if(sources.begin(), sources.end(), test);
        if (found == sources.end()) return std::nullopt;
        return *found;
    };
    std::optional<StoreSource> account;
    // The account is the first of these that exists: the preferred one, that of the default
    // calendar, a CalDAV one that is not Google's, a local one. A preferred id that is no longer
    // there falls through without an error.
    if (sourceId) account = first([&](const StoreSource& source) { return source.id == *sourceId; });
    if (!account) {
        if (const auto defaultCalendar = store_.defaultCalendarForNewEvents()) account = defaultCalendar->source;
    }
    if (!account) {
        account = first([](const StoreSource& source) {
            return source.kind == CalendarSourceKind::calDAV && !isGoogleSource(source);
        });
    }
    if (!account) account = first([](const StoreSource& source) { return source.kind == CalendarSourceKind::local; });
    if (!account) throw EventKitError("No calendar account on this device can take a new calendar.");

    const std::string title(trimmedBlanks(name));
    // Reusing a writable calendar of the same title in the same account keeps a repeated set-up
    // from making a second one. Nothing was created, so there is no wait and it counts as settled.
    for (const auto& calendar : store_.calendars()) {
        if (calendar.source.id == account->id && calendar.title == title && calendar.allowsContentModifications) {
            calendarId_ = calendar.id;
            return {calendar.id, true, true};
        }
    }

    const CalendarSave saved = store_.saveCalendar(title, account->id);
    if (saved.outcome == CalendarSave::Outcome::refused) {
        // Remembered before the throw, so the next `accountsForNewCalendar` no longer offers this
        // account. `calendarId_` is unchanged.
        accountsThatRefuse_.insert(account->id);
        throw AccountRefused(account->title, isGoogleSource(*account), account->id);
    }
    // Only an Exchange account is waited for, since it may replace the new calendar with a copy
    // under another identifier.
    if (account->kind != CalendarSourceKind::exchange) {
        calendarId_ = saved.id;
        return {saved.id, false, true};
    }

    const Settle settle = waitForSettle(saved.id, title, *account, progress);
    // `calendarId_` is still the earlier one here. The new calendar is not removed on cancelling,
    // so a later call with the same name can reuse it if it is still there.
    if (settle.cancelled) throw PauseCancelled();
    if (!settle.id) {
        throw EventKitError(account->title +
                            " removed the calendar right after it was made. Make it in that account's own app, "
                            "then pick it under 'Or use one you already have'.");
    }
    calendarId_ = *settle.id;
    return {*settle.id, false, settle.settled};
}

double EventKitWriter::settleSeconds() { return settleSecondsValue.load(); }

void EventKitWriter::setSettleSeconds(double seconds) { settleSecondsValue.store(seconds); }

std::string EventKitWriter::waitingText(std::string_view account, double secondsLeft) {
    // Rounded up, so 12.2 shows as 13 and the text does not reach 0 while time is left.
    return "Waiting for " + std::string(account) + " to confirm the new calendar\u2026 up to " +
           std::to_string(wholeSeconds(std::ceil(secondsLeft))) + " seconds more. Leave this screen open.";
}

// Waits until the calendar just saved disappears, then takes the copy that stands in its place. If
// it is still there at the deadline it is used as it is, marked as not settled.
EventKitWriter::Settle EventKitWriter::waitForSettle(const std::string& savedId, const std::string& title,
                                                     const StoreSource& account,
                                                     const std::function<void(const std::string&)>& progress) {
    const Instant deadline = clock_.now() + Seconds(settleSeconds());
    const std::string quotedTitle = CoreLog::quoted(title);
    const Settle cancelled{std::nullopt, false, true};
    while (true) {
        const Instant now = clock_.now();
        // Tested before each pause, so a limit of 0 returns the saved identifier without a single
        // look. A look begun just before the deadline may end a little after it.
        if (!(now < deadline)) {
            CoreLog::log("Calendar '" + quotedTitle + "': the account did not replace it within " +
                         std::to_string(wholeSeconds(settleSeconds())) +
                         " s - using it; a later copy is followed by title.");
            return {savedId, false, false};
        }
        if (stop_.stop_requested()) return cancelled;
        progress(waitingText(account.title, std::chrono::duration_cast<Seconds>(deadline - now).count()));
        try {
            sleeper_.sleep(2);
        } catch (const PauseCancelled&) {
            return cancelled;
        }
        // Asked again because a sleeper may return normally although a stop was requested
        // meanwhile; the store is then not queried any more.
        if (stop_.stop_requested()) return cancelled;

        // A new store object for every look, so the account's latest state is seen.
        const auto fresh = store_.fresh();
        std::vector<std::string> copies;
        bool stillThere = false;
        for (const auto& calendar : fresh->calendars()) {
            if (calendar.source.id != account.id || calendar.title != title || !calendar.allowsContentModifications) {
                continue;
            }
            if (calendar.id == savedId) stillThere = true;
            copies.push_back(calendar.id);
        }
        // A copy alone does not end the wait. With A saved, looks that show A, then A and B, go
        // on; one that shows only B returns B. A single look that shows neither ends it as
        // removed.
        if (stillThere) continue;
        if (!copies.empty()) {
            CoreLog::log("Calendar '" + quotedTitle + "': the account replaced it with its own copy - using that (" +
                         copies.front() + ").");
            return {copies.front(), true, false};
        }
        CoreLog::log("Calendar '" + quotedTitle + "': the account removed it after it was made.");
        // No identifier and not cancelled: `createCalendar` tells this from a cancelled wait by
        // the last flag and reports that the account removed the calendar.
        return {std::nullopt, true, false};
    }
}

}  // namespace zorvimate
