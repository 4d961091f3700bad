/*
 * Checks how a crew trip's feed text is parsed into legs and layovers and then written as a
 * calendar title and body in the full, compact, flights-only and raw presets. The tests build
 * events through trip() or crewEvent() and pass them to TripFormatter's static functions, from
 * small readers such as readDay and stampTime up to title, body and preview. The preset and
 * codesAllDay are static settings that outlive a single call, so a test that changes them affects
 * whatever runs after it until they are reset. Expected texts are compared character for
 * character, blank lines included.
 */
#include "core/feed/TripFormatter.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CrewEditionTest.hpp"

namespace zorvimate {
namespace {

// A macro rather than a constant, because adjacent string literals are joined only when the macro
// expands to a literal. A non-breaking space never compares equal to an ordinary one, though the
// two look alike in a failure message, so column padding must be spelled with it.
#define NB "\u00A0"

// The sample trip, line by line, in the full preset.
const std::vector<std::string> fullSampleBody = {
    "W5SAMP \u00B7 22\u201323 Jul \u00B7 IAD \u2192 SLC",
    "Report   Wed 22 Jul  06:18 LBT",
    "Release  Thu 23 Jul  16:31 LBT",
    "",
    "\u25B8 FLIGHTS",
    "   Wed 22 Jul",
    NB NB NB NB NB NB "OB" NB "2410" NB NB NB "IAD 07:18 \u2192 SLC 09:46",
    "   Thu 23 Jul",
    NB NB NB NB NB NB "DH" NB "FAKE" NB NB NB "SLC 09:20 \u2192 IAD 15:31",
    "",
    "\u25B8 LAYOVER \u00B7 SLC \u00B7 from Wed 22 Jul 10:01",
    "   EXAMPLE HOTEL SALT LAKE",
    "   123 Example Street, Salt Lake City UT",
    "   Pickup" NB NB NB "SHUTTLE - SLC \u00B7 05:55",
    "",
    "   Getting there",
    "     Hotel shuttle picks up outside baggage claim on the",
    "     lower level.",
};

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += "\n";
        out += lines[i];
    }
    return out;
}

// These two times are the default start and end of trip(). The start also anchors the year of day
// texts such as "22Jul", and both clock times appear in the expected Report and Release lines as
// 06:00 and 18:00.
const WallTime jul22{2026, 7, 22, 6, 0, 0};
const WallTime jul23{2026, 7, 23, 18, 0, 0};

// Wraps a description in an event whose uid carries a trip code, which the formatter needs before
// it reads the text as a trip. Start and end stay 22 and 23 July 2026 whatever days the
// description names.
CalEvent trip(std::string description, bool allDay = false) {
    return crewEvent("E123456-W5ABC-20260722", "W5ABC", std::move(description), jul22, jul23, allDay);
}

// No test restores the settings it changes. SampleTripTitleAndBodyFollowThePresetInForce, for one,
// expects the full preset on entry and leaves raw in force, so running the tests in one process
// depends on a reset outside their bodies.
class TripFormatterTest : public CrewEditionTest {};

TEST_F(TripFormatterTest, PreviewWritesTheSampleTripInEveryPreset) {
    const std::string fullTitle = "W5SAMP \u00B7 IAD \u2192 SLC";
    const auto& body = fullSampleBody;
    struct Case {
        DescriptionPreset preset;
        std::string expected;
    };
    // The shorter presets are cut from the full body by index. Compact stops before index 14,
    // which drops the blank line and the "Getting there" note. Flights only takes 0 to 3 and 5 to
    // 8, skipping the FLIGHTS heading at 4 but keeping the blank line at 3. Inserting a line into
    // fullSampleBody shifts these numbers. Raw shortens the title too, to the bare code.
    const Case cases[] = {
        {DescriptionPreset::full, fullTitle + "\n\n" + joined(body, 0, body.size())},
        {DescriptionPreset::compact, fullTitle + "\n\n" + joined(body, 0, 14)},
        {DescriptionPreset::flightsOnly, fullTitle + "\n\n" + joined(body, 0, 4) + "\n" + joined(body, 5, 9)},
        {DescriptionPreset::raw, "W5SAMP\n\n" + TripFormatter::sampleTrip().description},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(descriptionPresetRawValue(c.preset)));
        EXPECT_EQ(TripFormatter::preview(c.preset), c.expected);
    }
}

