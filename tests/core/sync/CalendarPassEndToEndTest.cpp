// Whole calendar passes through the real Google and Graph writers, over TLS,
// against the local fake of both services. The clock and the pauses are
// injected; every pass ends with the same check of the calendar: events
// without our mark are exactly as they were, and no feed UID is there twice.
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

namespace zorvimate {
namespace {

using nlohmann::json;
using test::FakeFault;
using test::FakeIssuer;
using test::FakeRequest;
using test::FakeService;
using test::FakeServices;

const date::time_zone& berlin() { return *FeedClock::findZone("Europe/Berlin"); }

// A Monday afternoon in the feed zone.
const WallTime kNow{2024, 6, 3, 14, 5, 0};

CalEvent ev(std::string uid, std::string summary, const WallTime& start) {
    return test::timedEvent(std::move(uid), std::move(summary), start);
}

WallTime june(int day, int hour = 9) { return {2024, 6, day, hour, 0, 0}; }

FeedCheck completeFeed(std::size_t records) {
    const int n = static_cast<int>(records);
    return {n, n, 0, 0, true, false, {}};
}

/// One VEVENT at 09:00-10:00 on a June day, or without DTSTART and DTEND when `day` is 0.
std::string vevent(const std::string& uid, const std::string& summary, int day) {
    std::string text = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + summary + "\r\n";
    if (day > 0) {
        const std::string date = "202406" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        text += "DTSTART:" + date + "T090000\r\nDTEND:" + date + "T100000\r\n";
    }
    return text + "END:VEVENT\r\n";
}

/// The feed as the feed pass would hand it over: parsed, with its completeness.
IcsParser::Result parsedFeed(const std::string& records, bool terminated = true) {
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + records + (terminated ? "END:VCALENDAR\r\n" : "");
    return IcsParser::parse(text, kNow.startOfDay(), false);
}

std::string regexEscaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

/// Hands out one valid token; can ask the pass's writers to stop when a given
/// call (counted across the pass: one per request) is reached.
class PassTokens final : public TokenProvider {
public:
    PassTokens(std::string provider, std::string token) : provider_(std::move(provider)), token_(std::move(token)) {}
    [[nodiscard]] std::string provider() const override { return provider_; }
    [[nodiscard]] std::string account() const override { return "person@example.com"; }
    [[nodiscard]] std::string accessToken(std::stop_token) override {
        ++calls;
        if (stopAtCall && calls == *stopAtCall && stop) stop->request_stop();
        return token_;
    }
    int calls = 0;
    std::optional<int> stopAtCall;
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
PassRun asked() {
    PassRun run;
    run.requested = true;
    return run;
}
PassRun tickAt(const WallTime& moment) { return PassRun().at(moment); }

struct Recorded {
    std::vector<std::string> failures;
    int successes = 0;
    std::vector<std::pair<std::string, std::string>> missing;
    std::vector<std::string> signIns;
};

/// What one pass sent, sorted by what it did to the calendar.
struct Sent {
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
    static void SetUpTestSuite() { fake_ = new FakeServices(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }

    void start(const std::string& providerId) {
        def = *Providers::def(providerId);
        graph = providerId == "outlook";
        service = graph ? FakeService::graph : FakeService::google;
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
        seedForeign();
    }

    void TearDown() override { FeedClock::clear(); }

    static FakeServices& fake() { return *fake_; }

    // ---- the calendar's neighbours, which no pass may touch ----

    void seedForeign() {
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
        foreign[id] = json();
        for (const auto& event : fake().events(service, calendarId)) {
            if (event.value("id", "") == id) foreign[id] = event;
        }
    }

    // ---- reading the calendar ----

    /// The private properties (Google) or our extension's fields (Graph), when the event has them.
    [[nodiscard]] json mark(const json& event) const {
        if (!graph) return event.value("extendedProperties", json::object()).value("private", json::object());
        for (const auto& extension : event.value("extensions", json::array())) {
            if (extension.value("extensionName", "") == GraphWriter::extensionName) return extension;
        }
        return json::object();
    }
    [[nodiscard]] bool isOurs(const json& event) const {
        const json m = mark(event);
        if (!graph) return m.value("lumbrix_owned", "") == "true";
        return m.value("product", "") == product.name || adopted.contains(event.value("id", ""));
    }
    [[nodiscard]] std::string uidOf(const json& event) const {
        return mark(event).value(graph ? "icsUid" : "lumbrix_uid", "");
    }
    [[nodiscard]] bool isMarker(const json& event, MarkerKind kind) const {
        const bool heartbeat = kind == MarkerKind::heartbeat;
        const json m = mark(event);
        return graph ? m.value(heartbeat ? "heartbeat" : "alert", "") == "true"
                     : m.value(heartbeat ? "lumbrix_heartbeat" : "lumbrix_alert", "") == "true";
    }
    [[nodiscard]] bool calendarExists() const {
        const json calendars = fake().calendars(service);
        return std::any_of(calendars.begin(), calendars.end(),
                           [&](const json& c) { return c.value("id", "") == calendarId; });
    }
    [[nodiscard]] json liveEvents() const {
        json live = json::array();
        if (!calendarExists()) return live;
        for (const auto& event : fake().events(service, calendarId)) {
            if (event.value("status", "") != "cancelled") live.push_back(event);
        }
        return live;
    }
    /// Our feed events by UID.
    [[nodiscard]] std::map<std::string, json> owned() const {
        std::map<std::string, json> found;
        for (const auto& event : liveEvents()) {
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
                EXPECT_EQ(found->second, before) << "an event without our mark was changed";
            }
        }
        std::multiset<std::string> uids;
        for (const auto& [id, event] : present) {
            if (foreign.contains(id)) continue;
            EXPECT_TRUE(isOurs(event) || isMarker(event, MarkerKind::heartbeat) || isMarker(event, MarkerKind::alert))
                << "an event appeared without our mark: " << event.dump();
            if (isOurs(event) && !uidOf(event).empty()) uids.insert(uidOf(event));
        }
        for (const auto& uid : uids) EXPECT_EQ(uids.count(uid), 1U) << "UID " << uid << " is in the calendar twice";
        EXPECT_LE(markersIn(live, MarkerKind::heartbeat).size(), 1U);
        EXPECT_LE(markersIn(live, MarkerKind::alert).size(), 1U);
    }

