// The device calendar writer over the desktop's real calendar store, in the
// private session of scripts/with-eds.sh: what the store writes is read back
// by a second program with a calendar client of its own, and the store's
// answers are held against the in-memory store's for the same calendar pass.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include "core/base/AppPaths.hpp"
#include "core/base/Clock.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/Providers.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedCheck.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/sync/CalendarPass.hpp"
#include "platform/EdsCalendarStore.hpp"
#include "platform/EventKitWriter.hpp"
#include "platform/MemoryCalendarStore.hpp"
#include "support/ChildProcess.hpp"
#include "support/FetchFakes.hpp"
#include "support/TempDir.hpp"

namespace zorvimate::test {
namespace {

constexpr const char* site = "zorvimate.app";

// The limit the tests give every store call and every answer of a second
// program: only a bound for a service that hangs. Each test starts the whole
// service afresh in its own session, and that start alone can take longer
// than the program's own limit when the machine is busy.
constexpr std::chrono::minutes hangLimit{2};

const date::time_zone& zoneNamed(const char* name) { return *FeedClock::findZone(name); }
WallTime at(int y, int mo, int d, int h = 0, int mi = 0) { return WallTime{y, mo, d, h, mi, 0}; }
Instant in(const char* zone, const WallTime& wall) { return *wall.dateIn(zoneNamed(zone)); }

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The lines another run of this program printed, up to "END".
std::vector<std::string> childLines(const std::vector<std::string>& command) {
    ChildProcess child(command);
    std::vector<std::string> lines;
    while (true) {
        std::string line = child.readLine(hangLimit);
        if (line == "END") return lines;
        lines.push_back(std::move(line));
    }
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Component = std::shared_ptr<ICalComponent>;

// The calendar as a second program reads it: one parsed component each.
std::vector<Component> dumped(const std::string& calendarId) {
    std::vector<Component> components;
    std::string text;
    for (const auto& line : childLines({self(), "--dump-calendar", calendarId})) {
        if (line.rfind("FAILED", 0) == 0) throw std::runtime_error(line);
        if (line != "--") {
            text += line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
            text += "\r\n";
            continue;
        }
        components.emplace_back(i_cal_component_new_from_string(text.c_str()), Unref());
        text.clear();
    }
    return components;
}

std::string textOf(const gchar* text) { return text ? text : ""; }
// A text the library handed over, let go of once copied.
std::string taken(gchar* text) {
    std::string copy = textOf(text);
    g_free(text);
    return copy;
}
std::string icalText(const Component& component) { return taken(i_cal_component_as_ical_string(component.get())); }

std::optional<std::string> property(const Component& component, ICalPropertyKind kind) {
    ICalProperty* found = i_cal_component_get_first_property(component.get(), kind);
    if (!found) return std::nullopt;
    std::string text;
    switch (kind) {
        // Texts with the format's escapes undone.
        case I_CAL_SUMMARY_PROPERTY: text = textOf(i_cal_property_get_summary(found)); break;
        case I_CAL_DESCRIPTION_PROPERTY: text = textOf(i_cal_property_get_description(found)); break;
        case I_CAL_LOCATION_PROPERTY: text = textOf(i_cal_property_get_location(found)); break;
        default: text = taken(i_cal_property_get_value_as_string(found));
    }
    g_object_unref(found);
    return text;
}

// A time property as written: its value and the zone name after the
// calendar program's own TZID prefix.
struct Written {
    std::string value;
    std::string zone;
};
Written written(const Component& component, ICalPropertyKind kind) {
    ICalProperty* found = i_cal_component_get_first_property(component.get(), kind);
    if (!found) return {};
    Written result{taken(i_cal_property_get_value_as_string(found)), ""};
    if (ICalParameter* tzid = i_cal_property_get_first_parameter(found, I_CAL_TZID_PARAMETER)) {
        const std::string full = textOf(i_cal_parameter_get_tzid(tzid));
        const auto cut = full.find("/", 1);
        result.zone = full.starts_with("/") && cut != std::string::npos ? full.substr(cut + 1) : full;
        g_object_unref(tzid);
    }
    g_object_unref(found);
    return result;
}

std::vector<std::string> triggers(const Component& component) {
    std::vector<std::string> found;
    for (ICalComponent* alarm = i_cal_component_get_first_component(component.get(), I_CAL_VALARM_COMPONENT); alarm;
         alarm = i_cal_component_get_next_component(component.get(), I_CAL_VALARM_COMPONENT)) {
        found.push_back(property(Component(alarm, Unref()), I_CAL_TRIGGER_PROPERTY).value_or("?"));
    }
    return found;
}

std::string icalDate(const WallTime& day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", static_cast<int>(day.year), static_cast<int>(day.month),
                  static_cast<int>(day.day));
    return text;
}
std::string icalDateTime(const WallTime& wall) {
    char text[16];
    std::snprintf(text, sizeof text, "T%02d%02d%02d", static_cast<int>(wall.hour), static_cast<int>(wall.minute),
                  static_cast<int>(wall.second));
    return icalDate(wall) + text;
}
// "-PT4H", "PT0S", "-PT15M" as the format writes a relative trigger.
std::string triggerText(double seconds) {
    const long whole = static_cast<long>(seconds);
    if (whole == 0) return "PT0S";
    const long size = std::labs(whole);
    std::string text = whole < 0 ? "-P" : "P";
    if (size % 86400 == 0 && size >= 86400) return text + std::to_string(size / 86400) + "D";
    text += "T";
    if (size >= 3600) text += std::to_string(size / 3600) + "H";
    if (size % 3600 >= 60) text += std::to_string(size % 3600 / 60) + "M";
    if (size % 60) text += std::to_string(size % 60) + "S";
    return text;
}

// The feed zone is Berlin and the device's own zone New York, so a mix-up of
// the two shows.
class EdsCalendarStoreTest : public testing::Test {
protected:
    EdsCalendarStoreTest() {
        FeedClock::set(zoneNamed("Europe/Berlin"));
        FeedClock::setMachineZoneSource([] { return &zoneNamed("America/New_York"); });
    }
    ~EdsCalendarStoreTest() override {
        FeedClock::setMachineZoneSource({});
        FeedClock::clear();
    }