TEST_F(TripFormatterTest, PreviewLeavesThePresetInForceAlone) {
    TripFormatter::preset = DescriptionPreset::compact;
    // The preset passed to preview differs from the one in force, so an implementation that
    // switched the shared setting and forgot to put it back would fail the two checks after this.
    const std::string full = TripFormatter::preview(DescriptionPreset::full);
    EXPECT_NE(full.find("Getting there"), std::string::npos);
    EXPECT_EQ(TripFormatter::preset.load(), DescriptionPreset::compact);
    // Called without a preset, body falls back to the shared one. Compact leaves out the note,
    // which shows that the setting still takes effect and not merely that it reads back unchanged.
    EXPECT_EQ(TripFormatter::body(TripFormatter::sampleTrip()).find("Getting there"), std::string::npos);
}

TEST_F(TripFormatterTest, SampleTripTitleAndBodyFollowThePresetInForce) {
    const auto& sample = TripFormatter::sampleTrip();
    EXPECT_EQ(TripFormatter::title(sample), "W5SAMP \u00B7 IAD \u2192 SLC");
    EXPECT_EQ(TripFormatter::body(sample), joined(fullSampleBody, 0, fullSampleBody.size()));
    // The same event is formatted again after the switch, so title and body must consult the
    // setting on each call instead of keeping an earlier result.
    TripFormatter::preset = DescriptionPreset::raw;
    EXPECT_EQ(TripFormatter::title(sample), "W5SAMP");
    EXPECT_EQ(TripFormatter::body(sample), sample.description);
}