    // ---- running ----

    std::unique_ptr<CalendarWriter> connectWriter() {
        ++connects;
        CloudWriterSetup setup;
        setup.makeSession = [](const URLSessionConfiguration& configuration) -> std::unique_ptr<HttpClient> {
            return std::make_unique<URLSession>(configuration);
        };
        setup.configure = [](URLSessionConfiguration& configuration) { configuration.caFile = fake().caFile(); };
        setup.baseURL = graph ? fake().graphBase() : fake().googleCalendarBase();
        setup.model = FeedModel::general();
        setup.productName = product.name;
        setup.stop = stop.get_token();
        if (graph) return std::make_unique<GraphWriter>(*tokens, clock, std::move(setup));
        return std::make_unique<GoogleWriter>(*tokens, clock, std::move(setup));
    }

    CalendarPass pass() {
        PassHooks hooks;
        hooks.recordFailure = [this](const std::string& reason) { recorded.failures.push_back(reason); };
        hooks.recordSuccess = [this] {
            ++recorded.successes;
            HealthMonitor(def, paths).recordSuccess(clock.now());
        };
        hooks.calendarMissing = [this](const std::string& name, const std::string& advice) {
            recorded.missing.emplace_back(name, advice);
        };
        hooks.signInRequired = [this](const std::string& label) { recorded.signIns.push_back(label); };
        return CalendarPass(def, PassContext{settings, paths, "desk", hooks}, [this] { return connectWriter(); },
                            sleeper, clock, product);
    }

    /// One pass over the events; keeps what it sent and logged, then checks the calendar.
    SyncResult run(const std::vector<CalEvent>& events, const PassRun& how = PassRun()) {
        fake().clearRequests();
        log.clear();
        sleeper.pauses.clear();
        connects = 0;
        clock.set(*how.now.dateIn(berlin()));
        const std::set<std::string> markersBefore = markerIds();
        result = pass().run(events, how.check.value_or(completeFeed(events.size())), how.resync, how.requested,
                            how.now);
        sent = sort(fake().requests(), markersBefore);
        checkCalendar();
        return result;
    }

    [[nodiscard]] std::set<std::string> markerIds() const {
        std::set<std::string> ids;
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
        for (const auto& id : markerIds()) markerIdsSeen.insert(id);
        std::set<std::string> markerPaths;
        for (const auto& id : markerIdsSeen) markerPaths.insert("/events/" + percentEncoded(id, PercentKeep::unreserved));
        const auto aimsAtMarker = [&](const FakeRequest& r) {
            return std::any_of(markerPaths.begin(), markerPaths.end(),
                               [&](const std::string& tail) { return r.path.ends_with(tail); });
        };
        const auto bodyIsMarker = [](const FakeRequest& r) {
            for (const char* field : {"lumbrix_heartbeat", "lumbrix_alert", "\"heartbeat\":\"true\"",
                                      "\"alert\":\"true\""}) {
                if (r.body.find(field) != std::string::npos) return true;
            }
            return false;
        };
        Sent out;
        for (const auto& r : requests) {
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
        const auto lines = log.startingWith(def.label + " sync complete - ");
        return lines.empty() ? "(none)" : lines.back();
    }
    [[nodiscard]] std::string updateMethod() const { return graph ? "PATCH" : "PUT"; }
    /// The path pattern of one owned event, for a scripted fault.
    [[nodiscard]] std::string eventPattern(const std::string& uid) const {
        return "/events/" + regexEscaped(percentEncoded(idOf(uid), PercentKeep::unreserved)) + "$";
    }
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
    Product product = Product::general();
    test::TempDir dir;
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore settings{paths.settingsFile()};
    FixedClock clock{*kNow.dateIn(berlin())};
    test::RecordingSleeper sleeper;
    test::LogCapture log;
    std::unique_ptr<PassTokens> tokens;
    std::stop_source stop;
    Recorded recorded;
    int connects = 0;
    SyncResult result = SyncResult::ok;
    Sent sent;
    /// Events without our mark, as seeded.
    std::map<std::string, json> foreign;
    /// Graph events of an older build that the pass may take as its own.
    std::set<std::string> adopted;
};

class CalendarPassEndToEndTest : public PassHarness, public ::testing::WithParamInterface<std::string> {
protected:
    CalendarPassEndToEndTest() { start(GetParam()); }

