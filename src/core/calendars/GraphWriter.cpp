/*
 * Writes feed events and marker events into an Outlook calendar over Microsoft Graph and reads
 * back which of them belong to this product. createCalendar and findCalendar set calendarId_, and
 * eventsPath builds the later event requests on it, so one of them or the setup has to supply the
 * id first. New events get an extension record with uid and product; eachPage and readOwned bring
 * those records back, and isOwned decides from them whose event it is. The calendar lookups at the
 * end take a calendar id or name as an argument and leave calendarId_ as it was.
 */
#include "core/calendars/GraphWriter.hpp"

#include <unordered_set>

#include <unicode/unistr.h>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/fetch/FeedBackoff.hpp"
#include "core/net/PercentEncoding.hpp"
#include "core/net/UrlParts.hpp"

namespace zorvimate {
namespace {

// Without $expand, Graph leaves extensions out of its replies, and readOwned would find no record
// on any event. The blanks in this text are left for url() to encode.
std::string extensionFilter() {
    return "$expand=extensions($filter=id eq '" + std::string(GraphWriter::extensionName) + "')";
}

// The page's "value" when it is an array of objects; null otherwise.
const nlohmann::json* valueArray(const nlohmann::json& page) {
    // The result points into the page passed in, so that page has to outlive it; callers keep it
    // in a local variable.
    if (!page.is_object()) return nullptr;
    const auto values = page.find("value");
    if (values == page.end() || !values->is_array()) return nullptr;
    for (const auto& value : *values) {
        // One element that is no object rejects the whole page, so a damaged listing is reported
        // instead of being read as a shorter one.
        if (!value.is_object()) return nullptr;
    }
    return &*values;
}

// Scheme, host and effective port, lower-cased; absent for text that is no URL.
std::optional<std::string> origin(const std::string& url) {
    const auto parts = UrlParts::parse(url);
    if (!parts) return std::nullopt;
    const std::string scheme = asciiLowered(parts->get(UrlParts::Part::scheme).value_or(""));
    const std::string host = asciiLowered(parts->host().value_or(""));
    const std::string port = parts->get(UrlParts::Part::port).value_or(scheme == "https" ? "443" : "80");
    return scheme + "://" + host + ":" + port;
}

// Calendar names are people's own words: "Dienstplan" and "DIENSTPLAN" or
// "Ärzte" and "ÄRZTE" are the same name, so the whole of Unicode's case
// folding applies, not only the ASCII letters.
std::string foldedCase(std::string_view text) {
    std::string folded;
    // Folding can change the length of the text: "Straße" and "STRASSE" both become "strasse". The
    // result is meant for comparing, not for showing. ICU takes the length as a 32-bit number,
    // hence the cast.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .foldCase()
        .toUTF8String(folded);
    return folded;
}

}  // namespace

std::vector<std::string> GraphWriter::scopes() { return {"Calendars.ReadWrite", "User.Read"}; }

GraphWriter::GraphWriter(TokenProvider& token, const Clock& clock, CloudWriterSetup setup)
    : CloudWriter("outlook", std::string(defaultBaseURL), token, clock, std::move(setup)) {}

std::string GraphWriter::url(std::string_view path) const {
    // Only the text after the first "?" is encoded here. The part before it is copied as it
    // stands, so ids must already be encoded; a raw "?" in an id would start the query too early.
    const std::size_t question = path.find('?');
    if (question == std::string_view::npos) return baseURL_ + std::string(path);
    return baseURL_ + std::string(path.substr(0, question)) + "?" +
           percentEncoded(path.substr(question + 1), PercentKeep::query);
}

// Reads calendarId_ at the time of the call, so a createCalendar or findCalendar in between
// redirects the requests that follow.
std::string GraphWriter::eventsPath() const { return "me/calendars/" + encodedId(calendarId_) + "/events"; }

std::string GraphWriter::preferHeader(std::string_view zoneId) {
    return "outlook.timezone=\"" + std::string(zoneId) + "\"";
}

nlohmann::json GraphWriter::extension(const nlohmann::json& fields) const {
    nlohmann::json record = {{"@odata.type", "microsoft.graph.openTypeExtension"},
                             {"extensionName", std::string(extensionName)}};
    // Fields are added after the two fixed members, so a field of the same name would replace one
    // of them. Callers pass pairs such as {"icsUid", uid}, which the JSON library turns into an
    // object.
    for (const auto& [key, value] : fields.items()) record[key] = value;
    // Graph expects a list of extensions even for a single one; array() states that outright
    // instead of leaving it to how braces are interpreted.
    return nlohmann::json::array({record});
}

std::string GraphWriter::createCalendar(const std::string& name) {
    calendarId_ = sendForId("Create calendar", "POST", url("me/calendars"), {{"name", name}});
    return calendarId_;
}

std::optional<std::string> GraphWriter::findCalendar(const std::string& id) {
    if (trimmedWhitespace(id).empty()) return std::nullopt;
    const RestReply reply = rest_.send("GET", url("me/calendars/" + encodedId(id) + "?$select=id,name"));
    // Checked before the body is looked at, because a missing calendar is an ordinary answer here
    // and its error body has no calendar id.
    if (reply.status == 404) return std::nullopt;
    const nlohmann::json found = object(reply);
    const auto returned = textId(found);
    if (!succeeded(reply) || !returned) fail("Find calendar", reply);
    calendarId_ = *returned;
    // A calendar without a name gives an empty text, which still means found; only an absent
    // result means there is no such calendar.
    return textMember(found, "name").value_or("");
}

// Gives one entry per extension record that has an icsUid, so markers, whose record has none, drop
// out here. Ownership is not judged: entries of other products are returned too.
std::vector<GraphWriter::Entry> GraphWriter::readOwned(const nlohmann::json& page) {
    std::vector<Entry> entries;
    const auto values = page.find("value");
    if (values == page.end() || !values->is_array()) return entries;
    for (const auto& event : *values) {
        const auto id = textId(event);
        if (!id) continue;
        const auto extensions = event.find("extensions");
        if (extensions == event.end() || !extensions->is_array()) continue;
        const auto start = event.find("start");
        // An unreadable start leaves the day absent but keeps the entry, so the event still counts
        // as present in the calendar.
        const auto day = start != event.end() && start->is_object()
                             ? WallTime::fromApiDay(textMember(*start, "dateTime"))
                             : std::nullopt;
        for (const auto& record : *extensions) {
            const auto uid = textMember(record, "icsUid");
            if (!uid) continue;
            entries.push_back(Entry{*uid, *id, day, textMember(record, "product")});
        }
    }
    return entries;
}

bool GraphWriter::isOwned(const std::optional<std::string>& product, const std::string& uid) const {
    // A product name settles the matter whatever the uid, so another product's event stays foreign
    // even when its uid is in our feed. The uid is asked about only when the name is absent or
    // empty.
    if (product && !product->empty()) return asciiLowered(*product) == asciiLowered(productName_);
    return knownUid_ ? knownUid_(uid) : true;
}

bool GraphWriter::sameService(const std::string& link) const {
    const auto linkOrigin = origin(link);
    // Both sides must match in scheme, host and port, and the link must be https, so a base
    // address with plain http accepts no further page.
    return linkOrigin && linkOrigin->starts_with("https://") && linkOrigin == origin(baseURL_);
}

void GraphWriter::eachPage(std::string next, const std::function<void(const nlohmann::json&)>& take) {
    // The first URL counts as visited from the start, so a link leading back to it is recognisable
    // as a repeat.
    std::unordered_set<std::string> links{next};
    for (std::size_t pagesRead = 1;; ++pagesRead) {
        // The header makes Graph give times in the feed's zone instead of UTC. An all-day event on
        // 5 May in Berlin would otherwise start at 22:00 on 4 May, and readOwned would take the
        // wrong day.
        const RestReply reply = rest_.send("GET", next, std::nullopt, {{"Prefer", preferHeader(FeedClock::zoneId())}});
        const nlohmann::json page = object(reply);
        if (!succeeded(reply) || !valueArray(page)) fail("List events", reply);
        // Pages are handed over before the next link is checked. When a later page fails, the
        // exception leaves the caller's function too, so its partly filled result is dropped.
        take(page);
        const auto found = page.find("@odata.nextLink");
        // A missing or null link marks the last page and is the only regular way out of the loop.
        if (found == page.end() || found->is_null()) return;
        // A link that cannot be followed leaves the later pages unread: the
        // events on them would look missing and be created again.
        if (!found->is_string() || !UrlParts::parse(found->get<std::string>())) {
            failListing(reply, "the next page link cannot be followed");
        }
        const std::string link = found->get<std::string>();
        // The link gets our bearer token: it must lead back to the service itself.
        if (!sameService(link)) failListing(reply, "the next page link leads away from the calendar service");
        // Gets the visited links and the number of pages read so far, and runs before the link is
        // requested.
        followPage(links, link, pagesRead, reply);
        next = link;
    }
}

// Sorts the entries three ways: ours, named by another product, or unnamed with a uid that
// knownUid_ does not know. Only the first group is returned, so a pass working from this list does
// not touch the others.
OwnedEvents GraphWriter::listOwned() {
    OwnedEvents owned;
    int foreign = 0;
    int older = 0;
    eachPage(url(eventsPath() + "?$select=id,start&" + extensionFilter() + "&$top=100"),
             [&](const nlohmann::json& page) {
                 for (const Entry& entry : readOwned(page)) {
                     if (isOwned(entry.product, entry.icsUid)) {
                         // The fingerprint stays empty because none is stored in the calendar. A
                         // uid met twice keeps the entry read last.
                         owned[entry.icsUid] = OwnedEvent{entry.id, "", entry.start};
                     } else if (entry.product && !entry.product->empty()) {
                         ++foreign;
                     } else {
                         ++older;
                     }
                 }
             });
    if (foreign > 0) {
        CoreLog::log("Left alone: " + std::to_string(foreign) +
                     " event(s) in this calendar belong to another product - never updated or deleted from here.");
    }
    if (older > 0) {
        CoreLog::log(std::to_string(older) +
                     " older event(s) in this calendar are outside the feed window - kept as history, untouched as "
                     "always.");
    }
    return owned;
}

std::vector<std::string> GraphWriter::listMarkers(MarkerKind kind) {
    // These words must stay the same as the keys upsertMarker writes, or existing markers would no
    // longer be found.
    const char* mark = kind == MarkerKind::heartbeat ? "heartbeat" : "alert";
    std::vector<std::string> ids;
    const std::string filter =
        "&$filter=Extensions/any(f:f/id eq '" + std::string(extensionName) + "')&$top=100";
    // $filter picks the events that have our extension, while $expand brings its fields along; the
    // loop needs both. Feed events pass the filter as well and are sorted out by the mark.
    eachPage(url(eventsPath() + "?$select=id&" + extensionFilter() + filter), [&](const nlohmann::json& page) {
        // at() cannot fail here, since eachPage has already made sure that "value" is an array of
        // objects.
        for (const auto& event : page.at("value")) {
            const auto id = textId(event);
            const auto extensions = event.find("extensions");
            if (!id || extensions == event.end() || !extensions->is_array()) continue;
            for (const auto& record : *extensions) {
                const auto product = textMember(record, "product");
                // The mark is the text "true", as upsertMarker writes it, not a JSON boolean. A
                // record without a product name is not taken as ours, unlike in isOwned.
                if (textMember(record, mark) == "true" && product &&
                    asciiLowered(*product) == asciiLowered(productName_)) {
                    ids.push_back(*id);
                    // One matching record is enough; going on could list the same event id twice.
                    break;
                }
            }
        }
    });
    return ids;
}

nlohmann::json GraphWriter::eventBody(const CalEvent& event, const WallTime& now) const {
    const Timing when = timing(event, now);
    const std::string zone = FeedClock::zoneId();
    nlohmann::json body = {
        {"subject", model_->title(event)},
        {"body", {{"contentType", "text"}, {"content", model_->body(event)}}},
        {"location", {{"displayName", event.location}}},
        {"showAs", options_.showAs},
        {"isAllDay", when.allDay},
        {"start", {{"dateTime", when.start.apiDateTime()}, {"timeZone", zone}}},
        {"end", {{"dateTime", when.end.apiDateTime()}, {"timeZone", zone}}},
        {"isReminderOn", when.reminderOn},
    };
    // All-day events leave the minutes out. For the others, reminderOn must imply that
    // reminderMinutes is set, because the value is read without a further check; with the reminder
    // off, 0 is sent.
    if (!when.allDay) body["reminderMinutesBeforeStart"] = when.reminderOn ? *options_.reminderMinutes : 0;
    return body;
}

std::string GraphWriter::create(const CalEvent& event) {
    nlohmann::json body = eventBody(event, now());
    // The record goes out in the same request as the event, so no event of ours exists without it,
    // even for a moment. update leaves it out and so depends on this one.
    body["extensions"] = extension({{"icsUid", event.uid}, {"product", productName_}});
    return sendForId("Create event", "POST", url(eventsPath()), body);
}

void GraphWriter::update(const std::string& id, const CalEvent& event) {
    const RestReply reply = rest_.send("PATCH", url(eventsPath() + "/" + eventSegment(id)), eventBody(event, now()));
    if (!succeeded(reply)) fail("Update event", reply);
}

void GraphWriter::deleteEvent(const std::string& id) {
    // No event of ours has such an id: there is nothing of ours to remove.
    if (!usableId(id)) return;
    const RestReply reply = rest_.send("DELETE", url(eventsPath() + "/" + eventSegment(id)));
    if (!succeeded(reply) && reply.status != 404) fail("Delete event", reply);
}

// Tries to change the existing marker first and creates one only if there is no usable id or the
// service answers 404. The caller has to keep the returned id, which differs from existingId after
// a create.
std::string GraphWriter::upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId,
                                      const std::string& title, const std::string& body, const WallTime& start,
                                      const WallTime& end) {
    const bool heartbeat = kind == MarkerKind::heartbeat;
    const std::string zone = FeedClock::zoneId();
    nlohmann::json marker = {
        {"subject", title},
        {"body", {{"contentType", "text"}, {"content", body}}},
        {"isAllDay", false},
        {"start", {{"dateTime", start.apiDateTime()}, {"timeZone", zone}}},
        {"end", {{"dateTime", end.apiDateTime()}, {"timeZone", zone}}},
        {"isReminderOn", true},
        {"reminderMinutesBeforeStart", 0},
        {"showAs", "free"},
    };
    if (existingId && usableId(*existingId)) {
        const RestReply reply = rest_.send("PATCH", url(eventsPath() + "/" + eventSegment(*existingId)), marker);
        if (succeeded(reply)) return *existingId;
        // Other failures stop here. Creating after them could leave two markers, as the old one
        // may still exist.
        if (reply.status != 404) fail(heartbeat ? "Heartbeat update" : "Alert update", reply);
    }
    // Added only after the PATCH attempt, so that the update body holds plain event fields and the
    // extension is sent with a new marker alone.
    marker["extensions"] = extension({{heartbeat ? "heartbeat" : "alert", "true"}, {"product", productName_}});
    return sendForId(heartbeat ? "Heartbeat create" : "Alert create", "POST", url(eventsPath()), marker);
}

