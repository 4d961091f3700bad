#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/Clock.hpp"
#include "core/base/FeedClock.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedModel.hpp"
#include "platform/EventKitWriter.hpp"
#include "platform/MemoryCalendarStore.hpp"
#include "support/FetchFakes.hpp"

namespace zorvimate::test {

/// The device writer over an in-memory store with one local account and its
/// calendar "Roster" as the target. The feed zone is Berlin and the device's
/// own zone New York, so a mix-up of the two shows; now is 2024-05-01 12:00
/// in Berlin. Each pause of the sleeper moves the clock on by its length.
class EventKitWriterFixture : public testing::Test {
protected:
    static constexpr const char* site = "zorvimate.app";

    EventKitWriterFixture() {
        FeedClock::set(berlin());
        FeedClock::setMachineZoneSource([] { return &newYork(); });
        sleeper.onPause = [this](std::size_t) { clock.advance(sleeper.pauses.back()); };
        local = store.addSource("On My Mac", CalendarSourceKind::local);
        roster = store.addCalendar(local.id, "Roster");
        writer = make();
        writer->setCalendarId(roster.id);
    }
    ~EventKitWriterFixture() override {
        FeedClock::setMachineZoneSource({});
        FeedClock::clear();
        EventKitWriter::setSettleSeconds(90);
    }

    std::unique_ptr<EventKitWriter> make(std::stop_token stop = {}) {
        return std::make_unique<EventKitWriter>(store, clock, sleeper,
                                                EventKitWriterSetup{FeedModel::general(), site, std::move(stop)});
    }

    static const date::time_zone& berlin() { return *FeedClock::findZone("Europe/Berlin"); }
    static const date::time_zone& newYork() { return *FeedClock::findZone("America/New_York"); }
    static WallTime at(int y, int mo, int d, int h = 0, int mi = 0) { return WallTime{y, mo, d, h, mi, 0}; }
    /// The moment of a wall time in Berlin.
    static Instant inBerlin(const WallTime& value) { return *value.dateIn(berlin()); }
    static Instant inNewYork(const WallTime& value) { return *value.dateIn(newYork()); }
    static CalEvent event(std::string uid, std::optional<WallTime> start, std::optional<WallTime> end,
                          bool allDay = false, std::string location = "") {
        return CalEvent(std::move(uid), "Trip " + std::string(allDay ? "day" : "1"), std::move(location), "Notes",
                        start, end, allDay, std::nullopt);
    }

    /// A person's own event in the calendar, without any mark of ours.
    std::string personalEvent(const std::string& calendarId, std::optional<std::string> url = std::nullopt) {
        StoreEvent own;
        own.calendarId = calendarId;
        own.title = "Dentist";
        own.url = std::move(url);
        own.start = inBerlin(at(2024, 5, 3, 9));
        own.end = inBerlin(at(2024, 5, 3, 10));
        return store.addEvent(own);
    }
    [[nodiscard]] StoreEvent stored(const std::string& id) const { return store.event(id).value(); }

    FixedClock clock{inBerlin(at(2024, 5, 1, 12))};
    RecordingSleeper sleeper;
    MemoryCalendarStore store;
    StoreSource local;
    StoreCalendar roster;
    std::unique_ptr<EventKitWriter> writer;
};

}  // namespace zorvimate::test