    [[nodiscard]] static std::vector<CalEvent> three() {
        return {ev("a", "Alpha", june(10)), ev("b", "Bravo", june(11)), ev("c", "Charlie", june(12))};
    }
    [[nodiscard]] static std::vector<CalEvent> lettered(const std::string& letters, const std::string& summary) {
        std::vector<CalEvent> events;
        int day = 10;
        for (const char letter : letters) events.push_back(ev(std::string(1, letter), summary + " " + letter, june(day++)));
        return events;
    }
};

TEST_P(CalendarPassEndToEndTest, AFirstRequestedPassCreatesPersistsStampsAndPlacesTheHeartbeat) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(sent.updates.size() + sent.deletes.size(), 0U);
    const auto events = owned();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(subjectOf(events.at("b")), "Bravo");
    EXPECT_TRUE(startOf(events.at("b")).starts_with("2024-06-11T09:00:00")) << startOf(events.at("b"));

    const auto heartbeat = markers(MarkerKind::heartbeat);
    ASSERT_EQ(heartbeat.size(), 1U);
    EXPECT_TRUE(startOf(heartbeat[0]).starts_with("2024-06-04T12:00:00")) << startOf(heartbeat[0]);
    EXPECT_TRUE(heartbeat[0]["end"].value("dateTime", "").starts_with("2024-06-04T12:30:00"));
    EXPECT_EQ(stored(key("HeartbeatId")), heartbeat[0].value("id", ""));
    EXPECT_EQ(log.containing("Heartbeat moved to Tue 4 Jun 12:00.").size(), 1U);

    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(three()));
    EXPECT_EQ(stored(key("DisplaySig")), DisplaySignature::apply(settings.all()).signature);
    if (graph) {
        EXPECT_TRUE(std::filesystem::exists(paths.syncStateFile()));
        EXPECT_EQ(stored(key("FeedHash")), "(absent)");
    } else {
        EXPECT_FALSE(std::filesystem::exists(paths.syncStateFile()));
    }
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 3, updated 0, deleted 0.");
    EXPECT_EQ(recorded.successes, 1);
    EXPECT_TRUE(recorded.failures.empty());
    EXPECT_EQ(SyncStamp::read(def.id, paths), clock.now());
}

TEST_P(CalendarPassEndToEndTest, ATickInTheSameHourSendsNothing) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 14, 50, 0})), SyncResult::ok);
    EXPECT_EQ(sent.total(), 0U);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(log.lines().back(), "No changes (fingerprint " + ChangeDetector::feedHash(three()) + ") - nothing touched.");
    EXPECT_EQ(recorded.successes, 2);
}

TEST_P(CalendarPassEndToEndTest, TheNextHourListsAndRefreshesTheHeartbeatInPlace) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::string heartbeatId = stored(key("HeartbeatId"));
    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 15, 5, 0})), SyncResult::ok);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(sent.eventWrites(), 0U);
    EXPECT_EQ(sent.reads.size(), 2U);  // the calendar, then its owned events
    ASSERT_EQ(sent.markerWrites.size(), 1U);
    EXPECT_EQ(sent.markerWrites[0].method, updateMethod());
    EXPECT_EQ(stored(key("HeartbeatId")), heartbeatId);
    EXPECT_EQ(stored(key("HeartbeatStamp")), "2024-06-04|2024-06-03 15");
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    EXPECT_EQ(log.lines().back(), "Heartbeat refreshed (still Tue 4 Jun 12:00).");
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 0.");
}

TEST_P(CalendarPassEndToEndTest, AnEditAnAdditionAndARemovalAreWrittenOnceWhilePastEventsStay) {
    const CalEvent past = ev("p", "Past", {2024, 5, 24, 9, 0, 0});
    auto first = three();
    first.push_back(past);
    ASSERT_EQ(run(first, asked()), SyncResult::ok);
    const std::string cId = idOf("c");

    const std::vector<CalEvent> second{ev("a", "Alpha moved desk", june(10)), ev("b", "Bravo", june(11)),
                                       ev("d", "Delta", june(13))};
    ASSERT_EQ(run(second), SyncResult::ok);
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(sent.updates.size(), 1U);
    ASSERT_EQ(sent.deletes.size(), 1U);
    EXPECT_EQ(toEvent(sent.deletes, cId), 1U);
    const auto events = owned();
    EXPECT_EQ(subjectOf(events.at("a")), "Alpha moved desk");
    EXPECT_TRUE(events.contains("d"));
    EXPECT_FALSE(events.contains("c"));
    EXPECT_TRUE(events.contains("p"));
    EXPECT_EQ(summaryLine(),
              def.label + " sync complete - created 1, updated 1, deleted 1 (of 4 owned), kept 1 past as history.");
    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(second));
}