    // A new calendar in the computer's own account.
    std::string newCalendar(const std::string& title) {
        const CalendarSave saved = store.saveCalendar(title, "local-stub");
        EXPECT_EQ(saved.outcome, CalendarSave::Outcome::saved);
        return saved.id;
    }

    EdsCalendarStore store{hangLimit};
};

TEST_F(EdsCalendarStoreTest, EventsGoInAndComeBackFieldByField) {
    const std::string calendar = newCalendar("Round trip");
    const auto ny = [](const WallTime& wall) { return in("America/New_York", wall); };
    struct Case {
        const char* name;
        StoreEvent event;
        // The DTSTART a second program reads, and the zone it names.
        std::string start;
        std::string zone;
    };
    const auto event = [&](std::string title, Instant start, Instant end, std::optional<std::string> zone) {
        StoreEvent made;
        made.calendarId = calendar;
        made.title = std::move(title);
        made.start = start;
        made.end = end;
        made.timeZone = std::move(zone);
        return made;
    };
    std::vector<Case> cases;
    {
        StoreEvent e = event("Trip 1", in("Europe/Berlin", at(2024, 5, 2, 8)), in("Europe/Berlin", at(2024, 5, 2, 9)),
                             "Europe/Berlin");
        e.notes = "Flight 12, seat 3A; gate \"B\"\nSecond line";
        e.location = "Gate 4, Terminal 1";
        e.url = EventKitWriter::ownershipURL(site, "uid with spaces&more", "0123456789ab");
        e.alarmOffsets = {-14400};
        cases.push_back({"timed in the feed zone, with an alarm", e, "20240502T080000", "Europe/Berlin"});
    }
    {
        StoreEvent e = event("Layover", in("Asia/Kolkata", at(2024, 5, 3, 22, 30)),
                             in("Asia/Kolkata", at(2024, 5, 4, 6, 15)), "Asia/Kolkata");
        e.availability = EventAvailability::free;
        e.alarmOffsets = {0, -900};
        cases.push_back({"timed in another zone, free, two alarms", e, "20240503T223000", "Asia/Kolkata"});
    }
    cases.push_back({"timed in UTC",
                     event("Sim", in("UTC", at(2024, 5, 5, 7)), in("UTC", at(2024, 5, 5, 11)), "UTC"),
                     "20240505T070000Z", ""});
    cases.push_back({"floating, on the device's clock", event("Call", ny(at(2024, 5, 6, 9)), ny(at(2024, 5, 6, 9, 30)),
                                                              std::nullopt),
                     "20240506T090000", ""});
    {
        StoreEvent e = event("Off", ny(at(2024, 5, 7)), ny(at(2024, 5, 7)), std::nullopt);
        e.allDay = true;
        cases.push_back({"all day, one day", e, "20240507", ""});
    }
    {
        StoreEvent e = event("Leave", ny(at(2024, 5, 10)), ny(at(2024, 5, 12)), std::nullopt);
        e.allDay = true;
        cases.push_back({"all day, three days", e, "20240510", ""});
    }

    for (auto& c : cases) c.event.id = store.saveEvent(c.event);
    const auto second = dumped(calendar);
    ASSERT_EQ(second.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.event.id.empty());
        EXPECT_EQ(store.event(c.event.id), c.event);

        const auto found = std::find_if(second.begin(), second.end(), [&](const Component& component) {
            return textOf(i_cal_component_get_uid(component.get())) == c.event.id;
        });
        ASSERT_NE(found, second.end());
        EXPECT_EQ(written(*found, I_CAL_DTSTART_PROPERTY).value, c.start);
        EXPECT_EQ(written(*found, I_CAL_DTSTART_PROPERTY).zone, c.zone);
        EXPECT_EQ(property(*found, I_CAL_SUMMARY_PROPERTY), c.event.title);
        EXPECT_EQ(property(*found, I_CAL_URL_PROPERTY), c.event.url);
        EXPECT_EQ(property(*found, I_CAL_TRANSP_PROPERTY),
                  c.event.availability == EventAvailability::free ? "TRANSPARENT" : "OPAQUE");
        std::vector<std::string> expected;
        for (const double offset : c.event.alarmOffsets) expected.push_back(triggerText(offset));
        EXPECT_EQ(triggers(*found), expected);
    }
    // All-day events end, in the file, at the start of the day after the last.
    EXPECT_EQ(written(*std::find_if(second.begin(), second.end(),
                                    [&](const Component& component) {
                                        return textOf(i_cal_component_get_uid(component.get())) == cases[5].event.id;
                                    }),
                      I_CAL_DTEND_PROPERTY)
                  .value,
              "20240513");

