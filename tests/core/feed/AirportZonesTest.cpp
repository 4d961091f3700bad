/*
 * Checks the table that maps three-letter airport codes to time zones, first through lookups and
 * then by walking its raw text. lookup gives the name of the zone and zone gives the time zone
 * object; for an unknown code the first is empty and the second null. The raw text is a run of
 * entries such as "AAA=Pacific/Tahiti" with semicolons between them, which a helper cuts apart for
 * the walk.
 */
#include "core/feed/AirportZones.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <date/tz.h>

#include "core/base/FeedClock.hpp"

namespace zorvimate {
namespace {

// Returns views into the given text, which must outlive them. Empty pieces are kept: "a;" gives
// "a" and "", and an empty text gives one empty piece.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t position = 0;
    while (position <= text.size()) {
        std::size_t next = text.find(';', position);
        // The last piece has no semicolon after it. Taking the size as its end moves position past
        // the text, which ends the loop.
        if (next == std::string_view::npos) next = text.size();
        out.push_back(text.substr(position, next - position));
        position = next + 1;
    }
    return out;
}

TEST(AirportZonesTest, KnowsTheStationsCrewsFlyTo) {
    struct Case {
        std::string code;
        std::string zone;
    };
    const Case cases[] = {
        {"AAA", "Pacific/Tahiti"},
        {"ZZV", "America/New_York"},
        {"ORD", "America/Chicago"},
        {"SFO", "America/Los_Angeles"},
        {"EWR", "America/New_York"},
        {"IAD", "America/New_York"},
        {"DEN", "America/Denver"},
        {"PHX", "America/Phoenix"},
        {"IND", "America/Indiana/Indianapolis"},
        {"HNL", "Pacific/Honolulu"},
        {"GUM", "Pacific/Guam"},
        {"LHR", "Europe/London"},
        {"FRA", "Europe/Berlin"},
        {"NRT", "Asia/Tokyo"},
        {"SYD", "Australia/Sydney"},
        {"slc", "America/Denver"},  // codes are upper-cased first
        {"Lga", "America/New_York"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(AirportZones::lookup(c.code), c.zone);
        const auto* zone = AirportZones::zone(c.code);
        // Stops the test here on null, before the pointer is used.
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->name(), c.zone);
    }
}

TEST(AirportZonesTest, AnswersNothingForCodesItDoesNotHave) {
    // Only the letter case is forgiven: spaces are not trimmed, and codes that are too short or
    // too long find no near match.
    for (const std::string_view code : {"", "XQX", " ORD", "ORD ", "OR", "ORDX", "O=D"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(AirportZones::lookup(code));
        EXPECT_EQ(AirportZones::zone(code), nullptr);
    }
}

TEST(AirportZonesTest, TableHoldsUniqueAscendingCodesOfKnownZones) {
    const auto entries = pieces(AirportZones::text());
    // Must hold before front and back are called, which need at least one entry.
    ASSERT_GT(entries.size(), 7000U);
    EXPECT_EQ(entries.front(), "AAA=Pacific/Tahiti");
    EXPECT_EQ(entries.back(), "ZZV=America/New_York");
    EXPECT_EQ(AirportZones::count(), entries.size());

    std::string previous;
    std::set<std::string_view> zones;
    for (const auto entry : entries) {
        SCOPED_TRACE(entry);
        const std::size_t equals = entry.find('=');
        // The equals sign at index 3 fixes the code at three characters and lets the zone start at
        // index 4 below.
        ASSERT_EQ(equals, 3U);
        const std::string code(entry.substr(0, 3));
        for (const char c : code) ASSERT_TRUE(c >= 'A' && c <= 'Z');
        // The first comparison is against an empty string, which sorts before any code.
        ASSERT_LT(previous, code);  // ascending, so unique
        previous = code;
        const std::string_view zone = entry.substr(4);
        // The set keeps each zone once, so the database is asked once per zone and not once per
        // station.
        zones.insert(zone);
        ASSERT_NE(zone.find('/'), std::string_view::npos);
    }
    // Every identifier is one the zone database knows, so no station of the
    // table falls back to base time on this system.
    for (const auto zone : zones) {
        SCOPED_TRACE(zone);
        EXPECT_NE(FeedClock::findZone(zone), nullptr);
    }
    EXPECT_GT(zones.size(), 300U);
}

}  // namespace
}  // namespace zorvimate