TEST_P(CalendarPassEndToEndTest, SyncNowAndADisplayChangeRewriteEveryEvent) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::string firstSignature = stored(key("DisplaySig"));

    ASSERT_EQ(run(three(), asked().resynced()), SyncResult::ok);
    EXPECT_EQ(log.containing("Manual resync requested - rewriting every " + def.label + " event this pass.").size(),
              1U);
    EXPECT_EQ(sent.updates.size(), 3U);
    EXPECT_EQ(sent.creates.size() + sent.deletes.size(), 0U);

    settings.set("ShowAs", "free");
    ASSERT_EQ(run(three()), SyncResult::ok);
    EXPECT_EQ(log.containing(def.label +
                             " display settings or the written form changed (showAs=free, reminder=240, "
                             "codesAllDay=false, tripsOnly=false, tripShape=trip, preset=Full, format f1) - "
                             "rewriting every event this pass.")
                  .size(),
              1U);
    EXPECT_EQ(sent.updates.size(), 3U);
    const std::string newSignature = DisplaySignature::apply(settings.all()).signature;
    EXPECT_NE(newSignature, firstSignature);
    EXPECT_EQ(stored(key("DisplaySig")), newSignature);
    for (const auto& [uid, event] : owned()) {
        if (graph) {
            EXPECT_EQ(event.value("showAs", ""), "free") << uid;
        } else {
            EXPECT_EQ(event.value("transparency", ""), "transparent") << uid;
        }
    }

    // Written once, the new form holds: the next tick is quiet.
    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 14, 30, 0})), SyncResult::ok);
    EXPECT_EQ(sent.total(), 0U);
}

TEST_P(CalendarPassEndToEndTest, ACutShortFeedHoldsItsRemovalsUntilACompleteOneArrives) {
    const auto whole = parsedFeed(vevent("a", "Day a", 10) + vevent("b", "Day b", 11) + vevent("c", "Day c", 12) +
                                  vevent("d", "Day d", 13) + vevent("e", "Day e", 14));
    ASSERT_EQ(run(whole.events, asked().with(whole.check)), SyncResult::ok);
    const std::string fingerprint = storedFingerprint();
    const std::string stamp = stored(key("HeartbeatStamp"));

    // The download broke off after four records: "d" and "e" are missing.
    const auto cutFeed = parsedFeed(vevent("a", "Day a, gate changed", 10) + vevent("b", "Day b", 11) +
                                        vevent("c", "Day c", 12) + vevent("f", "Day f", 20) +
                                        "BEGIN:VEVENT\r\nUID:g\r\nSUMM",
                                    false);
    ASSERT_TRUE(cutFeed.check.cutShort());
    const auto& cut = cutFeed.events;
    ASSERT_EQ(run(cut, asked().with(cutFeed.check).at({2024, 6, 3, 15, 0, 0})), SyncResult::failed);
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(sent.updates.size(), 1U);
    EXPECT_EQ(sent.deletes.size(), 0U);
    EXPECT_EQ(sent.markerWrites.size(), 0U);
    EXPECT_EQ(subjectOf(owned().at("a")), "Day a, gate changed");
    EXPECT_EQ(owned().size(), 6U);
    EXPECT_EQ(log.containing("HELD 2 removal(s)").size(), 1U);
    EXPECT_EQ(log.containing("FEED CUT SHORT (" + cutFeed.check.problems() +
                             ") - 2 removal(s) HELD and nothing deleted; additions and updates went in. The next "
                             "complete feed clears this.")
                  .size(),
              1U);
    EXPECT_EQ(recorded.failures.back(), "The feed arrived cut short - removals are held until a complete one arrives.");
    EXPECT_EQ(storedFingerprint(), fingerprint);
    EXPECT_EQ(stored(key("HeartbeatStamp")), stamp);

    ASSERT_EQ(run(cut, tickAt({2024, 6, 3, 15, 10, 0})), SyncResult::ok);
    EXPECT_EQ(sent.deletes.size(), 2U);
    EXPECT_EQ(sent.creates.size(), 0U);
    EXPECT_FALSE(owned().contains("d"));
    EXPECT_FALSE(owned().contains("e"));
    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(cut));
}

TEST_P(CalendarPassEndToEndTest, EventsOfARecordThatCouldNotBeReadAreKept) {
    const auto first = parsedFeed(vevent("a", "Alpha", 10) + vevent("u", "Series", 11) +
                                  vevent("u#1", "Series again", 12) + vevent("ux", "Other", 13));
    ASSERT_EQ(first.events.size(), 4U);
    ASSERT_EQ(run(first.events, asked().with(first.check)), SyncResult::ok);

    // The record "u" lost its DTSTART, so it cannot be read; "ux" really left.
    const auto second = parsedFeed(vevent("a", "Alpha", 10) + vevent("u", "Series", 0));
    ASSERT_EQ(second.check.unreadableUids, std::vector<std::string>{"u"});
    ASSERT_FALSE(second.check.cutShort());
    ASSERT_EQ(run(second.events, asked().with(second.check)), SyncResult::ok);
    EXPECT_EQ(sent.deletes.size(), 1U);
    const auto events = owned();
    EXPECT_TRUE(events.contains("u"));
    EXPECT_TRUE(events.contains("u#1"));
    EXPECT_FALSE(events.contains("ux"));
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 1 (of 4 owned), kept 2 "
                                         "whose record could not be read.");
}