    // The range read takes what overlaps it and nothing else.
    std::vector<std::string> inRange;
    for (const auto& e : store.events(calendar, ny(at(2024, 5, 5)), ny(at(2024, 5, 8)))) inRange.push_back(e.title);
    std::sort(inRange.begin(), inRange.end());
    EXPECT_EQ(inRange, (std::vector<std::string>{"Call", "Off", "Sim"}));

    // A rewrite replaces every field: the location and the alarms go.
    StoreEvent changed = cases[0].event;
    changed.title = "Trip 1 (moved)";
    changed.location.reset();
    changed.notes.clear();
    changed.alarmOffsets.clear();
    changed.start += std::chrono::hours(2);
    changed.end += std::chrono::hours(2);
    EXPECT_EQ(store.saveEvent(changed), changed.id);
    EXPECT_EQ(store.event(changed.id), changed);

    // Refusals and removal.
    StoreEvent backwards = cases[2].event;
    backwards.id.clear();
    std::swap(backwards.start, backwards.end);
    EXPECT_THROW((void)store.saveEvent(backwards), CalendarStoreError);
    store.removeEvent(changed.id);
    EXPECT_FALSE(store.event(changed.id));
    try {
        store.removeEvent(changed.id);
        ADD_FAILURE() << "removed twice";
    } catch (const CalendarStoreError& e) {
        EXPECT_STREQ(e.what(), "The event no longer exists.");
    }
    EXPECT_EQ(dumped(calendar).size(), cases.size() - 1);
}

// The same calendar passes over the desktop store and over the in-memory
// store; the desktop calendar, read by a second program, must hold what the
// memory store holds, field by field, and a person's own events untouched.
class EdsCalendarPassTest : public EdsCalendarStoreTest {
protected:
    // Both sides share the data folder (the heartbeat's text names its log
    // file); each has its own settings.
    struct Side {
        Side(CalendarStore& store, const std::string& calendarId, const AppPaths& paths)
            : store(store), paths(paths) {
            (void)settings.mutate([&](SettingsSnapshot& s) {
                s[Providers::device.settingKey] = "1";
                s[CalendarPass::calendarIdKey(Providers::device)] = calendarId;
                s[CalendarPass::calendarNameKey(Providers::device)] = "Roster";
            });
        }
        CalendarStore& store;
        const AppPaths& paths;
        TempDir dir;
        SettingsStore settings{dir / "settings.json"};
    };

    TempDir dataDir;
    AppPaths paths{dataDir.path(), "Zorvimate"};

    SyncResult run(Side& side, const std::vector<CalEvent>& events, const WallTime& now) {
        clock.set(in("Europe/Berlin", now));
        const int records = static_cast<int>(events.size());
        const FeedCheck complete{records, records, 0, 0, true, false, {}};
        CalendarPass pass(Providers::device, PassContext{side.settings, side.paths, "desk", PassHooks{}},
                          [&]() -> std::unique_ptr<CalendarWriter> {
                              return std::make_unique<EventKitWriter>(
                                  side.store, clock, sleeper, EventKitWriterSetup{FeedModel::general(), site, {}});
                          },
                          sleeper, clock, Product::general());
        return pass.run(events, complete, false, true, now);
    }
    static CalEvent feedEvent(std::string uid, std::optional<WallTime> start, std::optional<WallTime> end,
                              bool allDay = false, std::string location = "") {
        return CalEvent(std::move(uid), "Trip " + std::string(allDay ? "day" : "1"), std::move(location), "Notes",
                        start, end, allDay, std::nullopt);
    }

