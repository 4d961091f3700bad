/*
 * Pins the forms a calendar event is turned into: the canonical text, the hash taken from it, the
 * JSON form and the short start label. The canonical text joins uid, start, end, summary, location
 * and the cleaned description with bars, and the hash is cut from its SHA-256. Equality looks at
 * more than that, so two events can share a hash and still differ. The tests mostly change single
 * fields of one sample event and compare.
 */
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FeedTestSupport.hpp"
#include "core/base/Errors.hpp"
#include "core/base/SHA256.hpp"
#include "core/feed/CalEvent.hpp"

namespace zorvimate {
namespace {

using test::at;

// Builds a new event on every call, so a test can change its copy without touching the others.
CalEvent standup() {
    return CalEvent("u1", "Standup", "Room 4", "Notes", at(2025, 3, 4, 9), at(2025, 3, 4, 10), false, std::nullopt);
}

TEST(CalEventTest, CanonicalTextJoinsTheFieldsWithBarsAndLeavesAbsentTimesEmpty) {
    struct Case {
        const char* name;
        CalEvent event;
        std::string text;
    };
    auto noStart = standup();
    noStart.start.reset();
    auto noTimes = standup();
    noTimes.start.reset();
    noTimes.end.reset();
    // This text has six bars instead of five, so the canonical text cannot be split back into its
    // fields.
    auto withBars = standup();
    withBars.summary = "a|b";
    // As every parsed event is: the parser does not read LOCATION.
    auto noLocation = standup();
    noLocation.location = "";
    const Case cases[] = {
        {"an empty location keeps its field", noLocation, "u1|20250304T090000|20250304T100000|Standup||Notes"},
        {"every field", standup(), "u1|20250304T090000|20250304T100000|Standup|Room 4|Notes"},
        {"no start", noStart, "u1||20250304T100000|Standup|Room 4|Notes"},
        {"neither start nor end", noTimes, "u1|||Standup|Room 4|Notes"},
        {"a bar inside a field is not escaped", withBars, "u1|20250304T090000|20250304T100000|a|b|Room 4|Notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event.fingerprint(), c.text);
    }
}

TEST(CalEventTest, TheEventHashIsTheFirstTwelveHexDigitsOfTheCanonicalText) {
    // The fixed value catches a change in the canonical text. The next check would not, since both
    // of its sides are computed from the same text.
    EXPECT_EQ(standup().eventHash(), "cb52fe72f889");
    EXPECT_EQ(standup().eventHash(), SHA256::hex(standup().fingerprint()).substr(0, 12));
}

TEST(CalEventTest, TheDescriptionEntersTheCanonicalTextWithoutLinkQueries) {
    auto a = standup();
    a.description = "Join https://meet.example/x?token=1 now";
    auto b = standup();
    b.description = "Join https://meet.example/x?token=2 now";
    // Only the part from the question mark to the end of the link goes; the words after it stay.
    EXPECT_EQ(a.fingerprint(), "u1|20250304T090000|20250304T100000|Standup|Room 4|Join https://meet.example/x now");
    EXPECT_EQ(a.eventHash(), b.eventHash());
    // Equality compares the description as it stands, so the two tokens still tell the events
    // apart.
    EXPECT_NE(a, b);
}

TEST(CalEventTest, FieldsOutsideTheCanonicalTextChangeEqualityButNotTheHash) {
    auto allDay = standup();
    allDay.allDay = true;
    auto series = standup();
    series.seriesUid = "s";
    auto quiet = standup();
    quiet.noReminder = true;
    for (const auto& other : {allDay, series, quiet}) {
        EXPECT_EQ(other.fingerprint(), standup().fingerprint());
        EXPECT_EQ(other.eventHash(), standup().eventHash());
        EXPECT_NE(other, standup());
    }
    // Five events go in and the second standup is a duplicate, which leaves four. The other three
    // share its event hash, but equality keeps them apart.
    const std::unordered_set<CalEvent> set{standup(), allDay, series, quiet, standup()};
    EXPECT_EQ(set.size(), 4u);
}

TEST(CalEventTest, JsonLeavesOutAbsentValuesAndReadsItBack) {
    auto full = standup();
    full.seriesUid = "s";
    full.noReminder = true;
    const nlohmann::json json = full;
    EXPECT_EQ(json.at("start").at("hour"), 9);
    EXPECT_EQ(json.get<CalEvent>(), full);

    CalEvent bare;
    bare.uid = "b";
    const nlohmann::json bareJson = bare;
    // Absent optional values leave no key at all, not a null. Strings and flags are written even
    // when empty or false.
    for (const char* key : {"start", "end", "seriesUid"}) EXPECT_FALSE(bareJson.contains(key)) << key;
    for (const char* key : {"uid", "summary", "location", "description", "allDay", "noReminder"}) {
        EXPECT_TRUE(bareJson.contains(key)) << key;
    }
    EXPECT_EQ(bareJson.get<CalEvent>(), bare);
}

TEST(CalEventTest, JsonNeedsOnlyTheUid) {
    // Unknown keys such as "extra" are ignored and missing ones take their defaults.
    const auto read = nlohmann::json::parse(R"({"uid":"a","extra":1})").get<CalEvent>();
    EXPECT_EQ(read, CalEvent("a", "", "", "", std::nullopt, std::nullopt, false, std::nullopt));
    EXPECT_FALSE(read.noReminder);
    EXPECT_THROW((void)nlohmann::json::parse(R"({"summary":"x"})").get<CalEvent>(), nlohmann::json::exception);
    // A present key must have the right type; the string "yes" is not converted to a flag.
    EXPECT_THROW((void)nlohmann::json::parse(R"({"uid":"a","allDay":"yes"})").get<CalEvent>(),
                 nlohmann::json::exception);
}

TEST(CalEventTest, StartLabelIsTheShortTextOfTheStart) {
    EXPECT_EQ(standup().startLabel(), "Mar04 09:00");
    // An event without a start has an empty label.
    EXPECT_EQ(test::event("x", "y").startLabel(), "");
}

// Month -128 is how the event marks a missing time; a file that carries it
// is refused as unreadable instead of losing the time without a word.
TEST(CalEventTest, JsonRefusesATimeThatCarriesTheMissingMark) {
    const auto stored = nlohmann::json::parse(
        R"({"uid":"u","start":{"year":2024,"month":-128,"day":7,"hour":0,"minute":0,"second":0}})");
    // The JSON is well formed and its numbers have the right type, so the refusal is about the
    // value and comes as a ZorvimateError.
    EXPECT_THROW((void)stored.get<CalEvent>(), ZorvimateError);
}

}  // namespace
}  // namespace zorvimate