TEST_P(CalendarPassEndToEndTest, TwoUpdatesFailingThroughEveryRetryAreWrittenByTheNextPass) {
    ASSERT_EQ(run(lettered("abcdef", "Day"), asked()), SyncResult::ok);
    const std::string fingerprint = storedFingerprint();
    const std::string stamp = stored(key("HeartbeatStamp"));
    const std::string bId = idOf("b");
    const std::string eId = idOf("e");
    fake().addFault(FakeFault::reply(updateMethod(), eventPattern("b"), 500, 0));
    fake().addFault(FakeFault::reply(updateMethod(), eventPattern("e"), 500, 0));

    const auto edited = lettered("abcdef", "Night");
    ASSERT_EQ(run(edited, tickAt({2024, 6, 3, 15, 5, 0})), SyncResult::failed);
    EXPECT_EQ(toEvent(sent.updates, bId), 3U);
    EXPECT_EQ(toEvent(sent.updates, eId), 3U);
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{1, 4, 1, 4}));
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 4, deleted 0, FAILED 2.");
    EXPECT_EQ(log.containing("2 calendar write(s) failed - calendar is INCOMPLETE. Nothing persisted; the next pass "
                             "fills in what's missing (writes are UID-keyed, so nothing duplicates).")
                  .size(),
              1U);
    EXPECT_EQ(recorded.failures.back(), "2 " + def.label + " calendar write(s) failed this pass.");
    EXPECT_EQ(storedFingerprint(), fingerprint);
    EXPECT_EQ(sent.markerWrites.size(), 0U);
    EXPECT_EQ(stored(key("HeartbeatStamp")), stamp);

    fake().clearFaults();
    ASSERT_EQ(run(edited, tickAt({2024, 6, 3, 15, 10, 0})), SyncResult::ok);
    EXPECT_EQ(toEvent(sent.updates, bId), 1U);
    EXPECT_EQ(toEvent(sent.updates, eId), 1U);
    if (graph) {
        // Outlook judges against the state it saved last, which the failed
        // pass left as it was: every edited event is written again.
        EXPECT_EQ(sent.updates.size(), 6U);
    } else {
        EXPECT_EQ(sent.updates.size(), 2U);
    }
    EXPECT_EQ(sent.creates.size() + sent.deletes.size(), 0U);
    for (const auto& [uid, event] : owned()) EXPECT_EQ(subjectOf(event), "Night " + uid);
    EXPECT_EQ(storedFingerprint(), ChangeDetector::feedHash(edited));
    EXPECT_EQ(sent.markerWrites.size(), 1U);
}

TEST_P(CalendarPassEndToEndTest, APersistentServerErrorStopsTheWritesAfterFiveFailures) {
    ASSERT_EQ(run(lettered("abcdefgh", "Day"), asked()), SyncResult::ok);
    fake().addFault(FakeFault::reply(updateMethod(), "/events/[^/]+$", 500, 0));

    // Seven edits and one removal.
    ASSERT_EQ(run(lettered("abcdefg", "Night"), asked()), SyncResult::failed);
    EXPECT_EQ(sent.updates.size(), 15U);  // five writes, three tries each
    std::set<std::string> written;
    for (const auto& r : sent.updates) written.insert(r.path);
    EXPECT_EQ(written.size(), 5U);
    EXPECT_EQ(toEvent(sent.updates, idOf("f")), 0U);
    EXPECT_EQ(sent.deletes.size() + sent.creates.size(), 0U);
    EXPECT_EQ(log.startingWith("  write failed for ").size(), 3U);
    EXPECT_EQ(log.containing("5 writes failed in a row - " + def.label +
                             " is not answering; stopping this pass's writes. The rest goes in next pass.")
                  .size(),
              1U);
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 0, HELD 1 removal(s), FAILED 5.");
    EXPECT_TRUE(owned().contains("h"));
}

TEST_P(CalendarPassEndToEndTest, ALongRetryAfterStopsAtOnceAndTwentySecondsAreWaitedOut) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    const std::vector<CalEvent> edited{ev("a", "Alpha 2", june(10)), ev("b", "Bravo 2", june(11)),
                                       ev("c", "Charlie 2", june(12))};

    fake().addFault(FakeFault::reply(updateMethod(), "/events/[^/]+$", 429, 1, "21"));
    ASSERT_EQ(run(edited, asked()), SyncResult::failed);
    EXPECT_TRUE(sleeper.pauses.empty());
    EXPECT_EQ(sent.updates.size(), 1U);
    EXPECT_EQ(log.containing(def.label +
                             " asked for a 21-second pause - stopping this pass's writes; the rest goes in next pass.")
                  .size(),
              1U);
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 0, FAILED 1.");

    fake().clearFaults();
    fake().addFault(FakeFault::reply(updateMethod(), "/events/[^/]+$", 429, 1, "20"));
    ASSERT_EQ(run(edited, asked()), SyncResult::ok);
    EXPECT_EQ(sleeper.pauses, std::vector<double>{20});
    EXPECT_EQ(sent.updates.size(), 4U);
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 3, deleted 0.");
    for (const auto& [uid, event] : owned()) EXPECT_TRUE(subjectOf(event).ends_with(" 2")) << uid;
}