    FixedClock clock{in("Europe/Berlin", at(2024, 5, 1, 12))};
    RecordingSleeper sleeper;
};

TEST_F(EdsCalendarPassTest, TheDesktopCalendarHoldsExactlyWhatTheFeedWrote) {
    // The writer makes its calendar in the default account, as a screen would.
    EventKitWriter maker(store, clock, sleeper, EventKitWriterSetup{FeedModel::general(), site, {}});
    const std::string calendar = maker.createCalendar("Roster");
    MemoryCalendarStore memory;
    const std::string memoryCalendar = memory.addCalendar(memory.addSource("Local", CalendarSourceKind::local).id,
                                                          "Roster").id;
    Side desktop(store, calendar, paths);
    Side reference(memory, memoryCalendar, paths);

    // A person's own events, one of them with a link to the product's site.
    StoreEvent dentist;
    dentist.calendarId = calendar;
    dentist.title = "Dentist";
    dentist.start = in("Europe/Berlin", at(2024, 5, 3, 9));
    dentist.end = in("Europe/Berlin", at(2024, 5, 3, 10));
    dentist.timeZone = "Europe/Berlin";
    dentist.alarmOffsets = {-600};
    store.saveEvent(dentist);
    StoreEvent linked = dentist;
    linked.title = "Read about the app";
    linked.url = "https://zorvimate.app/about";
    store.saveEvent(linked);
    std::map<std::string, std::string> foreignBefore;
    for (const auto& component : dumped(calendar)) {
        foreignBefore[textOf(i_cal_component_get_uid(component.get()))] =
            icalText(component);
    }
    ASSERT_EQ(foreignBefore.size(), 2u);

    const CalEvent a = feedEvent("A", at(2024, 5, 2, 8), at(2024, 5, 2, 9), false, "Gate 4");
    const CalEvent day = feedEvent("B", at(2024, 5, 3), at(2024, 5, 5), true);
    const CalEvent c = feedEvent("C", at(2024, 5, 4, 8), at(2024, 5, 4, 9));
    for (Side* side : {&desktop, &reference}) ASSERT_EQ(run(*side, {a, day, c}, at(2024, 5, 1, 12)), SyncResult::ok);

    // An hour later: A moved, C gone, D new.
    const CalEvent movedA = feedEvent("A", at(2024, 5, 2, 10), at(2024, 5, 2, 11), false, "Gate 7");
    const CalEvent d = feedEvent("D", at(2024, 5, 6, 23, 30), std::nullopt);
    for (Side* side : {&desktop, &reference}) {
        ASSERT_EQ(run(*side, {movedA, day, d}, at(2024, 5, 1, 13)), SyncResult::ok);
    }

    const auto second = dumped(calendar);
    const auto expected = memory.allEvents();
    ASSERT_EQ(expected.size(), 4u);  // A, B, D and the heartbeat
    ASSERT_EQ(second.size(), expected.size() + foreignBefore.size());
    for (const auto& component : second) {
        const std::string uid = textOf(i_cal_component_get_uid(component.get()));
        if (foreignBefore.contains(uid)) {
            SCOPED_TRACE("a person's own event");
            EXPECT_EQ(icalText(component), foreignBefore.at(uid));
            continue;
        }
        const auto url = property(component, I_CAL_URL_PROPERTY);
        const auto twin =
            std::find_if(expected.begin(), expected.end(), [&](const StoreEvent& e) { return e.url == url; });
        ASSERT_NE(twin, expected.end()) << url.value_or("no URL");
        SCOPED_TRACE(twin->title + " " + url.value_or(""));
        EXPECT_EQ(property(component, I_CAL_SUMMARY_PROPERTY), twin->title);
        EXPECT_EQ(property(component, I_CAL_DESCRIPTION_PROPERTY).value_or(""), twin->notes);
        EXPECT_EQ(property(component, I_CAL_LOCATION_PROPERTY), twin->location);
        EXPECT_EQ(property(component, I_CAL_TRANSP_PROPERTY),
                  twin->availability == EventAvailability::free ? "TRANSPARENT" : "OPAQUE");
        std::vector<std::string> alarms;
        for (const double offset : twin->alarmOffsets) alarms.push_back(triggerText(offset));
        EXPECT_EQ(triggers(component), alarms);
        const Written start = written(component, I_CAL_DTSTART_PROPERTY);
        const Written end = written(component, I_CAL_DTEND_PROPERTY);
        if (twin->allDay) {
            const auto& device = zoneNamed("America/New_York");
            EXPECT_EQ(start.value, icalDate(WallTime::inZone(twin->start, device)));
            EXPECT_EQ(end.value, icalDate(WallTime::inZone(twin->end, device).addingDays(1)));
            EXPECT_EQ(start.zone, "");
        } else {
            ASSERT_TRUE(twin->timeZone);
            const auto& zone = zoneNamed(twin->timeZone->c_str());
            EXPECT_EQ(start.value, icalDateTime(WallTime::inZone(twin->start, zone)));
            EXPECT_EQ(end.value, icalDateTime(WallTime::inZone(twin->end, zone)));
            EXPECT_EQ(start.zone, *twin->timeZone);
            EXPECT_EQ(end.zone, *twin->timeZone);
        }
    }
    // What the store itself lists agrees with the memory store's listing.
    EventKitWriter desktopWriter(store, clock, sleeper, EventKitWriterSetup{FeedModel::general(), site, {}});
    desktopWriter.setCalendarId(calendar);
    EventKitWriter memoryWriter(memory, clock, sleeper, EventKitWriterSetup{FeedModel::general(), site, {}});
    memoryWriter.setCalendarId(memoryCalendar);
    const OwnedEvents listed = desktopWriter.listOwned();
    const OwnedEvents reference_ = memoryWriter.listOwned();
    ASSERT_EQ(listed.size(), reference_.size());
    for (const auto& [uid, owned] : reference_) {
        SCOPED_TRACE(uid);
        ASSERT_TRUE(listed.contains(uid));
        EXPECT_EQ(listed.at(uid).hash, owned.hash);
        EXPECT_EQ(listed.at(uid).start, owned.start);
    }
}

// A person's repeating event with one occurrence moved: the store names the
// occurrence by the UID and its RECURRENCE-ID, and changes or removes only it.
TEST_F(EdsCalendarStoreTest, AMovedOccurrenceOfASeriesIsAnEventOfItsOwn) {
    const std::string calendar = newCalendar("Series");
    {
        // Written as another calendar program would, straight through the library.
        GError* error = nullptr;
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
        ASSERT_TRUE(registry);
        ESource* source = e_source_registry_ref_source(registry, calendar.c_str());
        EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                                    nullptr, &error);
        ASSERT_TRUE(client);
        const auto component = [](const char* text) {
            return Component(i_cal_component_new_from_string(text), Unref());
        };
        const Component series = component(
            "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Stand-up\r\nDTSTART:20240506T080000Z\r\n"
            "DTEND:20240506T081500Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n");
        const Component moved = component(
            "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Stand-up (moved)\r\nRECURRENCE-ID:20240507T080000Z\r\n"
            "DTSTART:20240507T100000Z\r\nDTEND:20240507T101500Z\r\nEND:VEVENT\r\n");
        EXPECT_TRUE(e_cal_client_create_object_sync(E_CAL_CLIENT(client), series.get(), E_CAL_OPERATION_FLAG_NONE,
                                                    nullptr, nullptr, &error));
        EXPECT_TRUE(e_cal_client_modify_object_sync(E_CAL_CLIENT(client), moved.get(), E_CAL_OBJ_MOD_THIS,
                                                    E_CAL_OPERATION_FLAG_NONE, nullptr, &error));
        g_clear_error(&error);
        g_object_unref(client);
        g_object_unref(source);
        g_object_unref(registry);
    }
    const std::string occurrence = "standup#20240507T080000Z";

