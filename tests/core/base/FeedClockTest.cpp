/*
 * Checks how the feed's zone is chosen and how wall times and instants are read in it. An override
 * set through FeedClock::set comes first, then the machine zone source, and with that source empty
 * the TZ variable, the system setting and finally UTC. The override and the source are
 * process-wide, so the fixture resets them around each test, and one test changes TZ and puts it
 * back. Offsets are in seconds east of UTC and depend on the date.
 */
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/base/Clock.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {
namespace {

Instant instant(double secondsSinceEpoch) { return Instant{std::chrono::duration<double>(secondsSinceEpoch)}; }

// Each test starts with no override and a machine zone it chose, and leaves
// the process-wide state as it found it.
class FeedClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        FeedClock::clear();
        useMachineZone("Etc/UTC");
    }
    void TearDown() override {
        FeedClock::clear();
        FeedClock::setMachineZoneSource({});
    }

    // Throws on an unknown name, so a gap in the zone database shows as a named error rather than
    // a null dereference. The reference points at the database's own entry.
    static const date::time_zone& zone(std::string_view name) {
        const auto* found = FeedClock::findZone(name);
        if (found == nullptr) throw std::runtime_error("missing zone " + std::string(name));
        return *found;
    }
    // Looks the zone up at once, so a bad name fails here and not in a later FeedClock call. The
    // source outlives this function, hence the pointer is captured by value.
    static void useMachineZone(std::string_view name) {
        const auto* found = &zone(name);
        FeedClock::setMachineZoneSource([found] { return found; });
    }
};

TEST_F(FeedClockTest, OverrideIsAbsentUntilSetAndGoneWhenCleared) {
    EXPECT_FALSE(FeedClock::hasOverride());
    EXPECT_EQ(FeedClock::overrideId(), "");
    useMachineZone("Europe/Berlin");
    EXPECT_EQ(FeedClock::zoneId(), "Europe/Berlin");

    FeedClock::set(zone("Asia/Tokyo"));
    EXPECT_TRUE(FeedClock::hasOverride());
    EXPECT_EQ(FeedClock::overrideId(), "Asia/Tokyo");
    EXPECT_EQ(FeedClock::zoneId(), "Asia/Tokyo");

    FeedClock::set(zone("America/Chicago"));  // the last one set wins
    EXPECT_EQ(FeedClock::zoneId(), "America/Chicago");

    // One clear removes the override altogether: Chicago had replaced Tokyo, so what shows again
    // is the machine zone, Berlin, and not Tokyo.
    FeedClock::clear();
    EXPECT_FALSE(FeedClock::hasOverride());
    EXPECT_EQ(FeedClock::overrideId(), "");
    EXPECT_EQ(FeedClock::zoneId(), "Europe/Berlin");
}

TEST_F(FeedClockTest, FindZoneKnowsOnlyZonesOfTheDatabase) {
    struct Case {
        std::string_view name;
        bool known;
    };
    // Names match exactly, with case and a trailing space counting, and links are accepted. An
    // unknown name must give null, not an exception, or the loop would stop at it.
    const Case cases[] = {
        {"Europe/Paris", true},
        {"America/Argentina/Buenos_Aires", true},
        {"UTC", true},
        {"US/Eastern", true},  // a link to America/New_York
        {"", false},
        {"Mars/Olympus_Mons", false},
        {"europe/paris", false},
        {"../../../etc/passwd", false},
        {"Europe/Paris ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedClock::findZone(c.name) != nullptr, c.known);
    }
}

TEST_F(FeedClockTest, IsoTextCarriesTheFeedZonesOffset) {
    struct Case {
        std::string_view zone;
        WallTime value;
        std::string_view text;
    };
    // The offset is the one in force at the given wall time, not today's. New York shows it: 7
    // March 2024 gets -05:00, while 03:00 on 10 March, the first wall time after the skipped hour,
    // gets -04:00.
    const Case cases[] = {
        {"Asia/Kathmandu", {2024, 3, 7, 9, 30, 0}, "2024-03-07T09:30:00+05:45"},
        {"America/St_Johns", {2024, 1, 15, 9, 30, 0}, "2024-01-15T09:30:00-03:30"},
        {"America/St_Johns", {2024, 7, 15, 9, 30, 0}, "2024-07-15T09:30:00-02:30"},
        {"America/New_York", {2024, 3, 7, 9, 30, 0}, "2024-03-07T09:30:00-05:00"},
        {"America/New_York", {2024, 3, 10, 3, 0, 0}, "2024-03-10T03:00:00-04:00"},
        {"America/New_York", {2040, 7, 1, 12, 0, 0}, "2040-07-01T12:00:00-04:00"},  // past the listed changes
        {"Etc/UTC", {2024, 3, 7, 9, 30, 5}, "2024-03-07T09:30:05+00:00"},
        {"Australia/Lord_Howe", {2024, 1, 15, 9, 0, 0}, "2024-01-15T09:00:00+11:00"},
        {"Australia/Lord_Howe", {2024, 7, 15, 9, 0, 0}, "2024-07-15T09:00:00+10:30"},
        {"Pacific/Kiritimati", {2024, 3, 7, 0, 0, 0}, "2024-03-07T00:00:00+14:00"},
        // Mexico dropped summer time in 2022; stale zone data would say -05:00.
        {"America/Mexico_City", {2024, 7, 1, 12, 0, 0}, "2024-07-01T12:00:00-06:00"},
        {"Asia/Kathmandu", {987, 1, 2, 3, 4, 5}, "0987-01-02T03:04:05+05:41"},  // local mean time then
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.value.description());
        FeedClock::set(zone(c.zone));
        EXPECT_EQ(FeedClock::isoText(c.value), c.text);
    }
}