TEST_P(CalendarPassEndToEndTest, ACalendarRenamedOnTheServerIsFollowed) {
    fake().renameCalendar(service, calendarId, "Rota");
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    EXPECT_EQ(log.containing("Calendar was renamed in " + def.label + " ('Work' -> 'Rota') - following it.").size(),
              1U);
    EXPECT_EQ(log.containing("Writing into calendar 'Rota'.").size(), 1U);
    EXPECT_EQ(stored(CalendarPass::calendarNameKey(def)), "Rota");
    EXPECT_EQ(owned().size(), 3U);
}

TEST_P(CalendarPassEndToEndTest, ADeletedCalendarPausesSyncingUntilAnotherIsChosen) {
    struct Case {
        const char* how;
        std::function<void()> breakIt;
        bool notify;
    };
    const Case cases[] = {
        {"found absent", [this] { fake().deleteCalendar(service, calendarId); }, true},
        {"listing answers not found",
         [this] { fake().addFault(FakeFault::reply("GET", "/events$", graph ? 404 : 410, 0)); },
         false},
        {"a create answered 404 while the calendar answers 404",
         [] {
             fake().addFault(FakeFault::reply("POST", "/events$", 404));
             FakeFault gone = FakeFault::reply("GET", "/calendars/[^/]+$", 404, 0);
             gone.skip = 1;
             fake().addFault(gone);
         },
         true},
    };
    const std::string advice = graph ? "Rebuild it, or choose a different one." : "Create a new one.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fake().clearFaults();
        recorded = {};
        settings.remove({Providers::calendarMissingKey(def)});
        settings.set("NotifyEnabled", c.notify ? "1" : "0");
        c.breakIt();

        ASSERT_EQ(run(three(), asked()), SyncResult::failed);
        EXPECT_EQ(stored(Providers::calendarMissingKey(def)), "1");
        EXPECT_EQ(log.containing("Calendar 'Work' no longer exists - syncing PAUSED. Open " + product.name + ": " +
                                 advice)
                      .size(),
                  1U);
        EXPECT_EQ(recorded.missing.size(), c.notify ? 1U : 0U);
        EXPECT_EQ(recorded.failures, std::vector<std::string>{"Calendar 'Work' no longer exists."});
        EXPECT_EQ(summaryLine(), "(none)");
        EXPECT_EQ(sent.deletes.size(), 0U);

        ASSERT_EQ(run(three(), asked()), SyncResult::failed);
        EXPECT_EQ(sent.total(), 0U);
        EXPECT_EQ(connects, 0);
        EXPECT_EQ(log.containing("Sync skipped: the " + def.label +
                                 " calendar no longer exists. Syncing is paused until it is rebuilt or a different "
                                 "one is chosen - open " +
                                 product.name + " and use Settings.")
                      .size(),
                  1U);

        if (std::string(c.how) == "found absent") {
            // Let the remaining cases break a calendar that exists.
            calendarId = fake().addCalendar(service, "Work", {}, "Europe/Berlin");
            settings.set(CalendarPass::calendarIdKey(def), calendarId);
            foreign.clear();
            seedForeign();
        }
    }
}

TEST_P(CalendarPassEndToEndTest, CreatesAnsweredNotFoundWhileTheCalendarAnswersEndThePass) {
    ASSERT_EQ(run({ev("a", "Alpha", june(10))}, asked()), SyncResult::ok);
    fake().addFault(FakeFault::reply("POST", "/events$", 404, 3));

    ASSERT_EQ(run(lettered("bcde", "Day"), asked()), SyncResult::failed);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(sent.deletes.size(), 0U);
    EXPECT_TRUE(owned().contains("a"));
    EXPECT_EQ(log.containing("  three creates in a row were answered \"not found\" but the calendar still answers - "
                             "stopping this pass; the next one tries again.")
                  .size(),
              1U);
    EXPECT_EQ(summaryLine(), def.label + " sync complete - created 0, updated 0, deleted 0, FAILED 3.");
    EXPECT_EQ(stored(Providers::calendarMissingKey(def)), "(absent)");
    EXPECT_TRUE(recorded.missing.empty());
}