    std::map<std::string, std::string> listed;
    for (const auto& e : store.events(calendar, in("UTC", at(2024, 5, 5)), in("UTC", at(2024, 5, 9)))) {
        listed[e.id] = e.title;
    }
    EXPECT_EQ(listed, (std::map<std::string, std::string>{{"standup", "Stand-up"}, {occurrence, "Stand-up (moved)"}}));
    auto found = store.event(occurrence);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, in("UTC", at(2024, 5, 7, 10)));
    EXPECT_EQ(found->timeZone, "UTC");

    found->title = "Stand-up (moved again)";
    EXPECT_EQ(store.saveEvent(*found), occurrence);
    EXPECT_EQ(store.event(occurrence)->title, "Stand-up (moved again)");
    EXPECT_EQ(store.event("standup")->title, "Stand-up");

    store.removeEvent(occurrence);
    EXPECT_FALSE(store.event(occurrence));
    ASSERT_TRUE(store.event("standup"));
    EXPECT_EQ(store.event("standup")->start, in("UTC", at(2024, 5, 6, 8)));
}

// Events as a person's own calendar program writes them, straight through
// the library: one VEVENT text each.
void createAsAnotherProgram(const std::string& calendarId, const std::vector<std::string>& texts) {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    ASSERT_TRUE(registry);
    ESource* source = e_source_registry_ref_source(registry, calendarId.c_str());
    ASSERT_TRUE(source);
    EClient* client =
        e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, &error);
    ASSERT_TRUE(client) << (error ? error->message : "");
    for (const auto& text : texts) {
        const Component component(i_cal_component_new_from_string(text.c_str()), Unref());
        EXPECT_TRUE(e_cal_client_create_object_sync(E_CAL_CLIENT(client), component.get(), E_CAL_OPERATION_FLAG_NONE,
                                                    nullptr, nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
    }
    g_object_unref(client);
    g_object_unref(source);
    g_object_unref(registry);
}

// A person's calendar program may set an alarm from the event's end or at a
// set time; the store reads every alarm as seconds from the start.
TEST_F(EdsCalendarStoreTest, AlarmsFromTheEndOrAtASetTimeAreReadAsSecondsFromTheStart) {
    const std::string calendar = newCalendar("Alarms");
    const auto event = [](const std::string& uid, const std::string& times, const std::vector<std::string>& alarms) {
        std::string text = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\n" + times;
        for (const auto& trigger : alarms) {
            text += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:" + uid + "\r\n" + trigger + "\r\nEND:VALARM\r\n";
        }
        return text + "END:VEVENT\r\n";
    };
    struct Case {
        const char* name;
        std::string uid;
        std::string text;
        std::vector<double> offsets;
    };
    const Case cases[] = {
        {"an hour and a half, each kind of trigger", "timed",
         event("timed", "DTSTART:20240502T080000Z\r\nDTEND:20240502T093000Z\r\n",
               {"TRIGGER;RELATED=END:-PT15M", "TRIGGER;RELATED=START:-PT10M", "TRIGGER:PT5M",
                "TRIGGER;VALUE=DATE-TIME:20240502T074500Z"}),
         {-900, -600, 300, 5400 - 900}},
        {"an end given as a duration", "lasting",
         event("lasting", "DTSTART:20240502T080000Z\r\nDURATION:PT2H\r\n", {"TRIGGER;RELATED=END:PT0S"}), {7200}},
        // The file ends a two-day event at the start of the day after its
        // last, which the store's own end (the start of the last day) is not.
        {"two days, all day", "days",
         event("days", "DTSTART;VALUE=DATE:20240502\r\nDTEND;VALUE=DATE:20240504\r\n", {"TRIGGER;RELATED=END:-PT1H"}),
         {2 * 86400 - 3600}},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.push_back(c.text);
    createAsAnotherProgram(calendar, texts);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = store.event(c.uid);
        ASSERT_TRUE(found);
        std::vector<double> offsets = found->alarmOffsets;
        std::sort(offsets.begin(), offsets.end());
        std::vector<double> expected = c.offsets;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(offsets, expected);
    }
}

// A calendar in a file of its own that the service opens read-only, as a
// person's program may set one up.
std::string readOnlyCalendar(const std::string& title, const std::filesystem::path& file) {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    ESource* source = registry ? e_source_new(nullptr, nullptr, &error) : nullptr;
    EXPECT_TRUE(source) << (error ? error->message : "");
    g_clear_error(&error);
    if (!source) {
        if (registry) g_object_unref(registry);
        return "";
    }
    e_source_set_display_name(source, title.c_str());
    e_source_set_parent(source, "local-stub");
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)),
                                      "local");
    auto* local = E_SOURCE_LOCAL(e_source_get_extension(source, E_SOURCE_EXTENSION_LOCAL_BACKEND));
    GFile* kept = g_file_new_for_path(file.c_str());
    e_source_local_set_custom_file(local, kept);
    e_source_local_set_writable(local, FALSE);
    g_object_unref(kept);
    GList* list = g_list_append(nullptr, source);
    EXPECT_TRUE(e_source_registry_create_sources_sync(registry, list, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_list_free(list);
    const std::string uid = textOf(e_source_get_uid(source));
    g_object_unref(source);
    g_object_unref(registry);
    return uid;
}

// The store refuses, itself, a calendar that takes no events, before the
// service is asked (the service's own refusal would read otherwise).
TEST_F(EdsCalendarStoreTest, ACalendarThatTakesNoEventsIsRefusedByTheStoreItself) {
    TempDir dir;
    writeFile(dir / "shared.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nEND:VCALENDAR\r\n");
    const std::string shared = readOnlyCalendar("Shared with me", dir / "shared.ics");
    const auto calendars = store.calendars();
    const auto birthdays = std::find_if(calendars.begin(), calendars.end(),
                                        [](const StoreCalendar& c) { return c.kind == CalendarKind::birthday; });
    ASSERT_NE(birthdays, calendars.end());
    struct Case {
        const char* name;
        std::string id;
        std::string title;
    };
    const Case cases[] = {
        {"the birthdays calendar, which the address book fills", birthdays->id, birthdays->title},
        {"a calendar the service opens read-only", shared, "Shared with me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreEvent event;
        event.calendarId = c.id;
        event.title = "Trip";
        event.start = in("Europe/Berlin", at(2024, 5, 2, 8));
        event.end = in("Europe/Berlin", at(2024, 5, 2, 9));
        try {
            (void)store.saveEvent(event);
            ADD_FAILURE() << "saved into a calendar that takes no events";
        } catch (const CalendarStoreError& e) {
            EXPECT_EQ(std::string(e.what()), "The calendar '" + c.title + "' does not allow changes to its events.");
        }
        const auto described = store.calendar(c.id);
        ASSERT_TRUE(described);
        EXPECT_FALSE(described->allowsContentModifications);
        EXPECT_TRUE(
            store.events(c.id, in("Europe/Berlin", at(2024, 5, 1)), in("Europe/Berlin", at(2024, 5, 3))).empty());
    }
}

// A person deletes the calendar in their calendar app: the writer finds it
// missing, by its identifier and by its title, and writes nothing.
TEST_F(EdsCalendarStoreTest, ACalendarDeletedElsewhereIsMissingToTheWriter) {
    FixedClock clock{in("Europe/Berlin", at(2024, 5, 1, 12))};
    RecordingSleeper sleeper;
    EventKitWriter writer(store, clock, sleeper, EventKitWriterSetup{FeedModel::general(), site, {}});
    const std::string calendar = newCalendar("Roster");
    writer.setCalendarId(calendar);
    writer.setExpectedTitle("Roster");
    EXPECT_EQ(writer.findCalendar(calendar), "Roster");
    (void)writer.create(CalEvent("A", "Trip 1", "", "Notes", at(2024, 5, 2, 8), at(2024, 5, 2, 9), false,
                                 std::nullopt));
    {
        GError* error = nullptr;
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
        ASSERT_TRUE(registry);
        ESource* source = e_source_registry_ref_source(registry, calendar.c_str());
        ASSERT_TRUE(source);
        EXPECT_TRUE(e_source_remove_sync(source, nullptr, &error));
        g_clear_error(&error);
        g_object_unref(source);
        g_object_unref(registry);
    }

    EXPECT_EQ(writer.findCalendar(calendar), std::nullopt);
    EXPECT_FALSE(store.calendar(calendar));
    try {
        (void)writer.listOwned();
        ADD_FAILURE() << "listed a deleted calendar";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.label(), "Find calendar");
        EXPECT_EQ(e.status(), 404);
    }
    try {
        (void)writer.create(CalEvent("B", "Trip 2", "", "Notes", at(2024, 5, 3, 8), at(2024, 5, 3, 9), false,
                                     std::nullopt));
        ADD_FAILURE() << "wrote into a deleted calendar";
    } catch (const CalendarWriteError& e) {
        EXPECT_EQ(e.status(), 404);
    }
}

TEST_F(EdsCalendarStoreTest, TheSetUpSeesTheDesktopsAccountsAndCalendars) {
    FixedClock clock{in("Europe/Berlin", at(2024, 5, 1, 12))};
    RecordingSleeper sleeper;
    EventKitWriter writer(store, clock, sleeper, EventKitWriterSetup{FeedModel::general(), site, {}});
    EXPECT_EQ(EventKitWriter::access(store), EventKitWriter::Access::granted);
    EXPECT_TRUE(writer.requestAccess());

    const EventKitWriter::NewCalendar made = writer.createCalendar("  Roster\t", std::nullopt, [](const std::string&) {
        ADD_FAILURE() << "a local calendar needs no wait";
    });
    EXPECT_FALSE(made.reused);
    EXPECT_TRUE(made.settled);
    EXPECT_EQ(writer.calendarId(), made.id);
    // The same name again takes the calendar already there.
    EXPECT_EQ(writer.createCalendar("Roster", std::nullopt, [](const std::string&) {}),
              (EventKitWriter::NewCalendar{made.id, true, true}));
    // Another store object sees it too.
    const auto fresh = store.fresh();
    ASSERT_TRUE(fresh->calendar(made.id));
    EXPECT_EQ(fresh->calendar(made.id)->title, "Roster");

    const auto rows = writer.writableCalendars();
    const auto row = [&](const std::string& title) {
        return std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.title == title; }) != rows.end();
    };
    EXPECT_TRUE(row("Roster"));
    EXPECT_TRUE(row("Personal"));  // the desktop's own first calendar
    EXPECT_FALSE(row("Birthdays & Anniversaries"));
    for (const auto& calendar : store.calendars()) {
        if (calendar.kind == CalendarKind::birthday) {
            EXPECT_FALSE(calendar.allowsContentModifications);
        }
    }

    const auto accounts = writer.accountsForNewCalendar();
    ASSERT_FALSE(accounts.empty());
    EXPECT_EQ(accounts.front().id, "local-stub");
    EXPECT_FALSE(writer.hasGoogleAccount());

    // The birthdays account is filled by the address book: it takes no calendar.
    const auto sources = store.sources();
    const auto birthdays = std::find_if(sources.begin(), sources.end(), [](const StoreSource& s) {
        return s.kind == CalendarSourceKind::birthdays;
    });
    ASSERT_NE(birthdays, sources.end());
    try {
        (void)writer.createCalendar("Elsewhere", birthdays->id, [](const std::string&) {});
        ADD_FAILURE() << "the birthdays account took a calendar";
    } catch (const EventKitWriter::AccountRefused& refused) {
        EXPECT_EQ(refused.accountId(), birthdays->id);
    }
    EXPECT_EQ(writer.calendarId(), made.id);
}

