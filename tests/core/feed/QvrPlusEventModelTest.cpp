/*
 * Checks how the crew edition's feed model turns calendar events into trips, codes, hotel text,
 * all-day decisions and prepared lists, and how trip rules match changed codes and uids. The table
 * tests feed rows of input and expected output to one call, and SCOPED_TRACE names the row that
 * failed. Display switches are static members of the formatter and the model, so a value set in a
 * test body affects later calls. Tests that begin by expecting unswitched results therefore need
 * the switches in their default state at the start.
 */
#include "core/feed/QvrPlusEventModel.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrewEditionTest.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/TripRules.hpp"

namespace zorvimate {
namespace {

class QvrPlusEventModelTest : public CrewEditionTest {};

TEST_F(QvrPlusEventModelTest, IsTheCrewEditionsModel) {
    // The cast gives a null pointer for a model of another type, so non-null proves the concrete
    // type behind the shared pointer.
    EXPECT_NE(std::dynamic_pointer_cast<const QvrPlusEventModel>(Product::crew().events), nullptr);
    // This compares pointers, not contents: current() must hand out the very instance of the crew
    // edition, which is what lets the tests below reach this model through FeedModel.
    EXPECT_EQ(FeedModel::current(), Product::crew().events);
    EXPECT_EQ(std::dynamic_pointer_cast<const QvrPlusEventModel>(Product::general().events), nullptr);
}

TEST_F(QvrPlusEventModelTest, TellsTripsAndTheirCodes) {
    struct Case {
        std::string uid;
        std::string summary;
        bool trip;
        std::string code;
    };
    // A trip uid starts with a capital E and digits, then a code holding a letter, then eight date
    // digits; a case-sensitive CalendarReserve or CalendarAbsences tail rules it out. The code can
    // come from the uid even for a non-trip: the row with summary "Reserve" still yields RSV.
    // Otherwise it is the first word of the summary after leading spaces, so "  OFF day" gives OFF
    // and a blank summary gives an empty code.
    const Case cases[] = {
        {"E123456-W5ABC-20260722", "x", true, "W5ABC"},
        {"E123456-W5ABC-20260722-07/22/2026 05:00:00", "x", true, "W5ABC"},
        {"E123456-12345-20260722", "  OFF day", false, "OFF"},  // a code needs a letter
        {"E123456-W5ABC-2026072", "RSV", false, "RSV"},        // seven date digits
        {"E123456-RSV-20260722-CalendarReserve", "Reserve", false, "RSV"},
        {"E123456-VAC-20260722-CalendarAbsences", "Vacation", false, "VAC"},
        {"e123456-W5ABC-20260722", "W5ABC", false, "W5ABC"},
        {"E123456-W5ABC-20260722-calendarreserve", "x", true, "W5ABC"},
        {"X-E123456-W5ABC-20260722", "OFF\tday  x", false, "OFF\tday"},  // only spaces split words
        {"other", "   ", false, ""},
        {"other", "", false, ""},
    };
    const auto model = FeedModel::current();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid + " / " + c.summary);
        const CalEvent event = crewEvent(c.uid, c.summary, "", std::nullopt, std::nullopt);
        EXPECT_EQ(model->isTrip(event), c.trip);
        EXPECT_EQ(model->code(event), c.code);
    }
}

