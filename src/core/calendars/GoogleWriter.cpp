/*
 * Writes feed events and markers to Google Calendar over REST and finds them again by private
 * extended properties stored on each event. Creating and updating share one body builder, so both
 * shape an event alike and renew its ownership mark, UID and hash. Both listings run through
 * `eachPage`, which filters on the server, checks the form of each page and hands items to a
 * callback that checks the mark again. Event calls act on `calendarId_`, which must be set first,
 * by the setter, `createCalendar` or a successful `findCalendar`.
 */
#include "core/calendars/GoogleWriter.hpp"

#include <unordered_set>

#include "core/accounts/OAuth.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/FeedClock.hpp"

namespace zorvimate {
namespace {

// These names are stored on events already written; after a rename the listings would no longer
// recognise those events, and `ownedFilter` spells the first one out again.
constexpr const char* ownedKey = "lumbrix_owned";
constexpr const char* uidKey = "lumbrix_uid";
constexpr const char* hashKey = "lumbrix_hash";
// The filter's "=" is already encoded: the query goes out as written.
constexpr std::string_view ownedFilter = "privateExtendedProperty=lumbrix_owned%3Dtrue";

const char* markerKey(MarkerKind kind) {
    return kind == MarkerKind::heartbeat ? "lumbrix_heartbeat" : "lumbrix_alert";
}

// Cuts the nine characters of a time part such as "T00:00:00", so "2030-05-03T00:00:00" becomes
// "2030-05-03".
std::string dayText(const WallTime& day) { return day.apiDateTime().substr(0, day.apiDateTime().size() - 9); }

nlohmann::json timeOf(const WallTime& value) { return {{"dateTime", FeedClock::isoText(value)}}; }

}  // namespace

std::vector<std::string> GoogleWriter::scopes() { return {std::string(OAuth::googleCalendarScope), "email"}; }

bool GoogleWriter::hasCalendarScope(std::optional<std::string_view> scope) { return OAuth::hasCalendarScope(scope); }

GoogleWriter::GoogleWriter(TokenProvider& token, const Clock& clock, CloudWriterSetup setup)
    : CloudWriter("google", std::string(defaultBaseURL), token, clock, std::move(setup)) {}

std::string GoogleWriter::eventsPath() const { return "calendars/" + encodedId(calendarId_) + "/events"; }

std::string GoogleWriter::eventPath(const std::string& id) const { return eventsPath() + "/" + eventSegment(id); }

std::string GoogleWriter::createCalendar(const std::string& name) {
    // `sendForId` throws on failure, so the previous calendar id stays in place unless a new one
    // was really returned.
    calendarId_ = sendForId("Create calendar", "POST", baseURL_ + "calendars", {{"summary", name}});
    return calendarId_;
}

std::optional<std::string> GoogleWriter::findCalendar(const std::string& id) {
    // A blank id is answered as gone without a request.
    if (trimmedWhitespace(id).empty()) return std::nullopt;
    const RestReply reply = rest_.send("GET", baseURL_ + "calendars/" + encodedId(id));
    if (reply.status == 404 || reply.status == 410) return std::nullopt;
    const nlohmann::json found = object(reply);
    if (!succeeded(reply) || found.is_discarded()) fail("Find calendar", reply);
    // Finding a calendar also selects it for later event calls. One without a text name returns
    // "", which still means found, unlike an absent result.
    calendarId_ = id;
    return textMember(found, "summary").value_or("");
}

// Follows the listing page by page until no token is left. Items without a usable id or private
// properties are skipped, while a malformed page throws, which discards whatever the caller's
// callback had gathered so far.
void GoogleWriter::eachPage(std::string_view filter, const PageItem& take) {
    const std::string firstPage =
        baseURL_ + eventsPath() + "?" + std::string(filter) + "&maxResults=250&showDeleted=false";
    std::unordered_set<std::string> tokens;
    std::string next = firstPage;
    for (std::size_t pagesRead = 1;; ++pagesRead) {
        const RestReply reply = rest_.send("GET", next);
        const nlohmann::json page = object(reply);
        if (!succeeded(reply) || page.is_discarded()) fail("List events", reply);
        // A page without its items, or with anything but events in them, says
        // nothing about what the calendar holds: taking it for "nothing
        // owned" would create every event again.
        const auto items = page.find("items");
        if (items == page.end() || !items->is_array()) failListing(reply, "a page came without its list of events");
        // A separate pass before any item is handed over, so `take` never sees part of a malformed
        // page.
        for (const auto& item : *items) {
            if (!item.is_object()) failListing(reply, "a page listed something that is not an event");
        }
        for (const auto& item : *items) {
            const auto id = textId(item);
            if (!id) continue;
            const auto properties = item.find("extendedProperties");
            if (properties == item.end() || !properties->is_object()) continue;
            const auto privates = properties->find("private");
            if (privates == properties->end() || !privates->is_object()) continue;
            take(*id, *privates, item);
        }
        const auto token = page.find("nextPageToken");
        if (token == page.end() || token->is_null()) return;
        if (!token->is_string()) failListing(reply, "the next page token is not text");
        followPage(tokens, token->get<std::string>(), pagesRead, reply);
        // Built from the first address each time, so the filter stays and old tokens do not pile
        // up. The token is encoded because characters such as "+" or "=" would change the query.
        next = firstPage + "&pageToken=" + encodedId(token->get<std::string>());
    }
}

OwnedEvents GoogleWriter::listOwned() {
    OwnedEvents owned;
    eachPage(ownedFilter, [&](const std::string& id, const nlohmann::json& privates, const nlohmann::json& item) {
        // The query filters on the owned mark already; a listing that ignored
        // the filter must still not hand over someone else's event.
        if (textMember(privates, ownedKey) != "true") return;
        const auto uid = textMember(privates, uidKey);
        if (!uid || uid->empty()) return;
        // When two events carry the same UID, the one listed later takes the entry.
        owned[*uid] = OwnedEvent{id, textMember(privates, hashKey).value_or(""), readStart(item)};
    });
    return owned;
}

std::vector<std::string> GoogleWriter::listMarkers(MarkerKind kind) {
    const char* mark = markerKey(kind);
    std::vector<std::string> ids;
    // The mark differs by kind, so heartbeats and alerts are listed apart.
    eachPage("privateExtendedProperty=" + std::string(mark) + "%3Dtrue",
             [&](const std::string& id, const nlohmann::json& privates, const nlohmann::json&) {
                 if (textMember(privates, mark) == "true") ids.push_back(id);
             });
    return ids;
}

// Timed events carry "dateTime" and all-day ones "date"; the first that yields a day wins.
std::optional<WallTime> GoogleWriter::readStart(const nlohmann::json& item) {
    const auto start = item.find("start");
    if (start == item.end() || !start->is_object()) return std::nullopt;
    if (auto day = WallTime::fromApiDay(textMember(*start, "dateTime"))) return day;
    return WallTime::fromApiDay(textMember(*start, "date"));
}

// `now` is passed in so that the fallback start and the reminder test use the same moment.
nlohmann::json GoogleWriter::eventBody(const CalEvent& event, const WallTime& now) const {
    const Timing when = timing(event, now);
    nlohmann::json body = {
        {"summary", model_->title(event)},
        {"description", model_->body(event)},
        {"location", event.location},
        {"transparency", asciiLowered(options_.showAs) == "free" ? "transparent" : "opaque"},
        {"reminders", {{"useDefault", false}}},
    };
    // Google's end date is exclusive, which matches the day after the last: an event on 3 May
    // alone goes out as 3 May to 4 May.
    if (when.allDay) {
        body["start"] = {{"date", dayText(when.start)}};
        body["end"] = {{"date", dayText(when.end)}};
        return body;
    }
    body["start"] = timeOf(when.start);
    body["end"] = timeOf(when.end);
    // Without an override the event stays silent, since `useDefault` is false. `reminderOn` is set
    // only when the minutes are present, so the dereference holds.
    if (when.reminderOn) {
        body["reminders"]["overrides"] = nlohmann::json::array(
            {{{"method", "popup"}, {"minutes", *options_.reminderMinutes}}});
    }
    return body;
}

// PUT replaces the whole event, so the private properties must go along on updates too; otherwise
// the event would drop out of `listOwned`.
nlohmann::json GoogleWriter::ownedEventBody(const CalEvent& event, const WallTime& now) const {
    nlohmann::json body = eventBody(event, now);
    body["extendedProperties"] = {
        {"private", {{ownedKey, "true"}, {uidKey, event.uid}, {hashKey, event.eventHash()}}}};
    return body;
}

std::string GoogleWriter::create(const CalEvent& event) {
    return sendForId("Create event", "POST", baseURL_ + eventsPath(), ownedEventBody(event, now()));
}

void GoogleWriter::update(const std::string& id, const CalEvent& event) {
    // For an unusable id `eventPath` throws before anything is sent.
    const RestReply reply = rest_.send("PUT", baseURL_ + eventPath(id), ownedEventBody(event, now()));
    if (!succeeded(reply)) fail("Update event", reply);
}

void GoogleWriter::deleteEvent(const std::string& id) {
    // No event of ours has such an id: there is nothing of ours to remove.
    if (!usableId(id)) return;
    const RestReply reply = rest_.send("DELETE", baseURL_ + eventPath(id));
    // 404 and 410 mean the event is already gone, which is the wanted result, so deleting twice
    // succeeds.
    if (!succeeded(reply) && reply.status != 404 && reply.status != 410) fail("Delete event", reply);
}

std::string GoogleWriter::upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId,
                                       const std::string& title, const std::string& body, const WallTime& start,
                                       const WallTime& end) {
    const bool heartbeat = kind == MarkerKind::heartbeat;
    // Markers carry their own key and not `ownedKey`, which keeps them out of `listOwned`. They
    // leave the time free, and the popup at 0 minutes appears at the start.
    const nlohmann::json marker = {
        {"summary", title},
        {"description", body},
        {"transparency", "transparent"},
        {"extendedProperties", {{"private", {{markerKey(kind), "true"}}}}},
        {"start", timeOf(start)},
        {"end", timeOf(end)},
        {"reminders",
         {{"useDefault", false}, {"overrides", nlohmann::json::array({{{"method", "popup"}, {"minutes", 0}}})}}},
    };
    if (existingId && usableId(*existingId)) {
        const RestReply reply = rest_.send("PUT", baseURL_ + eventPath(*existingId), marker);
        // A marker that is gone falls through to the create below; any other failure throws, so no
        // second marker is made while the first may still exist.
        if (reply.status != 404 && reply.status != 410) {
            const auto id = textId(object(reply));
            if (!succeeded(reply) || !id) fail(heartbeat ? "Heartbeat update" : "Alert update", reply);
            return *id;
        }
    }
    return sendForId(heartbeat ? "Heartbeat create" : "Alert create", "POST", baseURL_ + eventsPath(), marker);
}

// Asks about the given calendar without selecting it, and one item is enough to answer. An error
// status or unreadable reply also gives false, so false alone does not prove that nothing is
// owned.
bool GoogleWriter::hasOwnedEvents(const std::string& calendarId) {
    const RestReply reply = rest_.send(
        "GET", baseURL_ + "calendars/" + encodedId(calendarId) + "/events?" + std::string(ownedFilter) + "&maxResults=1");
    const nlohmann::json page = object(reply);
    if (!succeeded(reply) || page.is_discarded()) return false;
    const auto items = page.find("items");
    return items != page.end() && items->is_array() && !items->empty();
}

}  // namespace zorvimate