// A bus of the test's own where nothing can be started, and a socket that
// takes connections but never says a word.
class Silent {
public:
    explicit Silent(const std::filesystem::path& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) {
            throw std::runtime_error("The silent socket could not be set up.");
        }
    }
    ~Silent() { close(fd_); }
    Silent(const Silent&) = delete;
    Silent& operator=(const Silent&) = delete;

private:
    int fd_;
};

TEST_F(EdsCalendarStoreTest, AServiceThatCannotBeReachedIsDeniedWithoutAHang) {
    TempDir dir;
    writeFile(dir / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir=" + dir.path().string() +
              "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    ChildProcess emptyBus({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                           "--print-address=1"});
    const std::string emptyBusAddress = emptyBus.readLine(std::chrono::seconds(60));
    const Silent silent(dir / "silent");

    // The store's limit per case: the two that fail at once get a long one,
    // so a slow answer on a busy machine is not taken for none; the silent
    // bus a short one, which it waits out whatever the machine's speed.
    struct Case {
        const char* name;
        std::string address;
        const char* limitMs;
        std::string sentence;
    };
    const Case cases[] = {
        {"no bus at all", "unix:path=" + (dir / "nothing").string(), "30000", "could not be reached"},
        {"a bus without the service", emptyBusAddress, "30000", "could not be reached"},
        {"a bus that never answers", "unix:path=" + (dir / "silent").string(), "100",
         "The desktop calendar service (Evolution Data Server) did not answer within 0.1 seconds."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        ChildProcess probe({"env", "DBUS_SESSION_BUS_ADDRESS=" + c.address, self(), "--probe-registry", c.limitMs});
        // Each store call gives up at its limit; a hang would run into this read's limit.
        lines.push_back(probe.readLine(std::chrono::seconds(90)));
        lines.push_back(probe.readLine(std::chrono::seconds(90)));
        EXPECT_EQ(lines[0], "access: denied");
        EXPECT_NE(lines[1].find(c.sentence), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].rfind("request: The desktop calendar service (Evolution Data Server) ", 0), 0u) << lines[1];
    }
}

}  // namespace
}  // namespace zorvimate::test