TEST_P(CalendarPassEndToEndTest, ASignInLostHalfwayEndsThePassUntilTheNextGoodConnect) {
    FakeFault lost = FakeFault::reply("POST", "/events$", 401);
    lost.skip = 2;
    fake().addFault(lost);
    const auto events = lettered("abcd", "Day");

    ASSERT_EQ(run(events, asked()), SyncResult::needsSignIn);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(owned().size(), 2U);
    EXPECT_EQ(stored(Providers::signInRequiredKey(def)), "1");
    EXPECT_EQ(recorded.signIns, std::vector<std::string>{def.label});
    ASSERT_EQ(recorded.failures.size(), 1U);
    EXPECT_EQ(log.containing(" Open " + product.name + ", go to Settings, and press Sign in on the " + def.label +
                             " row.")
                  .size(),
              1U);
    EXPECT_EQ(storedFingerprint(), "(absent)");
    EXPECT_EQ(stored(key("DisplaySig")), "(absent)");
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 0U);
    EXPECT_EQ(recorded.successes, 0);

    ASSERT_EQ(run(events), SyncResult::ok);
    EXPECT_EQ(stored(Providers::signInRequiredKey(def)), "(absent)");
    EXPECT_EQ(sent.creates.size(), 2U);
    EXPECT_EQ(owned().size(), 4U);
}

TEST_P(CalendarPassEndToEndTest, APassStoppedAtAWriteIsCompletedByTheNextWithoutDuplicates) {
    const auto events = lettered("abcdef", "Day");
    // Calls one and two find the calendar and list it; the sixth is the fourth create.
    tokens->stop = &stop;
    tokens->stopAtCall = 6;
    ASSERT_EQ(run(events, asked()), SyncResult::failed);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(owned().size(), 3U);
    EXPECT_EQ(log.containing("3 calendar write(s) failed - calendar is INCOMPLETE.").size(), 1U);
    EXPECT_EQ(storedFingerprint(), "(absent)");

    stop = std::stop_source();
    tokens->stopAtCall.reset();
    ASSERT_EQ(run(events), SyncResult::ok);
    EXPECT_EQ(sent.creates.size(), 3U);
    EXPECT_EQ(owned().size(), 6U);

    // A create whose reply was lost after the service stored it.
    FakeFault lost;
    lost.method = "POST";
    lost.path = "/events$";
    lost.afterApplying = true;
    lost.drop = true;
    fake().addFault(lost);
    auto more = events;
    more.push_back(ev("g", "Day g", june(20)));
    ASSERT_EQ(run(more, asked()), SyncResult::failed);
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(owned().size(), 7U);

    ASSERT_EQ(run(more, asked()), SyncResult::ok);
    EXPECT_EQ(sent.creates.size(), 0U);
    EXPECT_EQ(owned().size(), 7U);
}

TEST_P(CalendarPassEndToEndTest, AStandingAlertEventIsTheFirstThingAPassClears) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    pass().raiseAlert("sync-failing", kNow, std::nullopt);
    const auto alert = markers(MarkerKind::alert);
    ASSERT_EQ(alert.size(), 1U);
    EXPECT_TRUE(startOf(alert[0]).starts_with("2024-06-03T14:35:00")) << startOf(alert[0]);
    EXPECT_TRUE(alert[0]["end"].value("dateTime", "").starts_with("2024-06-03T15:05:00"));
    const std::string alertId = stored(key("AlertId"));
    EXPECT_EQ(alertId, alert[0].value("id", ""));

    ASSERT_EQ(run(three(), tickAt({2024, 6, 3, 14, 20, 0})), SyncResult::ok);
    ASSERT_EQ(sent.markerWrites.size(), 1U);
    EXPECT_EQ(sent.markerWrites[0].method, "DELETE");
    EXPECT_EQ(toEvent(sent.markerWrites, alertId), 1U);
    const auto requests = fake().requests();
    const auto deleteAt = std::find_if(requests.begin(), requests.end(),
                                       [](const FakeRequest& r) { return r.method == "DELETE"; });
    const auto listAt = std::find_if(requests.begin(), requests.end(),
                                     [](const FakeRequest& r) { return r.path.ends_with("/events"); });
    EXPECT_LT(deleteAt - requests.begin(), listAt - requests.begin());
    EXPECT_EQ(log.containing("Alert event cleared - the problem is resolved.").size(), 1U);
    EXPECT_TRUE(markers(MarkerKind::alert).empty());
    for (const char* suffix : {"AlertId", "AlertKind", "AlertDay", "AlertCal"}) {
        EXPECT_EQ(stored(key(suffix)), "(absent)") << suffix;
    }
}