TEST_F(FeedClockTest, WithoutOverrideTheMachineZoneIsUsed) {
    useMachineZone("Asia/Kathmandu");
    EXPECT_EQ(FeedClock::isoText({2024, 3, 7, 9, 30, 0}), "2024-03-07T09:30:00+05:45");
    EXPECT_EQ(FeedClock::offset({2024, 3, 7, 9, 30, 0}), 5 * 3600 + 45 * 60);
    useMachineZone("America/St_Johns");
    EXPECT_EQ(FeedClock::isoText({2024, 3, 7, 9, 30, 0}), "2024-03-07T09:30:00-03:30");
    // The minus sign covers the minutes too: -(10,800 + 1,800) is -12,600 seconds, whereas -3
    // hours plus 30 minutes would be -9,000.
    EXPECT_EQ(FeedClock::offset({2024, 3, 7, 9, 30, 0}), -(3 * 3600 + 30 * 60));
}

TEST_F(FeedClockTest, OffsetOfAWallTimeNoZoneCoversIsTheOneInForceNow) {
    FeedClock::set(zone("Asia/Kathmandu"));
    // date::year ends at 32767, so year 40000 can't be looked up in the zone, and the expected
    // 20,700 seconds are Kathmandu's present offset.
    EXPECT_EQ(FeedClock::offset({40000, 1, 1, 0, 0, 0}), 5 * 3600 + 45 * 60);
}

TEST_F(FeedClockTest, NowAndTodayAreReadInTheFeedZone) {
    // 2024-03-07T20:00:00Z: already the 8th in Kathmandu, still the 7th in St John's.
    const FixedClock clock(instant(1'709'841'600));
    useMachineZone("Asia/Kathmandu");
    EXPECT_EQ(FeedClock::now(clock), (WallTime{2024, 3, 8, 1, 45, 0}));
    EXPECT_EQ(FeedClock::today(clock), (WallTime{2024, 3, 8, 0, 0, 0}));
    FeedClock::set(zone("America/St_Johns"));
    EXPECT_EQ(FeedClock::now(clock), (WallTime{2024, 3, 7, 16, 30, 0}));
    EXPECT_EQ(FeedClock::today(clock), (WallTime{2024, 3, 7, 0, 0, 0}));
    // The extra 0.9 s is dropped; rounding would give 16:30:01.
    EXPECT_EQ(FeedClock::wallTime(instant(1'709'841'600.9)), (WallTime{2024, 3, 7, 16, 30, 0}));
}

TEST_F(FeedClockTest, MachineZoneFollowsTzThenTheSystemSettingThenUtc) {
    FeedClock::setMachineZoneSource({});
    const char* saved = std::getenv("TZ");
    // getenv's pointer may go stale once setenv or unsetenv runs, so the value is copied before
    // the loop. An unset TZ stays distinct from an empty one.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;

    struct Case {
        std::optional<std::string_view> tz;
        std::string_view expected;  // empty: whatever the system setting names
    };
    const Case cases[] = {
        {"Asia/Kathmandu", "Asia/Kathmandu"},
        {":America/St_Johns", "America/St_Johns"},  // the POSIX ":" form
        {"Not/A_Zone", ""},
        {"", ""},
        {std::nullopt, ""},
    };
    const std::string systemZone = [] {
        try {
            return std::string(date::current_zone()->name());
        } catch (const std::exception&) {
            return std::string("Etc/UTC");
        }
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)"));
        if (c.tz) {
            setenv("TZ", std::string(*c.tz).c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        EXPECT_EQ(FeedClock::machineZone().name(), c.expected.empty() ? systemZone : std::string(c.expected));
    }
    // The loop uses EXPECT, not ASSERT, so a failed case still reaches this restore; later tests
    // in the process would otherwise see the last case's unset TZ.
    if (before) {
        setenv("TZ", before->c_str(), 1);
    } else {
        unsetenv("TZ");
    }

    // A source that finds nothing leaves UTC.
    FeedClock::setMachineZoneSource([] { return static_cast<const date::time_zone*>(nullptr); });
    // Compares the offset at the epoch and not the name, since UTC goes by several names in the
    // database.
    EXPECT_EQ(FeedClock::zone().get_info(date::sys_seconds{}).offset.count(), 0);
}

TEST_F(FeedClockTest, OverrideIsSafeToChangeWhileOtherThreadsRead) {
    // Run under the sanitizer build, this shows any unguarded access.
    const auto& tokyo = zone("Asia/Tokyo");
    const auto& paris = zone("Europe/Paris");
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                const std::string id = FeedClock::zoneId();
                // A reader may catch either override or, just after a clear, the machine zone, so
                // three names are valid at this point.
                EXPECT_TRUE(id == "Asia/Tokyo" || id == "Europe/Paris" || id == "Etc/UTC") << id;
                (void)FeedClock::isoText({2024, 3, 7, 9, 30, 0});
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        FeedClock::set(i % 2 == 0 ? tokyo : paris);
        if (i % 7 == 0) FeedClock::clear();
        if (i % 11 == 0) useMachineZone("Etc/UTC");
    }
    for (auto& reader : readers) reader.join();
}

}  // namespace
}  // namespace zorvimate