std::vector<GraphWriter::Calendar> GraphWriter::listCalendars() {
    const RestReply reply = rest_.send("GET", url("me/calendars?$select=id,name,isDefaultCalendar&$top=100"));
    const nlohmann::json page = object(reply);
    const nlohmann::json* values = valueArray(page);
    if (!succeeded(reply) || !values) fail("List calendars", reply);
    std::vector<Calendar> calendars;
    for (const auto& entry : *values) {
        const auto id = textId(entry);
        if (!id) continue;
        const auto isDefault = entry.find("isDefaultCalendar");
        // isDefault is true only for a JSON true; the type is tested first because get<bool>()
        // throws on other types.
        calendars.push_back(Calendar{*id, textMember(entry, "name").value_or(""),
                                     isDefault != entry.end() && isDefault->is_boolean() && isDefault->get<bool>()});
    }
    return calendars;
}

// Looks at one page only, and a failure status reads as false, so false does not prove that the
// calendar holds nothing of ours.
bool GraphWriter::hasOwnedEvents(const std::string& calendarId) {
    const RestReply reply =
        rest_.send("GET", url("me/calendars/" + encodedId(calendarId) + "/events?$select=id&" + extensionFilter() + "&$top=25"));
    if (!succeeded(reply)) return false;
    // A reply that is no object or has no "value" array reads as no entries.
    for (const Entry& entry : readOwned(object(reply))) {
        // Unlike isOwned, this does not ask knownUid_: an entry with a uid but no product name
        // counts as ours straight away.
        if (!entry.product || entry.product->empty()) return true;
        if (asciiLowered(*entry.product) == asciiLowered(productName_)) return true;
    }
    return false;
}