TEST_F(QvrPlusEventModelTest, CollectsHotelAndTransportLines) {
    struct Case {
        std::string name;
        std::string description;
        std::string hotel;
    };
    // Each labelled piece runs to the end of its line, loses trailing blanks including the
    // no-break space, and is joined to the next with " | ". Lines without a known label, such as
    // "Note: x", are dropped. A label is also found inside a word, so "NoHotel: y" yields "Hotel:
    // y".
    const Case cases[] = {
        {"labels in order", "Hotel: Grand\nPickup: 05:10 LCL\nNote: x", "Hotel: Grand | Pickup: 05:10 LCL"},
        {"a label inside a word", "NoHotel: y", "Hotel: y"},
        {"trailing blanks trimmed", "Hotel: A \t\u00A0\nAddress: 1 Main St  ", "Hotel: A | Address: 1 Main St"},
        {"no labels", "OB 1 22Jul IAD 07:00 SLC 09:00", ""},
        {"empty", "", ""},
        {"transportation", "Transportation: Van at 05:00", "Transportation: Van at 05:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedModel::current()->hotel(crewEvent("E1-W5ABC-20260722", "", c.description, std::nullopt,
                                                        std::nullopt)),
                  c.hotel);
    }
}

TEST_F(QvrPlusEventModelTest, ReadsTheDateInAUid) {
    struct Case {
        std::string uid;
        std::optional<WallTime> date;
    };
    // The date needs a dash before it, exactly eight digits, and a dash or the end of the uid
    // after it. It must also exist in the calendar: 20261340 has month 13 and 20260230 is 30
    // February, so both give no date. A match is returned as midnight.
    const Case cases[] = {
        {"AB-20260722-CD", WallTime{2026, 7, 22, 0, 0, 0}},
        {"AB-20260722", WallTime{2026, 7, 22, 0, 0, 0}},
        {"AB-20261340-CD", std::nullopt},
        {"AB-202607220", std::nullopt},
        {"AB-20260230-CD", std::nullopt},
        {"20260722", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(FeedModel::current()->uidDate(c.uid), c.date);
    }
}

TEST_F(QvrPlusEventModelTest, DecidesAllDayFromTheTimes) {
    struct Case {
        std::string name;
        std::optional<WallTime> start;
        std::optional<WallTime> end;
        // Kept apart from the end value, because an end that is present but unreadable must not be
        // treated like a missing one.
        bool hasEnd;
        bool parameters;
        AllDayDecision decision;
    };
    const WallTime midnight{2026, 7, 22, 0, 0, 0};
    const WallTime halfPast{2026, 7, 22, 0, 30, 0};
    // Two paths lead to all-day: a midnight start with no end and no parameters, whose end becomes
    // the next midnight, or at least 23 hours within one date. From 00:30 to 23:30 is exactly 23
    // hours and passes, while 23:29:59 falls one second short. From 22:00 to 21:00 the next day
    // also lasts 23 hours but crosses a date, so it stays timed. Apart from the filled-in end, the
    // given end comes back unchanged.
    const Case cases[] = {
        {"bare midnight without end", midnight, std::nullopt, false, false,
         {true, WallTime{2026, 7, 23, 0, 0, 0}}},
        {"midnight with a zone parameter", midnight, std::nullopt, false, true, {false, std::nullopt}},
        {"23 hours on one date", halfPast, WallTime{2026, 7, 22, 23, 30, 0}, true, false,
         {true, WallTime{2026, 7, 22, 23, 30, 0}}},
        {"one second short", halfPast, WallTime{2026, 7, 22, 23, 29, 59}, true, false,
         {false, WallTime{2026, 7, 22, 23, 29, 59}}},
        {"next date", WallTime{2026, 7, 22, 22, 0, 0}, WallTime{2026, 7, 23, 21, 0, 0}, true, false,
         {false, WallTime{2026, 7, 23, 21, 0, 0}}},
        {"no start", std::nullopt, midnight, true, false, {false, midnight}},
        {"midnight with an unreadable end", midnight, std::nullopt, true, false, {false, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedModel::current()->allDayDecision(c.start, c.end, c.hasEnd, c.parameters), c.decision);
    }
}

TEST_F(QvrPlusEventModelTest, CodesAllDayTurnsTimedCodesAllDay) {
    const auto model = FeedModel::current();
    const WallTime six{2026, 7, 22, 6, 0, 0};
    const WallTime nine{2026, 7, 22, 9, 0, 0};
    // Three hours in the morning is far from all-day by its times, so only the switch can change
    // the answer.
    const CalEvent code = crewEvent("E1-RSV-20260722-CalendarReserve", "RSV", "", six, nine);
    const CalEvent trip = crewEvent("E1-W5ABC-20260722", "W5ABC", "", six, nine);
    EXPECT_FALSE(model->isAllDay(code));
    EXPECT_FALSE(model->forcedAllDay(code));
    TripFormatter::codesAllDay = true;
    EXPECT_TRUE(model->isAllDay(code));
    EXPECT_TRUE(model->forcedAllDay(code));
    EXPECT_FALSE(model->isAllDay(trip));
    EXPECT_FALSE(model->forcedAllDay(trip));
    // An event already marked all-day reports true for isAllDay but false for forcedAllDay, which
    // tells only whether the switch made the difference.
    CalEvent allDayTrip = trip;
    allDayTrip.allDay = true;
    EXPECT_TRUE(model->isAllDay(allDayTrip));
    EXPECT_FALSE(model->forcedAllDay(allDayTrip));
}

TEST_F(QvrPlusEventModelTest, SignatureFollowsTheDisplaySwitches) {
    struct Case {
        DescriptionPreset preset;
        bool tripsOnly;
        TripShape shape;
        std::string signature;
    };
    // The preset name always comes first; trips-only is added when set, and the shape is added
    // unless it is the plain trip shape.
    const Case cases[] = {
        {DescriptionPreset::full, false, TripShape::trip, "Full"},
        {DescriptionPreset::compact, true, TripShape::both, "Compact|trips-only|both"},
        {DescriptionPreset::flightsOnly, false, TripShape::flights, "FlightsOnly|flights"},
        {DescriptionPreset::raw, true, TripShape::trip, "Raw|trips-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        // Every row sets all three switches, so nothing carries over from the row before.
        TripFormatter::preset = c.preset;
        QvrPlusEventModel::tripsOnly = c.tripsOnly;
        QvrPlusEventModel::tripShape = c.shape;
        EXPECT_EQ(FeedModel::current()->signature(), c.signature);
    }
}

TEST_F(QvrPlusEventModelTest, PrepareFiltersTripsAndSplitsThem) {
    const WallTime six{2026, 7, 22, 6, 0, 0};
    const WallTime later{2026, 7, 23, 18, 0, 0};
    const std::vector<CalEvent> events = {
        crewEvent("E1-W5ABC-20260722", "W5ABC", "OB 1 22Jul IAD 07:00 SLC 09:00", six, later),
        crewEvent("E1-RSV-20260722-CalendarReserve", "RSV", "", six, later),
        crewEvent("E1-W5XYZ-20260723", "W5XYZ", "", six, later),
        crewEvent("OFF-1", "OFF", "", six, later),
    };
    const auto uids = [](const std::vector<CalEvent>& list) {
        std::vector<std::string> out;
        for (const auto& event : list) out.push_back(event.uid);
        return out;
    };
    const auto model = FeedModel::current();
    // With default switches the list passes through whole, codes and OFF entries included.
    EXPECT_EQ(model->prepare(events), events);
    QvrPlusEventModel::tripsOnly = true;
    EXPECT_EQ(uids(model->prepare(events)), (std::vector<std::string>{"E1-W5ABC-20260722", "E1-W5XYZ-20260723"}));
    QvrPlusEventModel::tripShape = TripShape::flights;
    // The trips-only filter is still on here. The first trip has a flight line in its description
    // and is replaced by an event with a suffixed uid; the second has an empty description, so it
    // stays whole instead of vanishing.
    EXPECT_EQ(uids(model->prepare(events)), (std::vector<std::string>{"E1-W5ABC-20260722#L1-1", "E1-W5XYZ-20260723"}));
}

TEST_F(QvrPlusEventModelTest, WritesTitlesAndBodiesThroughTheFormatterAndHashesTextAsIs) {
    const auto model = FeedModel::current();
    const auto& sample = TripFormatter::sampleTrip();
    // Comparing with the formatter's own output checks the delegation without fixing any wording
    // here.
    EXPECT_EQ(model->title(sample), TripFormatter::title(sample));
    EXPECT_EQ(model->body(sample), TripFormatter::body(sample));
    const std::string link = "see https://example.com/x?token=1 now";
    // The text must come back unaltered, query string included.
    EXPECT_EQ(model->cleanText(link), link);
}

TEST_F(QvrPlusEventModelTest, PairsNewTripVersions) {
    struct Case {
        std::string next;
        std::string old;
        bool version;
    };
    // A new version either appends one capital A or B-style step to the code: W5ABC becomes
    // W5ABCA, and a final capital letter moves on, as in W5ABCA to W5ABCB. Changed digits, two
    // added letters, a lower-case letter, equal codes, a step backwards and empty codes do not
    // count.
    const Case cases[] = {
        {"W5ABCA", "W5ABC", true},  {"W5ABCB", "W5ABCA", true}, {"W5ABD", "W5ABC", true},
        {"W5AB2", "W5AB1", false},  {"W5ABCD", "W5AB", false},  {"W5ABC", "W5ABC", false},
        {"W5ABC1", "W5ABC", false}, {"", "W5ABC", false},       {"W5ABC", "", false},
        {"A", "B", false},          {"W5ABCa", "W5ABC", false}, {"W5ABC", "W5ABCA", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old + " -> " + c.next);
        // The newer code goes first here, whereas isReleaseRecompute takes the old uid first.
        EXPECT_EQ(TripRules::isNewVersion(c.next, c.old), c.version);
    }
}

TEST_F(QvrPlusEventModelTest, RecognisesRecomputedReleases) {
    // Ends after the second date and a space, so each row only appends the release time.
    const std::string base = "E1-W5ABC-20260722-07/22/2026 05:00:00-07/25/2026 ";
    EXPECT_EQ(TripRules::maskRelease(base + "14:00:00"), "E1-W5ABC-20260722-07/22/2026 05:00:00-#");
    // A lone stamp is left unmasked; only the second of two stamps is replaced by "#".
    EXPECT_EQ(TripRules::maskRelease("E1-W5ABC-20260722-07/22/2026 05:00:00"),
              "E1-W5ABC-20260722-07/22/2026 05:00:00");

    const WallTime now{2026, 7, 26, 12, 0, 0};
    const WallTime ended{2026, 7, 25, 15, 10, 0};
    const WallTime running{2026, 7, 27, 15, 10, 0};
    struct Case {
        std::string name;
        std::string old;
        std::string next;
        std::optional<WallTime> end;
        bool recompute;
    };
    // A recompute needs different uids that become equal once masked, and an end already before
    // now. Moving the first stamp from 05:00 to 06:00 leaves the masked uids different, and single
    // stamps are never masked, so neither pairs. A missing end counts as not ended.
    const Case cases[] = {
        {"release moved after the trip ended", base + "14:00:00", base + "15:10:00", ended, true},
        {"trip still running", base + "14:00:00", base + "15:10:00", running, false},
        {"same uid", base + "14:00:00", base + "14:00:00", ended, false},
        {"report moved", "E1-W5ABC-20260722-07/22/2026 05:00:00-07/25/2026 14:00:00",
         "E1-W5ABC-20260722-07/22/2026 06:00:00-07/25/2026 15:10:00", ended, false},
        {"single stamps never pair", "E1-W5ABC-20260722-07/25/2026 14:00:00",
         "E1-W5ABC-20260722-07/25/2026 15:10:00", ended, false},
        {"no end", base + "14:00:00", base + "15:10:00", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TripRules::isReleaseRecompute(c.old, c.next, c.end, now), c.recompute);
    }
}

}  // namespace
}  // namespace zorvimate