namespace zorvimate::test {
namespace {

// The processes of this private session's calendar service (the factory and
// the backend processes it starts), found through the bus itself so that no
// other session's service is ever touched.
std::vector<pid_t> calendarServiceProcesses() {
    std::vector<pid_t> found;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return found;
    }
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_clear_error(&error);
    GVariantIter* iter = nullptr;
    if (names) g_variant_get(names, "(as)", &iter);
    const gchar* name = nullptr;
    while (iter && g_variant_iter_next(iter, "&s", &name)) {
        if (name[0] != ':') continue;
        GVariant* pid = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                    g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_clear_error(&error);
        if (!pid) continue;
        guint32 id = 0;
        g_variant_get(pid, "(u)", &id);
        g_variant_unref(pid);
        std::ifstream cmdline("/proc/" + std::to_string(id) + "/cmdline");
        const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        const auto pidValue = static_cast<pid_t>(id);
        if (command.find("evolution-calendar-factory") != std::string::npos &&
            std::find(found.begin(), found.end(), pidValue) == found.end()) {
            found.push_back(pidValue);
        }
    }
    if (iter) g_variant_iter_free(iter);
    if (names) g_variant_unref(names);
    g_object_unref(bus);
    return found;
}

TEST_F(EdsCalendarStoreTest, ACalendarThatStopsAnsweringFailsInTimeAndTheStoreCanGo) {
    const std::string calendar = newCalendar("Stalled");
    // The first save opens the calendar, which starts the service's backend
    // for it: that gets the tests' long limit, however busy the machine. Only
    // the calls after it must fail in 0.3 seconds.
    auto stalling = std::make_unique<EdsCalendarStore>(hangLimit);
    StoreEvent event;
    event.calendarId = calendar;
    event.title = "Before";
    event.start = in("Europe/Berlin", at(2024, 5, 2, 8));
    event.end = in("Europe/Berlin", at(2024, 5, 2, 9));
    (void)stalling->saveEvent(event);
    stalling->setCallLimit(std::chrono::milliseconds(300));

    // The calendar service stops answering, and goes on again whatever this test meets.
    struct Stopped {
        std::vector<pid_t> processes = calendarServiceProcesses();
        Stopped() {
            for (const pid_t pid : processes) ::kill(pid, SIGSTOP);
        }
        ~Stopped() { resume(); }
        void resume() {
            for (const pid_t pid : processes) ::kill(pid, SIGCONT);
            processes.clear();
        }
    };
    Stopped service;
    ASSERT_FALSE(service.processes.empty());
    event.title = "While stopped";
    try {
        (void)stalling->saveEvent(event);
        ADD_FAILURE() << "saved into a calendar whose service is stopped";
    } catch (const CalendarStoreError& e) {
        EXPECT_STREQ(e.what(),
                     "The desktop calendar service (Evolution Data Server) did not answer within 0.3 seconds.");
    }
    EXPECT_THROW((void)stalling->calendars(), CalendarStoreError);
    // Gone while its thread may still be finishing the call it gave up on,
    // beside another store's thread on the same registry.
    stalling.reset();
    service.resume();

    // The service answers again, and the other store still reaches it. The
    // save given up on had already gone out, so it may land all the same.
    std::vector<std::string> titles;
    for (const auto& found :
         store.events(calendar, in("Europe/Berlin", at(2024, 5, 1)), in("Europe/Berlin", at(2024, 5, 3)))) {
        titles.push_back(found.title);
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_TRUE(titles == std::vector<std::string>{"Before"} ||
                titles == (std::vector<std::string>{"Before", "While stopped"}))
        << testing::PrintToString(titles);
}

}  // namespace
}  // namespace zorvimate::test
