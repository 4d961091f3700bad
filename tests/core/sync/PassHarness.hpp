/*
 * Runs whole calendar passes against in-process fake services and records what they did. A test
 * calls start() with a provider id, which makes a calendar, tokens and settings and seeds events
 * the pass must leave alone; then it calls run() once per pass. Each run resets the per-pass
 * records, sets the clock, lets a new CalendarPass work through a real writer, sorts the requests
 * it sent and checks the calendar. Settings, data folder and calendar stay as they are between
 * runs, so a second run sees what the first one left.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/accounts/TokenProvider.hpp"
#include "core/base/FeedClock.hpp"
#include "core/calendars/DisplaySignature.hpp"
#include "core/calendars/GoogleWriter.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/IcsParser.hpp"
#include "core/net/PercentEncoding.hpp"
#include "core/net/URLSession.hpp"
#include "core/notices/AlertEvent.hpp"
#include "core/notices/HealthMonitor.hpp"
#include "core/notices/SyncStamp.hpp"
#include "core/sync/CalendarPass.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "support/FakeServices.hpp"
#include "support/FetchFakes.hpp"
#include "support/LogCapture.hpp"
#include "support/MemoryCalendar.hpp"
#include "support/TempDir.hpp"
#include "RecordedHooks.hpp"

namespace zorvimate::test {

// The harness of the end-to-end calendar passes: one calendar in the fake
// services per test, a data folder, and the pass wired as the app wires it.

using nlohmann::json;

// The zone lookup has to succeed, since its result is dereferenced at once.
inline const date::time_zone& berlin() { return *FeedClock::findZone("Europe/Berlin"); }

// A Monday afternoon in the feed zone.
inline const WallTime kNow{2024, 6, 3, 14, 5, 0};

inline CalEvent ev(std::string uid, std::string summary, const WallTime& start) {
    return timedEvent(std::move(uid), std::move(summary), start);
}

inline WallTime june(int day, int hour = 9) { return {2024, 6, day, hour, 0, 0}; }

// Gives both leading counts the same value, so nothing seems to be lacking. run() falls back on
// this check when the PassRun brings none.
inline FeedCheck completeFeed(std::size_t records) {
    const int n = static_cast<int>(records);
    return {n, n, 0, 0, true, false, {}};
}

/// One VEVENT at 09:00-10:00 on a June day, or without DTSTART and DTEND when `day` is 0.
inline std::string vevent(const std::string& uid, const std::string& summary, int day) {
    std::string text = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + summary + "\r\n";
    if (day > 0) {
        // The day is padded to two digits, so 3 gives 20240603. The times carry neither a zone nor
        // a Z, which makes them local times in iCalendar terms.
        const std::string date = "202406" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        text += "DTSTART:" + date + "T090000\r\nDTEND:" + date + "T100000\r\n";
    }
    return text + "END:VEVENT\r\n";
}

/// The feed as the feed pass would hand it over: parsed, with its completeness.
inline IcsParser::Result parsedFeed(const std::string& records, bool terminated = true) {
    // Leaving out the closing line stands for a feed that was cut off on its way. The records must
    // bring their own line ends, as those from vevent() do.
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + records + (terminated ? "END:VCALENDAR\r\n" : "");
    // The parser gets the midnight of kNow, 3 June 2024, even when a test later runs the pass at
    // another moment.
    return IcsParser::parse(text, kNow.startOfDay(), false);
}

inline std::string regexEscaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement, $& stands for the matched character and the backslash before it is
    // literal, so "a.b" becomes "a\.b".
    return std::regex_replace(text, special, R"(\$&)");
}

/// Hands out one valid token; can ask the pass's writers to stop when a given
/// call (counted across the pass: one per request) is reached.
class PassTokens final : public TokenProvider {
public:
    PassTokens(std::string provider, std::string token) : provider_(std::move(provider)), token_(std::move(token)) {}
    [[nodiscard]] std::string provider() const override { return provider_; }
    [[nodiscard]] std::string account() const override { return "person@example.com"; }
    // The count rises before the comparison, so a stopAtCall of 1 acts on the very first call. The
    // token is returned all the same; it is up to the caller to notice the stop.
    [[nodiscard]] std::string accessToken(std::stop_token) override {
        ++calls;
        if (stopAtCall && calls == *stopAtCall && stop) stop->request_stop();
        return token_;
    }
    // Runs on from pass to pass, as run() does not reset it: after a pass with 5 calls, the second
    // call of the next pass is number 7.
    int calls = 0;
    std::optional<int> stopAtCall;
    // Not owned. While it is null, stopAtCall has no effect, so a test that wants a stop has to
    // set both.
    std::stop_source* stop = nullptr;

private:
    std::string provider_;
    std::string token_;
};

/// How a pass is started: a timer tick at 14:05 unless told otherwise.
struct PassRun {
    bool requested = false;
    bool resync = false;
    std::optional<FeedCheck> check;
    WallTime now = kNow;

    // The three modifiers return changed copies and leave the original alone, so they can be
    // chained, as in asked().resynced().at(moment).
    [[nodiscard]] PassRun resynced() const {
        PassRun run = *this;
        run.resync = true;
        return run;
    }
    [[nodiscard]] PassRun with(const FeedCheck& feedCheck) const {
        PassRun run = *this;
        run.check = feedCheck;
        return run;
    }
    [[nodiscard]] PassRun at(const WallTime& moment) const {
        PassRun run = *this;
        run.now = moment;
        return run;
    }
};

/// A run that is not the timer's: never the no-change shortcut.
inline PassRun asked() {
    PassRun run;
    run.requested = true;
    return run;
}
inline PassRun tickAt(const WallTime& moment) { return PassRun().at(moment); }

/// What one pass sent, sorted by what it did to the calendar.
struct Sent {
    // PassHarness::sort() puts each request into exactly one list, so total() equals the number of
    // requests sent. Writes to markers are kept apart so that eventWrites() counts feed events
    // alone.
    std::vector<FakeRequest> creates, updates, deletes, markerWrites, reads;
    [[nodiscard]] std::size_t total() const {
        return creates.size() + updates.size() + deletes.size() + markerWrites.size() + reads.size();
    }
    [[nodiscard]] std::size_t eventWrites() const { return creates.size() + updates.size() + deletes.size(); }
};

/// One calendar in the fake, a data folder, and the pass wired as the app
/// wires it; after each pass it checks the calendar and keeps what the pass
/// sent and logged.
class PassHarness : public ::testing::Test {
protected:
    // The fake services are started once per suite and shared by its tests. What keeps tests apart
    // is the new calendar that start() adds for each of them.
    static void SetUpTestSuite() { fake_ = new FakeServices(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }

    // Must come before run() and the calendar helpers, which rely on the provider, calendar id and
    // tokens set here. The provider id has to be a known one, as its definition is dereferenced
    // directly.
    void start(const std::string& providerId) {
        def = *Providers::def(providerId);
        graph = providerId == "outlook";
        service = graph ? FakeService::graph : FakeService::google;
        // The feed zone is global state. TearDown() clears it again so that the next test doesn't
        // inherit Berlin.
        FeedClock::set(berlin());
        fake().clearFaults();
        fake().clearRequests();
        calendarId = fake().addCalendar(service, "Work", {}, "Europe/Berlin");
        tokens = std::make_unique<PassTokens>(
            providerId, fake().issueTokens(graph ? FakeIssuer::microsoft : FakeIssuer::google).accessToken);
        (void)settings.mutate([&](SettingsSnapshot& s) {
            s[def.settingKey] = "1";
            s[CalendarPass::calendarIdKey(def)] = calendarId;
            s[CalendarPass::calendarNameKey(def)] = "Work";
        });
        // Comes last because seeding needs both the service and the calendar id chosen above.
        seedForeign();
    }

    void TearDown() override { FeedClock::clear(); }

    static FakeServices& fake() { return *fake_; }

    // ---- the calendar's neighbours, which no pass may touch ----

    void seedForeign() {
        // The two services take times differently: Graph gets a wall time with a separate zone
        // name, Google an offset, which is +02:00 for Berlin in June.
        if (graph) {
            keepForeign(FakeServices::graphEvent("Lunch", "2024-06-10T12:00:00", "2024-06-10T13:00:00",
                                                 "Europe/Berlin"));
            // Another product writing the same extension, even for a UID of our feed.
            keepForeign(FakeServices::graphEvent("Their flight", "2024-06-10T08:00:00", "2024-06-10T09:00:00",
                                                 "Europe/Berlin", GraphWriter::extensionName,
                                                 {{"icsUid", "a"}, {"product", "Other Planner"}}));
            // An older entry without a product whose UID no feed of ours knows.
            keepForeign(FakeServices::graphEvent("Stranger", "2024-06-11T08:00:00", "2024-06-11T09:00:00",
                                                 "Europe/Berlin", GraphWriter::extensionName,
                                                 {{"icsUid", "stranger"}}));
        } else {
            keepForeign(FakeServices::googleEvent("Dentist", "2024-06-10T12:00:00+02:00",
                                                  "2024-06-10T13:00:00+02:00"));
            // A feed UID without the owned mark is still someone else's.
            keepForeign(FakeServices::googleEvent("Copied", "2024-06-10T08:00:00+02:00",
                                                  "2024-06-10T09:00:00+02:00", {{"lumbrix_uid", "a"}}));
        }
    }

    void keepForeign(const json& body) {
        const std::string id = fake().addEvent(service, calendarId, body);
        // The null entry is a guard: should the listing below not return the event,
        // checkCalendar() compares against null and fails instead of passing unnoticed. Otherwise
        // the event is kept as the service lists it, not as it was sent, because later comparisons
        // are made on listed events.
        foreign[id] = json();
        for (const auto& event : fake().events(service, calendarId)) {
            if (event.value("id", "") == id) foreign[id] = event;
        }
    }

    // ---- reading the calendar ----

    /// The private properties (Google) or our extension's fields (Graph), when the event has them.
    [[nodiscard]] json mark(const json& event) const {
        // A missing mark comes back as an empty object rather than null, so callers can ask it for
        // values with a default; value() throws on anything that isn't an object.
        if (!graph) return event.value("extendedProperties", json::object()).value("private", json::object());
        for (const auto& extension : event.value("extensions", json::array())) {
            if (extension.value("extensionName", "") == GraphWriter::extensionName) return extension;
        }
        return json::object();
    }
    [[nodiscard]] bool isOurs(const json& event) const {
        // For Google the owned property decides. For Graph the product name must match, or the
        // event's id must be in `adopted`, which lets a test allow for entries that carry no
        // product.
        const json m = mark(event);
        if (!graph) return m.value("lumbrix_owned", "") == "true";
        return m.value("product", "") == product.name || adopted.contains(event.value("id", ""));
    }
    [[nodiscard]] std::string uidOf(const json& event) const {
        // Says nothing about ownership: the seeded "Copied" event also yields "a". Ask isOurs() as
        // well before treating the UID as one of ours.
        return mark(event).value(graph ? "icsUid" : "lumbrix_uid", "");
    }
    [[nodiscard]] bool isMarker(const json& event, MarkerKind kind) const {
        const bool heartbeat = kind == MarkerKind::heartbeat;
        const json m = mark(event);
        return graph ? m.value(heartbeat ? "heartbeat" : "alert", "") == "true"
                     : m.value(heartbeat ? "lumbrix_heartbeat" : "lumbrix_alert", "") == "true";
    }
    // A test may remove the calendar itself. liveEvents() then returns an empty list and
    // checkCalendar() has nothing to check.
    [[nodiscard]] bool calendarExists() const {
        const json calendars = fake().calendars(service);
        return std::any_of(calendars.begin(), calendars.end(),
                           [&](const json& c) { return c.value("id", "") == calendarId; });
    }
    [[nodiscard]] json liveEvents() const {
        json live = json::array();
        if (!calendarExists()) return live;
        for (const auto& event : fake().events(service, calendarId)) {
            // Google can still list deleted events with the status "cancelled"; those don't count
            // as live. An event without a status is kept.
            if (event.value("status", "") != "cancelled") live.push_back(event);
        }
        return live;
    }
    /// Our feed events by UID.
    [[nodiscard]] std::map<std::string, json> owned() const {
        std::map<std::string, json> found;
        for (const auto& event : liveEvents()) {
            // Should a UID occur twice, the later event replaces the earlier one here. Duplicates
            // are therefore looked for in checkCalendar(), not by the size of this map.
            if (isOurs(event) && !uidOf(event).empty()) found[uidOf(event)] = event;
        }
        return found;
    }
    [[nodiscard]] std::vector<json> markers(MarkerKind kind) const { return markersIn(liveEvents(), kind); }
    [[nodiscard]] std::vector<json> markersIn(const json& live, MarkerKind kind) const {
        std::vector<json> found;
        for (const auto& event : live) {
            if (isMarker(event, kind)) found.push_back(event);
        }
        return found;
    }
    [[nodiscard]] std::string subjectOf(const json& event) const {
        return event.value(graph ? "subject" : "summary", "");
    }
    [[nodiscard]] static std::string startOf(const json& event) {
        return event.value("start", json::object()).value("dateTime", "");
    }
    // Throws when no event of ours has this UID, so it can only be asked after a pass has created
    // the event.
    [[nodiscard]] std::string idOf(const std::string& uid) const { return owned().at(uid).value("id", ""); }

    /// What every pass must leave: neighbours untouched, every other event
    /// ours, each feed UID once, at most one marker of each kind.
    void checkCalendar() const {
        if (!calendarExists()) return;
        const json live = liveEvents();
        std::map<std::string, json> present;
        for (const auto& event : live) present[event.value("id", "")] = event;
        for (const auto& [id, before] : foreign) {
            const auto found = present.find(id);
            if (found == present.end()) {
                ADD_FAILURE() << "an event without our mark was deleted: " << before.dump();
            } else {
                // Compares the whole listed event, so a change to any field is caught, not just a
                // new title or time.
                EXPECT_EQ(found->second, before) << "an event without our mark was changed";
            }
        }
        std::multiset<std::string> uids;
        for (const auto& [id, event] : present) {
            // Neighbours are skipped before the UIDs are counted; otherwise the seeded event that
            // carries our UID "a" would look like a duplicate of the real one.
            if (foreign.contains(id)) continue;
            EXPECT_TRUE(isOurs(event) || isMarker(event, MarkerKind::heartbeat) || isMarker(event, MarkerKind::alert))
                << "an event appeared without our mark: " << event.dump();
            if (isOurs(event) && !uidOf(event).empty()) uids.insert(uidOf(event));
        }
        // Walking a multiset visits every copy, so a UID that is there twice is reported twice.
        for (const auto& uid : uids) EXPECT_EQ(uids.count(uid), 1U) << "UID " << uid << " is in the calendar twice";
        EXPECT_LE(markersIn(live, MarkerKind::heartbeat).size(), 1U);
        EXPECT_LE(markersIn(live, MarkerKind::alert).size(), 1U);
    }

    // ---- running ----

    std::unique_ptr<CalendarWriter> connectWriter() {
        // Lets a test see whether the pass asked for a writer at all: zero after run() means it
        // finished without one.
        ++connects;
        CloudWriterSetup setup;
        setup.makeSession = [](const URLSessionConfiguration& configuration) -> std::unique_ptr<HttpClient> {
            return std::make_unique<URLSession>(configuration);
        };
        // The fake has its own certificate file, which the session must be given for its
        // connections.
        setup.configure = [](URLSessionConfiguration& configuration) { configuration.caFile = fake().caFile(); };
        setup.baseURL = graph ? fake().graphBase() : fake().googleCalendarBase();
        setup.model = FeedModel::general();
        setup.productName = product.name;
        setup.stop = stop.get_token();
        // The chosen source is passed by reference, so a provider set in `signedIn` has to outlive
        // the pass.
        TokenProvider& source = signedIn != nullptr ? *signedIn : *tokens;
        if (graph) return std::make_unique<GraphWriter>(source, clock, std::move(setup));
        return std::make_unique<GoogleWriter>(source, clock, std::move(setup));
    }

    // Builds a new pass each time, so whatever one run hands to the next has to go through the
    // members of this fixture or the calendar, not through the pass object.
    CalendarPass pass() {
        PassHooks hooks = recorded.hooks();
        // Replaces the recorder's own hook: the success is still counted, but it also reaches a
        // real HealthMonitor, at the time of the fixed clock.
        hooks.recordSuccess = [this] {
            ++recorded.successes;
            HealthMonitor(def, paths).recordSuccess(clock.now());
        };
        return CalendarPass(def, PassContext{settings, paths, "desk", hooks}, [this] { return connectWriter(); },
                            sleeper, clock, product);
    }

    /// One pass over the events; keeps what it sent and logged, then checks the calendar.
    SyncResult run(const std::vector<CalEvent>& events, const PassRun& how = PassRun()) {
        // The records are emptied before the pass so that they describe this one alone. `recorded`
        // and the token count are not reset and add up over several runs.
        fake().clearRequests();
        log.clear();
        sleeper.pauses.clear();
        connects = 0;
        // The clock holds an instant while the pass takes a wall time; both come from how.now and
        // so agree. By default, 14:05 in Berlin is 12:05 UTC.
        clock.set(*how.now.dateIn(berlin()));
        // Has to be read before the pass: a marker that the pass deletes can't be found
        // afterwards, and its DELETE would then count as that of a feed event.
        const std::set<std::string> markersBefore = markerIds();
        result = pass().run(events, how.check.value_or(completeFeed(events.size())), how.resync, how.requested,
                            how.now);
        sent = sort(fake().requests(), markersBefore);
        checkCalendar();
        return result;
    }

    [[nodiscard]] std::set<std::string> markerIds() const {
        std::set<std::string> ids;
        // Joins two sources, because a stored id may belong to an event that is already gone, and
        // a marker in the calendar may have no stored id.
        for (const char* suffix : {"HeartbeatId", "AlertId"}) {
            const std::string id = stored(key(suffix));
            if (id != "(absent)") ids.insert(id);
        }
        const json live = liveEvents();
        for (const auto kind : {MarkerKind::heartbeat, MarkerKind::alert}) {
            for (const auto& event : markersIn(live, kind)) ids.insert(event.value("id", ""));
        }
        return ids;
    }

    [[nodiscard]] Sent sort(const std::vector<FakeRequest>& requests, std::set<std::string> markerIdsSeen) const {
        // Adds the markers that exist after the pass to those known before it, so that requests to
        // an old and a new marker are both recognised.
        for (const auto& id : markerIds()) markerIdsSeen.insert(id);
        std::set<std::string> markerPaths;
        for (const auto& id : markerIdsSeen) {
            // Request paths carry ids in percent-encoded form, so the ids are encoded the same way
            // before the ends are compared.
            markerPaths.insert("/events/" + percentEncoded(id, PercentKeep::unreserved));
        }
        const auto aimsAtMarker = [&](const FakeRequest& r) {
            return std::any_of(markerPaths.begin(), markerPaths.end(),
                               [&](const std::string& tail) { return r.path.ends_with(tail); });
        };
        // A request that creates a marker has no event id in its path yet, so it is known by its
        // body. The quoted patterns contain no spaces and match compact JSON only.
        const auto bodyIsMarker = [](const FakeRequest& r) {
            for (const char* field : {"lumbrix_heartbeat", "lumbrix_alert", "\"heartbeat\":\"true\"",
                                      "\"alert\":\"true\""}) {
                if (r.body.find(field) != std::string::npos) return true;
            }
            return false;
        };
        Sent out;
        for (const auto& r : requests) {
            // The order of the tests matters. Reading a marker is still a read, and deleting one
            // is a marker write, not a delete; what is neither POST nor DELETE after that counts
            // as an update.
            if (r.method == "GET") {
                out.reads.push_back(r);
            } else if (aimsAtMarker(r) || bodyIsMarker(r)) {
                out.markerWrites.push_back(r);
            } else if (r.method == "POST") {
                out.creates.push_back(r);
            } else if (r.method == "DELETE") {
                out.deletes.push_back(r);
            } else {
                out.updates.push_back(r);
            }
        }
        return out;
    }

    // ---- settings and state ----

    [[nodiscard]] std::string stored(const std::string& name) const {
        const auto s = settings.all();
        const auto found = s.find(name);
        // The fixed word tells a key that was never written, or was removed, from one stored with
        // an empty value.
        return found == s.end() ? "(absent)" : found->second;
    }
    [[nodiscard]] std::string key(const std::string& suffix) const { return def.keyPrefix + suffix; }
    /// The fingerprint the provider keeps: Outlook's in sync_state.json, the others' in the settings.
    [[nodiscard]] std::string storedFingerprint() const {
        if (!graph) return stored(key("FeedHash"));
        const auto state = ChangeDetector::load(paths.syncStateFile());
        return state ? state->feedHash : "(absent)";
    }
    [[nodiscard]] std::string summaryLine() const {
        // Looks only at the log of the latest run, since run() clears it, and takes the last line
        // if there are several.
        const auto lines = log.startingWith(def.label + " sync complete - ");
        return lines.empty() ? "(none)" : lines.back();
    }
    [[nodiscard]] std::string updateMethod() const { return graph ? "PATCH" : "PUT"; }
    /// The path pattern of one owned event, for a scripted fault.
    [[nodiscard]] std::string eventPattern(const std::string& uid) const {
        // The id is encoded first and then escaped, as a dot survives the encoding but would match
        // any character in the pattern. The closing $ keeps the id "ev1" from also matching
        // "ev10".
        return "/events/" + regexEscaped(percentEncoded(idOf(uid), PercentKeep::unreserved)) + "$";
    }
    // Counts requests of every method, so pass one of the lists in `sent` to count, say, updates
    // alone.
    [[nodiscard]] static std::size_t toEvent(const std::vector<FakeRequest>& requests, const std::string& id) {
        const std::string tail = "/events/" + percentEncoded(id, PercentKeep::unreserved);
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                      [&](const FakeRequest& r) { return r.path.ends_with(tail); }));
    }

    static inline FakeServices* fake_ = nullptr;

    ProviderDef def;
    bool graph = false;
    FakeService service = FakeService::google;
    std::string calendarId;
    // The writers, the pass and isOurs() all use this one product, so a test that changes it
    // changes what counts as ours too.
    Product product = Product::general();
    // Members are initialised in the order they are declared: the folder must exist before the
    // paths built on it, and the paths before the settings file.
    TempDir dir;
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore settings{paths.settingsFile()};
    FixedClock clock{*kNow.dateIn(berlin())};
    // Must stay above `stop`, which is a reference to this object's own stop source.
    RecordingSleeper sleeper;
    LogCapture log;
    std::unique_ptr<PassTokens> tokens;
    /// When set, the writers take their tokens here instead (a real sign-in).
    TokenProvider* signedIn = nullptr;
    /// The program's stop: the writers and the pass watch one, as the app's do.
    std::stop_source& stop = sleeper.stop;
    Recorded recorded;
    int connects = 0;
    SyncResult result = SyncResult::ok;
    Sent sent;
    /// Events without our mark, as seeded.
    std::map<std::string, json> foreign;
    /// Graph events of an older build that the pass may take as its own.
    std::set<std::string> adopted;
};

}  // namespace zorvimate::test
