/*
 * Runs the calendar pass and the device writer together over the in-memory store, and checks what
 * two passes an hour apart leave in the calendar. The pass builds its own writer through a
 * factory, while the fixture's writer only reads back what is owned; both see the same store and
 * clock. The second pass builds on the ids and hashes that the first one stored, so the order of
 * the runs matters.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/AppPaths.hpp"
#include "core/base/Providers.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/FeedCheck.hpp"
#include "core/sync/CalendarPass.hpp"
#include "platform/EventKitWriterFixture.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate::test {
namespace {

// The device writer driven by the calendar pass itself, as the app drives it:
// the pass decides what to write, the writer must keep to our own events.
class EventKitPassTest : public EventKitWriterFixture {
protected:
    // make() hands out a writer without a calendar id, so the pass has to learn its target from
    // these settings.
    EventKitPassTest() {
        (void)settings.mutate([&](SettingsSnapshot& s) {
            s[Providers::device.settingKey] = "1";
            s[CalendarPass::calendarIdKey(Providers::device)] = roster.id;
            s[CalendarPass::calendarNameKey(Providers::device)] = "Roster";
        });
    }

    // The same moment goes in twice, as the clock's instant and as the pass's wall time, so the
    // two cannot disagree.
    SyncResult run(const std::vector<CalEvent>& events, const WallTime& now) {
        clock.set(inBerlin(now));
        const int records = static_cast<int>(events.size());
        const FeedCheck complete{records, records, 0, 0, true, false, {}};
        // A new pass for each run: what the second one knows of the first comes from the settings,
        // the paths and the store, not from memory.
        CalendarPass pass(Providers::device, PassContext{settings, paths, "desk", PassHooks{}},
                          [this]() -> std::unique_ptr<CalendarWriter> { return make(); }, sleeper, clock,
                          Product::general());
        return pass.run(events, complete, false, true, now);
    }

    // Events without a URL are skipped, so a person's plain event never counts here.
    [[nodiscard]] std::vector<StoreEvent> heartbeats() const {
        std::vector<StoreEvent> found;
        for (const auto& e : store.allEvents()) {
            if (e.url && e.url->find("heartbeat") != std::string::npos) found.push_back(e);
        }
        return found;
    }

    // The order of these members matters: the paths are built from the directory and the settings
    // from the paths. Destruction runs the other way, so the directory goes after its users.
    TempDir dir;
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore settings{paths.settingsFile()};
    LogCapture log;
};

TEST_F(EventKitPassTest, TheCalendarPassKeepsTheDeviceCalendarInStepAndLeavesAPersonsEventsAlone) {
    const std::string dentist = personalEvent(roster.id);
    // A link to our own site is not enough to make an event ours; this one must survive both
    // passes as well.
    const std::string linked = personalEvent(roster.id, "https://zorvimate.app/about");
    const StoreEvent dentistBefore = stored(dentist);
    const StoreEvent linkedBefore = stored(linked);

    const CalEvent a = event("A", at(2024, 5, 2, 8), at(2024, 5, 2, 9));
    const CalEvent b = event("B", at(2024, 5, 3, 8), at(2024, 5, 3, 9));
    const CalEvent c = event("C", at(2024, 5, 4, 8), at(2024, 5, 4, 9));
    ASSERT_EQ(run({a, b, c}, at(2024, 5, 1, 12)), SyncResult::ok);
    const OwnedEvents first = writer->listOwned();
    ASSERT_EQ(first.size(), 3U);
    ASSERT_EQ(heartbeats().size(), 1U);
    // The heartbeat lies 24 hours after the pass: 1 May 12:00 gives Thu 2 May 12:00.
    EXPECT_EQ(log.containing("Heartbeat moved to Thu 2 May 12:00.").size(), 1U);
    const std::string heartbeatId = heartbeats().front().id;

    // An hour later: A moved, C gone, D new.
    const CalEvent movedA = event("A", at(2024, 5, 2, 10), at(2024, 5, 2, 11));
    const CalEvent d = event("D", at(2024, 5, 5, 8), at(2024, 5, 5, 9));
    ASSERT_EQ(run({movedA, b, d}, at(2024, 5, 1, 13)), SyncResult::ok);

    const OwnedEvents second = writer->listOwned();
    ASSERT_EQ(second.size(), 3U);
    // The same id with a new hash and start shows that A was changed in place, not deleted and
    // made again.
    EXPECT_EQ(second.at("A").id, first.at("A").id);
    EXPECT_EQ(second.at("A").hash, movedA.eventHash());
    EXPECT_EQ(second.at("A").start, at(2024, 5, 2, 10));
    EXPECT_EQ(second.at("B"), first.at("B"));
    EXPECT_EQ(second.at("D").hash, d.eventHash());
    EXPECT_FALSE(store.event(first.at("C").id));
    ASSERT_EQ(heartbeats().size(), 1U);
    EXPECT_EQ(heartbeats().front().id, heartbeatId);  // refreshed in place
    EXPECT_EQ(stored(dentist), dentistBefore);
    EXPECT_EQ(stored(linked), linkedBefore);
    EXPECT_EQ(store.allEvents().size(), 6U);  // three owned, the heartbeat and the person's two
    // B appears in none of the three counts, because an unchanged event is not written again.
    EXPECT_EQ(log.containing("Calendar sync complete - created 1, updated 1, deleted 1 (of 3 owned).").size(), 1U);
    EXPECT_EQ(log.containing("Heartbeat refreshed (still Thu 2 May 12:00).").size(), 1U);
}

}  // namespace
}  // namespace zorvimate::test