TEST_P(CalendarPassEndToEndTest, SwitchingTheProviderOffRemovesItsHeartbeatMarker) {
    ASSERT_EQ(run(three(), asked()), SyncResult::ok);
    ASSERT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    const std::string heartbeatId = stored(key("HeartbeatId"));
    settings.set(def.settingKey, "0");

    // A removal the service refuses is not taken for done: the id stays for the next pass.
    fake().addFault(FakeFault::reply("DELETE", "/events/[^/]+$", 503));
    ASSERT_EQ(run(three(), asked()), SyncResult::disabled);
    EXPECT_EQ(markers(MarkerKind::heartbeat).size(), 1U);
    EXPECT_EQ(stored(key("HeartbeatId")), heartbeatId);
    EXPECT_EQ(log.startingWith(def.label + " heartbeat marker could not be removed (").size(), 1U);
    EXPECT_EQ(log.containing(") - keeping its id so the next pass tries again.").size(), 1U);

    ASSERT_EQ(run(three(), asked()), SyncResult::disabled);
    EXPECT_TRUE(markers(MarkerKind::heartbeat).empty());
    EXPECT_EQ(sent.markerWrites.size(), 1U);
    EXPECT_EQ(sent.eventWrites(), 0U);
    for (const char* suffix : {"HeartbeatId", "HeartbeatStamp", "HeartbeatCal"}) {
        EXPECT_EQ(stored(key(suffix)), "(absent)") << suffix;
    }
    EXPECT_EQ(log.startingWith(def.label + " syncing is turned off in settings - nothing was written.").size(), 1U);
    EXPECT_EQ(log.containing(def.label + " syncing turned off - heartbeat marker removed from " + def.label + ".")
                  .size(),
              1U);
    EXPECT_EQ(owned().size(), 3U);

    ASSERT_EQ(run(three(), asked()), SyncResult::disabled);
    EXPECT_EQ(sent.total(), 0U);
    EXPECT_EQ(connects, 0);
}

TEST_P(CalendarPassEndToEndTest, AFeedLeftWithoutEventsDeletesOnlyFutureOnes) {
    auto first = three();
    first.push_back(ev("p", "Past", {2024, 5, 20, 9, 0, 0}));
    ASSERT_EQ(run(first, asked()), SyncResult::ok);

    // The records were read, but the reading options (trips only) kept none of them.
    ASSERT_EQ(run({}, asked().with(completeFeed(4))), SyncResult::ok);
    EXPECT_EQ(sent.deletes.size(), 3U);
    const auto events = owned();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(events.contains("p"));
    EXPECT_EQ(summaryLine(),
              def.label + " sync complete - created 0, updated 0, deleted 3 (of 4 owned), kept 1 past as history.");
}

INSTANTIATE_TEST_SUITE_P(BothClouds, CalendarPassEndToEndTest, ::testing::Values("outlook", "google"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

class GraphPassEndToEndTest : public PassHarness {
protected:
    GraphPassEndToEndTest() { start("outlook"); }
};

TEST_F(GraphPassEndToEndTest, EntriesWithoutAProductAreOursOnlyForAUidThePassKnows) {
    // Entries an older build wrote: one for a UID in the feed, one for a UID
    // of the state the last pass saved.
    const std::string inFeed = fake().addEvent(
        service, calendarId,
        FakeServices::graphEvent("Old a", "2024-06-10T09:00:00", "2024-06-10T10:00:00", "Europe/Berlin",
                                 GraphWriter::extensionName, {{"icsUid", "a"}}));
    const std::string remembered = fake().addEvent(
        service, calendarId,
        FakeServices::graphEvent("Old r", "2024-06-12T09:00:00", "2024-06-12T10:00:00", "Europe/Berlin",
                                 GraphWriter::extensionName, {{"icsUid", "r"}}));
    adopted = {inFeed, remembered};
    const std::vector<CalEvent> last{ev("r", "Old r", june(12))};
    ChangeDetector::save(paths.syncStateFile(), ChangeDetector::feedHash(last), last, clock);

    const std::vector<CalEvent> events{ev("a", "Alpha", june(10)), ev("b", "Bravo", june(11))};
    ASSERT_EQ(run(events, asked()), SyncResult::ok);
    EXPECT_EQ(toEvent(sent.updates, inFeed), 1U);
    EXPECT_EQ(toEvent(sent.deletes, remembered), 1U);
    EXPECT_EQ(sent.creates.size(), 1U);
    EXPECT_EQ(summaryLine(), "Outlook sync complete - created 1, updated 1, deleted 1 (of 2 owned).");
    EXPECT_EQ(log.containing("Left alone: 1 event(s) in this calendar belong to another product - never updated or "
                             "deleted from here.")
                  .size(),
              1U);
    EXPECT_EQ(log.containing("1 older event(s) in this calendar are outside the feed window").size(), 1U);
    const auto now = owned();
    EXPECT_EQ(subjectOf(now.at("a")), "Alpha");
    EXPECT_FALSE(now.contains("r"));
}

TEST_F(GraphPassEndToEndTest, AnotherIdFormOfTheCalendarIsKeptSoTheNextTickIsQuiet) {
    const std::string alias = "work-by-another-name";
    fake().aliasCalendar(calendarId, alias);
    settings.set(CalendarPass::calendarIdKey(def), alias);
    const std::vector<CalEvent> events{ev("a", "Alpha", june(10))};
    ASSERT_EQ(run(events, asked()), SyncResult::ok);
    EXPECT_EQ(stored(CalendarPass::calendarIdKey(def)), calendarId);
    EXPECT_EQ(stored(key("HeartbeatCal")), calendarId);

    ASSERT_EQ(run(events, tickAt({2024, 6, 3, 14, 40, 0})), SyncResult::ok);
    EXPECT_EQ(sent.total(), 0U);
}

}  // namespace
}  // namespace zorvimate