GraphWriter::LastModified GraphWriter::lastModified(const std::string& calendarId) {
    const RestReply reply =
        rest_.send("GET", url("me/calendars/" + encodedId(calendarId) +
                              "/events?$select=lastModifiedDateTime&$top=999"));
    const nlohmann::json page = object(reply);
    const nlohmann::json* values = valueArray(page);
    if (!succeeded(reply) || !values) return {};
    // The count covers events without a readable time too: three events of which one has no time
    // give 3 and the later of the other two times. An empty calendar gives the same result as a
    // failed request.
    LastModified result{static_cast<int>(values->size()), std::nullopt};
    for (const auto& event : *values) {
        const auto text = textMember(event, "lastModifiedDateTime");
        const auto moment = text ? FeedBackoff::parseStampDate(*text) : std::nullopt;
        if (moment && (!result.latest || *moment > *result.latest)) result.latest = moment;
    }
    return result;
}

GraphWriter::NamedCalendar GraphWriter::calendarNamed(const std::string& name) {
    if (trimmedWhitespace(name).empty()) return {};
    // The blanks test above trims, but the comparison does not: " Work" and "Work" are different
    // names.
    const std::string wanted = foldedCase(name);
    std::vector<std::string> matches;
    for (const Calendar& calendar : listCalendars()) {
        if (foldedCase(calendar.name) == wanted) matches.push_back(calendar.id);
    }
    if (matches.empty()) return {};
    // A single match is taken without looking at its events, which saves a request and also
    // accepts a calendar that is still empty.
    if (matches.size() == 1) return {matches.front(), false};
    // Several of that name: the one holding our events is the one we wrote to.
    std::vector<std::string> holding;
    for (const auto& id : matches) {
        if (hasOwnedEvents(id)) holding.push_back(id);
    }
    // With two calendars called "Dienstplan", the id is returned if one of them holds our events;
    // if both or neither do, the answer is ambiguous. A calendar whose check failed counts as not
    // holding any.
    if (holding.size() == 1) return {holding.front(), false};
    return {std::nullopt, true};
}

}  // namespace zorvimate