// A portal day has no year, so readDay takes the anchor's year and moves the date by one year when
// it lies more than 180 days away. With an anchor of 20 December 2025, 5 January 2025 is 349 days
// back, so the answer is 5 January 2026. The result is at midnight, and a date that does not exist
// gives an empty optional.
TEST_F(TripFormatterTest, ReadsPortalDaysInTheYearNearestTheAnchor) {
    struct Case {
        std::string name;
        std::string text;
        WallTime anchor;
        std::optional<WallTime> expected;
    };
    // The boundary rows come in pairs one day apart, 180 days staying and 181 moving, in both
    // directions. The row with an anchor at 23:59 guards against counting hours, which would push
    // a distance of 180 days past the limit.
    const Case cases[] = {
        {"january after a december anchor", "5Jan", {2025, 12, 20, 0, 0, 0}, WallTime{2026, 1, 5, 0, 0, 0}},
        {"december before a january anchor", "28Dec", {2026, 1, 3, 0, 0, 0}, WallTime{2025, 12, 28, 0, 0, 0}},
        // 2026-01-01 is 181 days before 2026-07-01 and 180 days before 2026-06-30.
        {"exactly 181 days back moves to next year", "1Jan", {2026, 7, 1, 0, 0, 0}, WallTime{2027, 1, 1, 0, 0, 0}},
        {"180 days back stays", "1Jan", {2026, 6, 30, 0, 0, 0}, WallTime{2026, 1, 1, 0, 0, 0}},
        // 2026-12-30 is 181 days after 2026-07-02.
        {"exactly 181 days ahead moves to last year", "30Dec", {2026, 7, 2, 0, 0, 0},
         WallTime{2025, 12, 30, 0, 0, 0}},
        {"180 days ahead stays", "29Dec", {2026, 7, 2, 0, 0, 0}, WallTime{2026, 12, 29, 0, 0, 0}},
        {"the anchor's time of day plays no part", "1Jan", {2026, 6, 30, 23, 59, 0}, WallTime{2026, 1, 1, 0, 0, 0}},
        {"lower-case month", "22jul", {2026, 7, 1, 0, 0, 0}, WallTime{2026, 7, 22, 0, 0, 0}},
        {"upper-case month", "22JUL", {2026, 7, 1, 0, 0, 0}, WallTime{2026, 7, 22, 0, 0, 0}},
        {"leading zero and sign", "+05Aug", {2026, 7, 1, 0, 0, 0}, WallTime{2026, 8, 5, 0, 0, 0}},
        {"only three characters", "Jul", {2026, 7, 1, 0, 0, 0}, std::nullopt},
        {"day zero", "0Jul", {2026, 7, 1, 0, 0, 0}, std::nullopt},
        {"day 32", "32Jul", {2026, 7, 1, 0, 0, 0}, std::nullopt},
        {"unknown month", "22Jly", {2026, 7, 1, 0, 0, 0}, std::nullopt},
        {"no day at all", "xJul", {2026, 7, 1, 0, 0, 0}, std::nullopt},
        {"31 June does not exist", "31Jun", {2026, 7, 1, 0, 0, 0}, std::nullopt},
        {"29 February in a common year", "29Feb", {2026, 3, 1, 0, 0, 0}, std::nullopt},
        {"29 February in a leap year", "29Feb", {2028, 3, 1, 0, 0, 0}, WallTime{2028, 2, 29, 0, 0, 0}},
        // Valid in the leap anchor year but moved into 2029, where it does not exist.
        {"29 February moved into a common year", "29Feb", {2028, 9, 1, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TripFormatter::readDay(c.text, c.anchor), c.expected);
    }
}

// Follows a Layover line through parse and layoverSpan. Each end needs both a day and a valid time
// in parentheses; a bad end is dropped alone, turning the span into "from" or "until", and with
// neither end the span is empty. When both fall on one day, the second day is not repeated.
TEST_F(TripFormatterTest, ReadsLayoverStampsAndTheirSpans) {
    struct Case {
        std::string name;
        std::string line;
        std::string span;
    };
    const Case cases[] = {
        {"start only", "Layover: 22Jul (10:01) -  () at SLC", " \u00B7 from Wed 22 Jul 10:01"},
        {"end only", "Layover: () - 23Jul (05:10) at SLC", " \u00B7 until Thu 23 Jul 05:10"},
        {"two empty stamps", "Layover: () - () at SLC", ""},
        {"same day", "Layover: 22Jul (10:01) - 22Jul (22:15) at SLC", " \u00B7 Wed 22 Jul 10:01 \u2192 22:15"},
        {"two days", "Layover: 22Jul (10:01) - 23Jul (05:10) at SLC",
         " \u00B7 Wed 22 Jul 10:01 \u2192 Thu 23 Jul 05:10"},
        {"stamp without parentheses is no stamp", "Layover: 22Jul 10:01 - 23Jul (05:10) at SLC",
         " \u00B7 until Thu 23 Jul 05:10"},
        {"time out of range leaves that end absent", "Layover: 22Jul (24:01) - 23Jul (05:10) at SLC",
         " \u00B7 until Thu 23 Jul 05:10"},
        {"day missing leaves that end absent", "Layover: (10:01) - 23Jul (05:10) at SLC",
         " \u00B7 until Thu 23 Jul 05:10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leg line is needed because a description without any leg is not accepted as a trip,
        // and the layover would then never be reached.
        const auto parsed = TripFormatter::parse(trip("OB 1 22Jul IAD 07:00 SLC 09:00\n" + c.line));
        // ASSERT leaves the test at once, which protects the dereferences below from an empty
        // optional or an empty vector. It also means that the remaining cases are not run after
        // such a failure.
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->layovers.size(), 1U);
        EXPECT_EQ(parsed->layovers[0].station, "SLC");
        EXPECT_EQ(TripFormatter::layoverSpan(parsed->layovers[0]), c.span);
    }
}

TEST_F(TripFormatterTest, ReadsStampsAndTheirTimes) {
    const WallTime anchor{2026, 7, 1, 0, 0, 0};
    // The stamp is found inside surrounding text, and the blanks within its parentheses are
    // trimmed from the time. Without parentheses neither part is returned, even though the day
    // alone would be readable.
    const auto [day, time] = TripFormatter::readStamp("x 22Jul ( 10:01 ) y", anchor);
    // The extra parentheses keep the preprocessor from splitting the braced value at its commas
    // into several macro arguments.
    EXPECT_EQ(day, (WallTime{2026, 7, 22, 0, 0, 0}));
    EXPECT_EQ(time, "10:01");
    const auto [noDay, noTime] = TripFormatter::readStamp("22Jul 10:01", anchor);
    EXPECT_FALSE(noDay);
    EXPECT_FALSE(noTime);

    struct Case {
        std::optional<std::string> time;
        std::optional<WallTime> expected;
    };
    const WallTime day22{2026, 7, 22, 0, 0, 0};
    // A time needs exactly two parts, with the hour up to 23 and the minute up to 59. Empty parts
    // between colons are ignored, so "::12::30" reads as 12:30, while "1:2:3" has three real parts
    // and fails.
    const Case cases[] = {
        {"00:00", WallTime{2026, 7, 22, 0, 0, 0}},
        {"23:59", WallTime{2026, 7, 22, 23, 59, 0}},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12", std::nullopt},
        {"1:2:3", std::nullopt},
        {"::12::30", WallTime{2026, 7, 22, 12, 30, 0}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.value_or("(absent)"));
        EXPECT_EQ(TripFormatter::stampTime(day22, c.time), c.expected);
    }
    EXPECT_FALSE(TripFormatter::stampTime(std::nullopt, std::string("10:00")));
}

// Detail lines belong to the layover opened before them. The first Hotel line comes before any
// layover and the last one after a new leg has closed it, so neither may land in the result;
// between them, a later Hotel line replaces an earlier one.
TEST_F(TripFormatterTest, ReadsLayoverDetails) {
    const auto parsed = TripFormatter::parse(trip(
        "Hotel: Before any layover\n"
        "OB 1 22Jul IAD 07:00 SLC 09:00\n"
        "Layover: 22Jul (10:01) - 23Jul (05:10) at SLC\n"
        "\tHotel:   First  \r\n"
        "Hotel: Second\n"
        "Address: 1 Main St..\n"
        "Pickup: SHUTTLE - SLC at 05:55 LCL\n"
        "Transportation: Crew van at 05:10\n"
        "Pickup: Crew car\n"
        "Note: Ask at the desk\n"
        "OB 2 23Jul SLC 07:00 IAD 12:00\n"
        "Hotel: After the layover closed\n"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, "W5ABC");
    ASSERT_EQ(parsed->legs.size(), 2U);
    ASSERT_EQ(parsed->layovers.size(), 1U);
    const auto& layover = parsed->layovers[0];
    EXPECT_EQ(layover.hotel, "Second");
    // The parsed address keeps its full stops; they are removed only when the body is written, as
    // WritesLayoverBlocksByPreset shows.
    EXPECT_EQ(layover.address, "1 Main St..");
    // "Pickup: Crew car" names the new pickup and keeps the time of the van.
    EXPECT_EQ(layover.pickup, "Crew car");
    EXPECT_EQ(layover.pickupTime, "05:10");
    EXPECT_EQ(layover.note, "Ask at the desk");
    EXPECT_EQ(parsed->legs[1], (TripFormatter::Leg{"OB", "2", {2026, 7, 23, 0, 0, 0}, "SLC", "07:00", "IAD", "12:00"}));
}

// A value splits into a name and a time at " at ", and a trailing "LCL" is dropped. If it does not
// split, the whole text becomes the name. "at 05:10" has no name before the "at", so it stays
// whole as well.
TEST_F(TripFormatterTest, AppliesPickupValues) {
    struct Case {
        std::string value;
        std::optional<std::string> pickup;
        std::optional<std::string> time;
    };
    const Case cases[] = {
        {"Crew van at 05:10", "Crew van", "05:10"},
        {"SHUTTLE - SLC at 05:55 LCL", "SHUTTLE - SLC", "05:55"},
        {"Crew van", "Crew van", "04:00"},
        {"at 05:10", "at 05:10", "04:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TripFormatter::Layover layover;
        // Starting with a time already set makes it visible whether a value without a time keeps
        // the old one (04:00 stays) or clears it.
        layover.pickupTime = "04:00";
        const auto applied = TripFormatter::applyPickup(layover, c.value);
        EXPECT_EQ(applied.pickup, c.pickup);
        EXPECT_EQ(applied.pickupTime, c.time);
    }
}

// The flight number is right-aligned to four characters after one space: "12" gets three spaces in
// front, "7" gets four, and "12345" overflows with one. Type H is written as DH, while HH and UA
// stay as they are.
TEST_F(TripFormatterTest, WritesLegLinesAndDayLines) {
    const std::string body = TripFormatter::body(trip(
        "OB 12 22Jul IAD 07:00 SLC 09:00\n"
        "H 12345 22Jul SLC 10:00 DEN 11:00\n"
        "HH 1234 23Jul DEN 07:00 ORD 10:00\n"
        "UA 7 22Jul ORD 11:00 IAD 14:00\n"));
    // Legs keep their feed order, and a day line is written whenever the day differs from the
    // previous leg's, so Wed 22 Jul appears twice. The header takes its dates from the first and
    // last legs, both 22 July, and passes over the 23 July leg between them. Without a layover the
    // route is just IAD.
    const std::string expected =
        "W5ABC \u00B7 22 Jul \u00B7 IAD\n"
        "Report   Wed 22 Jul  06:00 LBT\n"
        "Release  Thu 23 Jul  18:00 LBT\n"
        "\n"
        "\u25B8 FLIGHTS\n"
        "   Wed 22 Jul\n" NB NB NB NB NB NB "OB" NB NB NB "12" NB NB NB "IAD 07:00 \u2192 SLC 09:00\n" NB NB NB NB NB NB
        "DH" NB "12345" NB NB NB "SLC 10:00 \u2192 DEN 11:00\n"
        "   Thu 23 Jul\n" NB NB NB NB NB NB "HH" NB "1234" NB NB NB "DEN 07:00 \u2192 ORD 10:00\n"
        "   Wed 22 Jul\n" NB NB NB NB NB NB "UA" NB NB NB NB "7" NB NB NB "ORD 11:00 \u2192 IAD 14:00";
    EXPECT_EQ(body, expected);
}

TEST_F(TripFormatterTest, WritesLayoverBlocksByPreset) {
    const CalEvent event = trip(
        "OB 1 22Jul IAD 07:00 SLC 09:00\n"
        "Layover: () - () at SLC\n"
        "Hotel:  \t \n"
        "Address: 1 Main St..\n"
        "Pickup: Crew van\n"
        "Note: Walk\n"
        "OB 2 23Jul SLC 07:00 IAD 12:00\n");
    const std::string head =
        "W5ABC \u00B7 22\u201323 Jul \u00B7 IAD \u2192 SLC\n"
        "Report   Wed 22 Jul  06:00 LBT\n"
        "Release  Thu 23 Jul  18:00 LBT\n"
        "\n";
    const std::string legs = "   Wed 22 Jul\n" NB NB NB NB NB NB "OB" NB NB NB NB "1" NB NB NB
                             "IAD 07:00 \u2192 SLC 09:00\n"
                             "   Thu 23 Jul\n" NB NB NB NB NB NB "OB" NB NB NB NB "2" NB NB NB
                             "SLC 07:00 \u2192 IAD 12:00";
    // A blank hotel is left out; the address loses its full stops; no pickup time, no " · ".
    const std::string layover = "\n\n\u25B8 LAYOVER \u00B7 SLC\n   1 Main St\n   Pickup" NB NB NB "Crew van";
    // The preset given here overrides the shared one for this call. The same pieces are reused to
    // show what each preset drops: compact loses only the note, flights only loses the heading and
    // the layover as well, and raw returns the description untouched.
    EXPECT_EQ(TripFormatter::body(event, DescriptionPreset::full),
              head + "\u25B8 FLIGHTS\n" + legs + layover + "\n\n   Getting there\n     Walk");
    EXPECT_EQ(TripFormatter::body(event, DescriptionPreset::compact), head + "\u25B8 FLIGHTS\n" + legs + layover);
    EXPECT_EQ(TripFormatter::body(event, DescriptionPreset::flightsOnly), head + legs);
    EXPECT_EQ(TripFormatter::body(event, DescriptionPreset::raw), event.description);
}

TEST_F(TripFormatterTest, AllDayAndUntimedTripsWriteReportAndReleaseDays) {
    // The last leg is on 24 July while the event ends on 23 July. The all-day Release line must
    // say Fri 24 Jul, so it follows the legs and not the event's end.
    const std::string legs = "OB 1 22Jul IAD 07:00 SLC 09:00\nOB 2 24Jul SLC 07:00 IAD 12:00";
    auto allDay = trip(legs, true);
    EXPECT_NE(TripFormatter::body(allDay).find("Report   Wed 22 Jul\nRelease  Fri 24 Jul\n\n"), std::string::npos);
    auto startOnly = trip(legs);
    startOnly.end.reset();
    // The blank line directly after Report proves that the Release line is left out altogether
    // when a timed event has no end.
    EXPECT_NE(TripFormatter::body(startOnly).find("Report   Wed 22 Jul  06:00 LBT\n\n"), std::string::npos);
}

// Reading is all or nothing: one bad day in a later leg rejects the whole trip instead of dropping
// that leg, since a partial list would look complete. Title and body then return the feed's own
// summary and description unchanged.
TEST_F(TripFormatterTest, FallsBackToTheFeedTextWhenTheTripCannotBeRead) {
    struct Case {
        std::string name;
        CalEvent event;
    };
    const Case cases[] = {
        {"no description", trip("  \n\u00A0\n")},
        {"no leg line", trip("Layover: () - () at SLC\nHotel: X")},
        {"29 February of a common year", trip("OB 1 29Feb IAD 07:00 SLC 09:00")},
        {"an unreadable day in a later leg", trip("OB 1 22Jul IAD 07:00 SLC 09:00\nOB 2 31Jun SLC 07:00 IAD 09:00")},
        {"no trip uid", crewEvent("E123456-12345-20260722", "RSV day", "OB 1 22Jul IAD 07:00 SLC 09:00", jul22,
                                  jul23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TripFormatter::title(c.event), c.event.summary);
        EXPECT_EQ(TripFormatter::body(c.event), c.event.description);
    }
    EXPECT_FALSE(TripFormatter::parse(trip("OB 1 29Feb IAD 07:00 SLC 09:00")));
}

TEST_F(TripFormatterTest, ATripWithoutAStartReadsItsDaysInTheYearOfTheTodayItIsGiven) {
    const auto floating =
        crewEvent("E123456-W5ABC-20260722", "W5ABC", "OB 1 22Jul IAD 07:00 SLC 09:00", std::nullopt, std::nullopt);
    struct Case {
        const char* name;
        WallTime today;
        std::int64_t year;
    };
    // With no start to anchor the year, the given today takes its place under the same 180-day
    // rule. From 15 January 2031, 22 July 2031 is 188 days ahead, so the leg is placed in 2030.
    const Case cases[] = {
        {"the same season", {2026, 6, 30, 15, 0, 0}, 2026},
        {"more than half a year after it", {2031, 1, 15, 0, 0, 0}, 2030},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = TripFormatter::parse(floating, c.today);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->legs.size(), 1u);
        EXPECT_EQ(parsed->legs[0].date, (WallTime{c.year, 7, 22, 0, 0, 0}));
    }
    // Without a today to go by, nothing tells the year: no trip, and the
    // calendar shows the feed's own texts.
    EXPECT_FALSE(TripFormatter::parse(floating));
    EXPECT_EQ(TripFormatter::title(floating), floating.summary);
}

TEST_F(TripFormatterTest, AHostileLineCountsAsNoMatch) {
    // Lazy groups on a very long line make the engine give up; that line must
    // read as matching nothing while the rest of the trip is still read.
    std::string hostile = "Layover: ";
    // The loop adds 4,000 characters, and each dash is one more place where the first stamp could
    // end. The "x at" appended below names no station, so the line is not a complete layover
    // either.
    for (int i = 0; i < 2000; ++i) hostile += "- ";
    const auto parsed = TripFormatter::parse(trip("OB 1 22Jul IAD 07:00 SLC 09:00\n" + hostile + "x at"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->legs.size(), 1U);
    EXPECT_TRUE(parsed->layovers.empty());
}

// A timed schedule code shown as all-day loses its clock times, so body puts them in front of the
// text. An end that is not after the start is left out, giving "06:00 LBT" alone, and without a
// start there is no prefix at all.
TEST_F(TripFormatterTest, ScheduleCodesGetATimePrefixWhileCodesAllDayIsOn) {
    const std::string text = "Reserve";
    struct Case {
        std::string name;
        bool codesAllDay;
        CalEvent event;
        std::string body;
        // True when the event goes out as all-day for either reason: the feed already marks it so,
        // or the switch turns it into one.
        bool written;
        // True only when the switch changes a timed event. A code that is all-day in the feed is
        // therefore written but not forced, and it gets no time prefix.
        bool forced;
    };
    const std::string rsv = "E1-RSV-20260722-CalendarReserve";
    const WallTime six{2026, 7, 22, 6, 0, 0};
    const WallTime sevenThirty{2026, 7, 22, 7, 30, 0};
    const Case cases[] = {
        {"timed code", true, crewEvent(rsv, "RSV", text, six, sevenThirty), "06:00 - 07:30 LBT\n\nReserve", true,
         true},
        {"start equals end", true, crewEvent(rsv, "RSV", text, six, six), "06:00 LBT\n\nReserve", true, true},
        {"end before start", true, crewEvent(rsv, "RSV", text, sevenThirty, six), "07:30 LBT\n\nReserve", true,
         true},
        {"no start", true, crewEvent(rsv, "RSV", text, std::nullopt, std::nullopt), "Reserve", true, true},
        {"all-day code", true, crewEvent(rsv, "RSV", text, six, sevenThirty, true), "Reserve", true, false},
        {"switch off", false, crewEvent(rsv, "RSV", text, six, sevenThirty), "Reserve", false, false},
        {"a timed trip keeps its times", true, crewEvent("E1-W5ABC-20260722", "W5ABC", text, six, sevenThirty),
         "Reserve", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, because the switch is static and the value from the previous row
        // would otherwise carry over.
        TripFormatter::codesAllDay = c.codesAllDay;
        EXPECT_EQ(TripFormatter::body(c.event), c.body);
        EXPECT_EQ(TripFormatter::writtenAllDay(c.event), c.written);
        EXPECT_EQ(TripFormatter::forcedAllDay(c.event), c.forced);
    }
}

// Both settings are on together here: the switch for codes must not put a time prefix on a trip,
// and raw must hold back the route in the title and the rebuilt body.
TEST_F(TripFormatterTest, RawTripsKeepTheirTextEvenWithCodesAllDay) {
    TripFormatter::codesAllDay = true;
    TripFormatter::preset = DescriptionPreset::raw;
    const auto event = trip("OB 1 22Jul IAD 07:00 SLC 09:00");
    EXPECT_EQ(TripFormatter::title(event), "W5ABC");
    EXPECT_EQ(TripFormatter::body(event), event.description);
}

TEST_F(TripFormatterTest, WrapsWordsToTheWidth) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t width;
        std::vector<std::string> lines;
    };
    // Width counts visible characters, not bytes. The accented row has 3 + 1 + 3 = 7 of them and
    // fits a width of 7, although it takes 16 bytes in UTF-8 and 10 code points. A word longer
    // than the width is never split, so a line can exceed it.
    const Case cases[] = {
        {"empty text", "", 52, {}},
        {"spaces only", "   ", 52, {}},
        {"a line may be exactly the width", "aaaa bbbb", 9, {"aaaa bbbb"}},
        {"one past the width breaks", "aaaa bbbbb", 9, {"aaaa", "bbbbb"}},
        {"a long word stands alone", std::string(60, 'w') + " x", 52, {std::string(60, 'w'), "x"}},
        {"runs of spaces collapse, tabs stay in words", "a  b\tc", 52, {"a b\tc"}},
        {"accented letters count once", "\u00E9\u00E9\u00E9 e\u0301e\u0301e\u0301", 7,
         {"\u00E9\u00E9\u00E9 e\u0301e\u0301e\u0301"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TripFormatter::wrap(c.text, c.width), c.lines);
    }
}

TEST_F(TripFormatterTest, WritesDaysAndDateRanges) {
    struct DayCase {
        WallTime day;
        std::string text;
    };
    // The rows cover the first and last month and both ends of the week, where an index into a
    // name table is most easily off by one. The year is not written, and the time of day does not
    // shift the date.
    const DayCase days[] = {
        {{2023, 1, 1, 0, 0, 0}, "Sun 1 Jan"},
        {{2026, 7, 22, 23, 59, 0}, "Wed 22 Jul"},
        {{2022, 12, 31, 0, 0, 0}, "Sat 31 Dec"},
        {{1999, 12, 31, 12, 0, 0}, "Fri 31 Dec"},
    };
    for (const auto& c : days) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TripFormatter::dayText(c.day), c.text);
    }

    // Only the date varies; the other leg fields are fillers that the date range does not show.
    const auto legsOn = [](std::vector<WallTime> dates) {
        std::vector<TripFormatter::Leg> legs;
        for (const auto& date : dates) legs.push_back({"OB", "1", date, "IAD", "07:00", "SLC", "09:00"});
        return legs;
    };
    struct RangeCase {
        std::vector<WallTime> dates;
        std::string text;
    };
    // The month is shared only when both month and year agree. The last row has July twice, but in
    // 2026 and 2027, so comparing months alone would wrongly shorten it to "22–23 Jul".
    const RangeCase ranges[] = {
        {{{2026, 7, 22, 0, 0, 0}}, "22 Jul"},
        {{{2026, 7, 22, 0, 0, 0}, {2026, 7, 23, 0, 0, 0}}, "22\u201323 Jul"},
        {{{2026, 7, 30, 0, 0, 0}, {2026, 8, 1, 0, 0, 0}}, "30 Jul \u2013 1 Aug"},
        {{{2026, 12, 31, 0, 0, 0}, {2027, 1, 2, 0, 0, 0}}, "31 Dec \u2013 2 Jan"},
        {{{2026, 7, 22, 0, 0, 0}, {2027, 7, 23, 0, 0, 0}}, "22 Jul \u2013 23 Jul"},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TripFormatter::dateRange(legsOn(c.dates)), c.text);
    }
}

TEST_F(TripFormatterTest, PresetsTravelAsTheirRawValues) {
    for (const auto preset : allDescriptionPresets()) {
        // The JSON library stores a plain enum as a number by default, so reading the value back
        // as a string checks that the preset's own conversion is used.
        const nlohmann::json json = preset;
        EXPECT_EQ(json.get<std::string>(), descriptionPresetRawValue(preset));
        EXPECT_EQ(json.get<DescriptionPreset>(), preset);
        EXPECT_EQ(descriptionPresetFromRawValue(descriptionPresetRawValue(preset)), preset);
    }
    // The setting text is a separate, capitalised spelling. Raw values are matched with case, so
    // "Full" is not accepted in their place.
    EXPECT_EQ(descriptionPresetSettingText(DescriptionPreset::flightsOnly), "FlightsOnly");
    EXPECT_FALSE(descriptionPresetFromRawValue("Full"));
    EXPECT_FALSE(descriptionPresetFromRawValue("flightsonly"));
    // An unknown spelling is reported in two ways: the direct lookup above returns an empty
    // optional, while the JSON conversion throws. Code that loads presets from JSON has to be
    // ready for the exception.
    EXPECT_THROW((void)nlohmann::json("Compact").get<DescriptionPreset>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace zorvimate
