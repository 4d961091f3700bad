/*
 * Checks how a crew trip, one calendar event whose description lists flight legs and layovers,
 * becomes one event per flight. Many tests feed description text to split and compare the flights'
 * titles, texts, uids and times; others call the steps beneath it directly, such as legTime,
 * stationTime and attachLayovers, or let apply shape a whole list. A leg's clock times are local
 * to its stations, so titles and texts keep them while start and end are moved to the feed's zone.
 * That zone is shared state, so a test that needs another one calls useFeedZone before it converts
 * anything.
 */
#include "core/feed/TripSplitter.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CrewEditionTest.hpp"
#include "core/feed/AirportZones.hpp"

namespace zorvimate {
namespace {

// The clock parts of these bounds matter: a timed trip reports at its start and releases at its
// end, which gives Report 06:00 and Release 18:00 in the flight texts.
const WallTime jul22{2026, 7, 22, 6, 0, 0};
const WallTime jul24{2026, 7, 24, 18, 0, 0};

// Legs name a day and month but no year. The event carries 2026 in both its start and its uid,
// matching the year in the expected flight times, so keep the three in step.
CalEvent trip(std::string description, std::string uid = "E123456-W5ABC-20260722") {
    return crewEvent(std::move(uid), "W5ABC", std::move(description), jul22, jul24);
}

// Keeps the order of the events, so a comparison also catches flights that land in the wrong place
// in the list.
std::vector<std::string> uidsOf(const std::vector<CalEvent>& events) {
    std::vector<std::string> uids;
    for (const auto& event : events) uids.push_back(event.uid);
    return uids;
}

class TripSplitterTest : public CrewEditionTest {};

TEST_F(TripSplitterTest, SplitsTheSampleTripIntoTwoFlights) {
    const auto flights = TripSplitter::split(TripFormatter::sampleTrip());
    ASSERT_TRUE(flights);
    ASSERT_EQ(flights->size(), 2U);

    // The landing shows both readings of a time: the title keeps 09:46 as read in Salt Lake City,
    // while the end is 11:46 because the feed's zone is two hours ahead in July. The uid is the
    // trip's uid plus leg number and flight number, which keeps the legs of one trip apart. The
    // layover hangs on this flight because it is the one that lands at SLC.
    CalEvent first("E000000-W5SAMP-20260722-preview#L1-2410", "2410 IAD 22Jul 07:18 - SLC 22Jul 09:46", "IAD",
                   "Trip W5SAMP \u00B7 leg 1 of 2\n"
                   "Report 06:18 LBT\n"
                   "Flight: OB 2410\n"
                   "Departure: IAD on 22Jul at 07:18\n"
                   "Arrival: SLC on 22Jul at 09:46\n"
                   "\n"
                   "Layover at SLC \u00B7 from 22Jul 10:01\n"
                   "Hotel: EXAMPLE HOTEL SALT LAKE\n"
                   "Address: 123 Example Street, Salt Lake City UT\n"
                   "Pickup: SHUTTLE - SLC at 05:55 LCL\n"
                   "Note: Hotel shuttle picks up outside baggage claim on the lower level.",
                   WallTime{2026, 7, 22, 7, 18, 0}, WallTime{2026, 7, 22, 11, 46, 0}, false,
                   "E000000-W5SAMP-20260722-preview");
    // Here the departure is the converted side, 09:20 at SLC becoming 11:20, and the IAD landing
    // stays as it is. The release line belongs to the last leg only, as the report line does to
    // the first.
    CalEvent second("E000000-W5SAMP-20260722-preview#L2-FAKE", "DH FAKE SLC 23Jul 09:20 - IAD 23Jul 15:31", "SLC",
                    "Trip W5SAMP \u00B7 leg 2 of 2\n"
                    "Flight: DH FAKE\n"
                    "Departure: SLC on 23Jul at 09:20\n"
                    "Arrival: IAD on 23Jul at 15:31\n"
                    "Release 16:31 LBT",
                    WallTime{2026, 7, 23, 11, 20, 0}, WallTime{2026, 7, 23, 15, 31, 0}, false,
                    "E000000-W5SAMP-20260722-preview");
    EXPECT_EQ((*flights)[0], first);
    EXPECT_EQ((*flights)[1], second);
    // Both stations are in the zone table, so the conversion has nothing to report.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(TripSplitterTest, ShapesTheListInPlace) {
    // A reserve code is no trip, so it has to come through each shape as it went in.
    const CalEvent code = crewEvent("E1-RSV-20260722-CalendarReserve", "RSV", "", jul22, jul24);
    const CalEvent twoLegs = trip("OB 1 22Jul IAD 07:00 SLC 09:00\nOB 2 23Jul SLC 07:00 IAD 12:00");
    // June has no 31st, so this trip cannot be split. It must still appear whole in the flights
    // shape, or the crew member would lose it from the calendar.
    const CalEvent unreadable = trip("OB 1 31Jun IAD 07:00 SLC 09:00", "E123456-W5XYZ-20260722");
    const std::vector<CalEvent> events = {code, twoLegs, unreadable};
    struct Case {
        TripShape shape;
        std::vector<std::string> uids;
    };
    // Flights take the place of their trip, or follow directly after it when both are wanted; the
    // events around them keep their order.
    const Case cases[] = {
        {TripShape::trip, {code.uid, twoLegs.uid, unreadable.uid}},
        {TripShape::flights, {code.uid, twoLegs.uid + "#L1-1", twoLegs.uid + "#L2-2", unreadable.uid}},
        {TripShape::both, {code.uid, twoLegs.uid, twoLegs.uid + "#L1-1", twoLegs.uid + "#L2-2", unreadable.uid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tripShapeText(c.shape));
        EXPECT_EQ(uidsOf(TripSplitter::apply(events, c.shape)), c.uids);
    }
    // The loop compares uids alone; this checks that the trip shape leaves the other fields
    // untouched as well.
    EXPECT_EQ(TripSplitter::apply(events, TripShape::trip), events);
}

TEST_F(TripSplitterTest, ConvertsStationTimesThroughTheZoneDatabase) {
    // With the feed in Chicago, ORD times need no shift and LGA times move back one hour, so a
    // landing written 01:05 ends at 00:05.
    useFeedZone("America/Chicago");
    struct Case {
        std::string name;
        std::string day;
        WallTime start;
        WallTime end;
        std::string summary;
    };
    const Case cases[] = {
        {"summer night", "22Jul", {2026, 7, 22, 23, 10, 0}, {2026, 7, 23, 0, 5, 0},
         "UA 1 ORD 22Jul 23:10 - LGA 23Jul 01:05"},
        // Clocks go forward at 02:00 on 8 March 2026, after the landing.
        {"night before daylight saving starts", "7Mar", {2026, 3, 7, 23, 10, 0}, {2026, 3, 8, 0, 5, 0},
         "UA 1 ORD 07Mar 23:10 - LGA 08Mar 01:05"},
        {"winter night across the year end", "31Dec", {2026, 12, 31, 23, 10, 0}, {2027, 1, 1, 0, 5, 0},
         "UA 1 ORD 31Dec 23:10 - LGA 01Jan 01:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leg gives a date for the departure only. A landing at 01:05 after a 23:10 departure
        // has to fall on the next day, which in the last case also means the next year.
        const auto flights = TripSplitter::split(trip("UA 1 " + c.day + " ORD 23:10 LGA 01:05"));
        ASSERT_TRUE(flights);
        ASSERT_EQ(flights->size(), 1U);
        EXPECT_EQ((*flights)[0].start, c.start);
        EXPECT_EQ((*flights)[0].end, c.end);
        EXPECT_EQ((*flights)[0].summary, c.summary);
    }
}

TEST_F(TripSplitterTest, StationTimesAcrossDaylightSavingChanges) {
    useFeedZone("America/New_York");
    struct Case {
        std::string name;
        WallTime local;
        std::string station;
        WallTime expected;
    };
    // Phoenix stays seven hours behind UTC all year, so its noon is 19:00 UTC: 15:00 in New York
    // in July but 14:00 in January. The lower-case code in the winter case shows that the station
    // lookup ignores case.
    const Case cases[] = {
        // Chicago is an hour behind New York on either side of the change.
        {"after the spring change", {2026, 3, 8, 4, 0, 0}, "ORD", {2026, 3, 8, 5, 0, 0}},
        {"before the spring change", {2026, 3, 8, 0, 30, 0}, "ORD", {2026, 3, 8, 1, 30, 0}},
        // 02:30 in Chicago does not exist that night: read as base time.
        {"inside the spring gap", {2026, 3, 8, 2, 30, 0}, "ORD", {2026, 3, 8, 2, 30, 0}},
        {"Phoenix keeps standard time", {2026, 7, 1, 12, 0, 0}, "PHX", {2026, 7, 1, 15, 0, 0}},
        {"Phoenix in winter", {2026, 1, 1, 12, 0, 0}, "phx", {2026, 1, 1, 14, 0, 0}},
        {"London in summer", {2026, 7, 1, 12, 0, 0}, "LHR", {2026, 7, 1, 7, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TripSplitter::stationTime(c.local, c.station), c.expected);
    }
}

TEST_F(TripSplitterTest, MissingStationsKeepTheirTimesAndAreLoggedOnce) {
    // The test needs codes that the table lacks. If one were ever added, this stops the test here
    // instead of letting it fail later for an unclear reason.
    ASSERT_FALSE(AirportZones::lookup("XQX"));
    ASSERT_FALSE(AirportZones::lookup("ZQX"));
    const auto flights = TripSplitter::split(trip(
        "OB 1 22Jul XQX 07:00 ZQX 09:00\n"
        "OB 2 22Jul ZQX 10:00 XQX 12:00\n"
        "OB 3 23Jul XQX 07:00 ZQX 09:00\n"));
    ASSERT_TRUE(flights);
    ASSERT_EQ(flights->size(), 3U);
    // An unknown station must not cost the crew member the flight: its clock times are taken over
    // unshifted.
    EXPECT_EQ((*flights)[0].start, (WallTime{2026, 7, 22, 7, 0, 0}));
    EXPECT_EQ((*flights)[0].end, (WallTime{2026, 7, 22, 9, 0, 0}));
    EXPECT_EQ((*flights)[2].end, (WallTime{2026, 7, 23, 9, 0, 0}));
    // XQX occurs in all three legs but may be logged once only; the full text is compared so that
    // the line names the station and says how its times were read.
    EXPECT_EQ(logLinesWith("Airport XQX "),
              std::vector<std::string>{
                  "Airport XQX is not in the time-zone table; its flight times are read as base time."});
    EXPECT_EQ(logLinesWith("Airport ZQX ").size(), 1U);
}

// Uses a code that the test above does not touch, so the count cannot depend on what that test
// already logged in the same process.
TEST_F(TripSplitterTest, AMissingStationIsLoggedOnceFromTwoThreads) {
    const WallTime noon{2026, 7, 22, 12, 0, 0};
    const auto convert = [&] {
        // Many rounds in each thread make it likely that the two calls meet while the station is
        // still unreported. Each call must also return its time unchanged, whichever thread does
        // the logging.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(TripSplitter::stationTime(noon, "QZX"), noon);
    };
    std::thread a(convert);
    std::thread b(convert);
    // Both threads must have ended before the log is counted, and before the locals they use by
    // reference go away.
    a.join();
    b.join();
    EXPECT_EQ(logLinesWith("Airport QZX ").size(), 1U);
}

// Three flights on 22 July and one on 23 July give false, true, true, false: a crew member is
// reminded once per day, not before each connection.
TEST_F(TripSplitterTest, OnlyTheFirstFlightOfEachPortalDayKeepsItsReminder) {
    const auto flights = TripSplitter::split(trip(
        "OB 1 22Jul IAD 06:00 ORD 07:00\n"
        "OB 2 22Jul ORD 08:00 DEN 09:00\n"
        "OB 3 22Jul DEN 10:00 SLC 11:00\n"
        "OB 4 23Jul SLC 07:00 IAD 13:00\n"));
    ASSERT_TRUE(flights);
    std::vector<bool> silent;
    for (const auto& flight : *flights) silent.push_back(flight.noReminder);
    EXPECT_EQ(silent, (std::vector<bool>{false, true, true, false}));
}

TEST_F(TripSplitterTest, AttachesLayoversToTheFlightsThatLandThere) {
    // Only the stations matter for matching layovers, so the legs share one day and one pair of
    // times.
    const auto leg = [](std::string from, std::string to) {
        return TripFormatter::Leg{"OB", "1", {2026, 7, 22, 0, 0, 0}, std::move(from), "07:00", std::move(to),
                                  "09:00"};
    };
    const auto at = [](std::string station) {
        TripFormatter::Layover layover;
        layover.station = std::move(station);
        return layover;
    };
    const std::vector<TripFormatter::Leg> legs = {leg("IAD", "SLC"), leg("SLC", "DEN"), leg("DEN", "SLC"),
                                                  leg("SLC", "IAD")};
    // Layovers are matched in order, each to a later leg than the one before. The legs land at
    // SLC, DEN, SLC and IAD, so the first SLC layover goes to leg 0 and the second to leg 2. ORD
    // matches nothing and does not block those after it, and the third SLC finds no landing left.
    // Keys count legs from 0.
    const auto attached = TripSplitter::attachLayovers(legs, {at("SLC"), at("ORD"), at("SLC"), at("SLC")});
    ASSERT_EQ(attached.size(), 2U);
    EXPECT_EQ(attached.at(0).station, "SLC");
    EXPECT_EQ(attached.at(2).station, "SLC");
    EXPECT_FALSE(attached.contains(1));
    EXPECT_FALSE(attached.contains(3));
}

TEST_F(TripSplitterTest, ReportAndReleaseLines) {
    const std::string twoLegs = "OB 1 22Jul IAD 07:00 SLC 09:00\nOB 2 23Jul SLC 07:00 IAD 12:00";
    struct Case {
        std::string name;
        CalEvent event;
        std::optional<std::string> report;
        std::optional<std::string> release;
    };
    // A timed trip takes both clocks from its own start and end. An all-day trip has only
    // midnights there, so the stamps in the summary are read instead, and without stamps there is
    // no time to show. A missing end also sends the reading to the summary for both clocks: the
    // report is 00:00 although the event starts at 06:00.
    const Case cases[] = {
        {"timed trip", crewEvent("E1-W5ABC-20260722", "W5ABC", twoLegs, jul22, jul24), "06:00", "18:00"},
        {"all-day trip with stamps",
         crewEvent("E1-W5ABC-20260722", "W5ABC 22Jul 06:18 - 23Jul 16:31", twoLegs, WallTime{2026, 7, 22, 0, 0, 0},
                   WallTime{2026, 7, 24, 0, 0, 0}, true),
         "06:18", "16:31"},
        {"all-day trip without stamps",
         crewEvent("E1-W5ABC-20260722", "W5ABC", twoLegs, WallTime{2026, 7, 22, 0, 0, 0},
                   WallTime{2026, 7, 24, 0, 0, 0}, true),
         std::nullopt, std::nullopt},
        {"trip without end reads the summary", crewEvent("E1-W5ABC-20260722", "x 1Jan 00:00-2Jan 23:59", twoLegs,
                                                         jul22, std::nullopt),
         "00:00", "23:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TripSplitter::reportRelease(c.event), std::make_pair(c.report, c.release));
        const auto flights = TripSplitter::split(c.event);
        ASSERT_TRUE(flights);
        ASSERT_EQ(flights->size(), 2U);
        // The leading newline ties the match to the start of a line; the texts open with the trip
        // line, so a report line always has one before it.
        const bool firstReports = (*flights)[0].description.find("\nReport ") != std::string::npos;
        const bool lastReleases = (*flights)[1].description.find("\nRelease ") != std::string::npos;
        EXPECT_EQ(firstReports, c.report.has_value());
        EXPECT_EQ(lastReleases, c.release.has_value());
        // The inner sides of the trip must stay clean: no release after the first flight and no
        // report before the last.
        EXPECT_EQ((*flights)[0].description.find("\nRelease "), std::string::npos);
        EXPECT_EQ((*flights)[1].description.find("\nReport "), std::string::npos);
        if (c.report) {
            EXPECT_NE((*flights)[0].description.find("Report " + *c.report + " LBT"), std::string::npos);
        }
        if (c.release) {
            EXPECT_NE((*flights)[1].description.find("Release " + *c.release + " LBT"), std::string::npos);
        }
    }

    // A lone flight is first and last at once, so it carries both the report and the release.
    const auto single = TripSplitter::split(trip("OB 1 22Jul IAD 07:00 SLC 09:00"));
    ASSERT_TRUE(single);
    EXPECT_EQ((*single)[0].description,
              "Trip W5ABC \u00B7 leg 1 of 1\nReport 06:00 LBT\nFlight: OB 1\nDeparture: IAD on 22Jul at 07:00\n"
              "Arrival: SLC on 22Jul at 09:00\nRelease 18:00 LBT");
}

TEST_F(TripSplitterTest, TitlesFlightsByCarrier) {
    struct Case {
        std::string carrier;
        std::string summaryStart;
        std::string flightLine;
    };
    // OB is left out of the title but kept in the flight line, and H is written as DH in both. HH
    // stays as it is, so the carrier must be compared whole and not by its first letter.
    const Case cases[] = {
        {"OB", "2410 IAD", "Flight: OB 2410"},
        {"H", "DH 2410 IAD", "Flight: DH 2410"},
        {"HH", "HH 2410 IAD", "Flight: HH 2410"},
        {"UA", "UA 2410 IAD", "Flight: UA 2410"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carrier);
        const auto flights = TripSplitter::split(trip(c.carrier + " 2410 22Jul IAD 07:00 SLC 09:00"));
        ASSERT_TRUE(flights);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ((*flights)[0].summary.rfind(c.summaryStart, 0), 0U) << (*flights)[0].summary;
        EXPECT_NE((*flights)[0].description.find(c.flightLine + "\n"), std::string::npos);
    }
}

TEST_F(TripSplitterTest, FlightTextsCarryTheirLayover) {
    TripFormatter::Layover layover;
    layover.station = "SLC";
    layover.start = WallTime{2026, 7, 22, 10, 1, 0};
    layover.end = WallTime{2026, 7, 22, 22, 0, 0};
    // Fields of white space count as absent: this hotel gives no Hotel line, and the blank pickup
    // time below leaves the pickup without an "at" part. The dots that end the address are
    // trimmed.
    layover.hotel = " \t";
    layover.address = "1 Main St..";
    layover.pickup = "Crew van";
    layover.pickupTime = " ";
    layover.note = "Walk";
    const TripFormatter::Leg leg{"OB", "1", {2026, 7, 22, 0, 0, 0}, "IAD", "07:00", "SLC", "09:00"};
    EXPECT_EQ(TripSplitter::flightText("W5ABC", 1, 2, leg, 7, 22, std::nullopt, std::nullopt, &layover),
              "Trip W5ABC \u00B7 leg 1 of 2\nFlight: OB 1\nDeparture: IAD on 22Jul at 07:00\n"
              "Arrival: SLC on 22Jul at 09:00\n\n"
              "Layover at SLC \u00B7 22Jul 10:01 \u2192 22Jul 22:00\n"
              "Address: 1 Main St\nPickup: Crew van\nNote: Walk");
    // With only an end known the span reads "until"; with neither bound it is empty, so the
    // heading gets no dangling separator.
    layover.start.reset();
    EXPECT_EQ(TripSplitter::flightSpan(layover), " \u00B7 until 22Jul 22:00");
    layover.end.reset();
    EXPECT_EQ(TripSplitter::flightSpan(layover), "");
}

TEST_F(TripSplitterTest, LegTimesPastMidnightStayRealWallTimes) {
    const WallTime day{2026, 7, 22, 0, 0, 0};
    struct Case {
        std::string time;
        WallTime expected;
    };
    // Hours and minutes are added to the start of the day instead of being checked against a
    // clock. So 25:70 is 25 hours and 70 minutes, which is 26:10, or 02:10 on the next day.
    const Case cases[] = {
        {"07:18", {2026, 7, 22, 7, 18, 0}},
        {"24:00", {2026, 7, 23, 0, 0, 0}},
        {"25:70", {2026, 7, 23, 2, 10, 0}},
        {"7", {2026, 7, 22, 7, 0, 0}},
        {"x:30", {2026, 7, 23, 6, 0, 0}},  // unreadable pieces are skipped: 30 is the hour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(TripSplitter::legTime(day, c.time), c.expected);
    }
    EXPECT_EQ(TripSplitter::legTime({2026, 12, 31, 0, 0, 0}, "24:30"), (WallTime{2027, 1, 1, 0, 30, 0}));

    const auto flights = TripSplitter::split(trip("OB 1 22Jul IAD 22:00 ORD 24:00"));
    ASSERT_TRUE(flights);
    // 24:00 in Chicago is 01:00 the next day in New York.
    EXPECT_EQ((*flights)[0].end, (WallTime{2026, 7, 23, 1, 0, 0}));
    // The title keeps the leg's own 22Jul 24:00, even though the end has moved on to 23 July.
    EXPECT_EQ((*flights)[0].summary, "1 IAD 22Jul 22:00 - ORD 22Jul 24:00");
}

TEST_F(TripSplitterTest, ArrivalsOverTheDateLinePickTheShortestFlight) {
    useFeedZone("Pacific/Honolulu");
    struct Case {
        std::string name;
        std::string leg;
        WallTime start;
        WallTime end;
        std::string summary;
    };
    // The leg does not say on which day it lands, so the day is the one that gives the shortest
    // flight that does not end before it starts. Guam 07:50 on 23 July is 11:50 on 22 July in
    // Honolulu; landing at 18:45 that day takes 6 h 55 min, while 23 July would make it a day
    // longer.
    const Case cases[] = {
        // Guam is 20 hours ahead of Honolulu: landing "the day before".
        {"eastbound lands the day before", "UA 200 23Jul GUM 07:50 HNL 18:45", {2026, 7, 22, 11, 50, 0},
         {2026, 7, 22, 18, 45, 0}, "UA 200 GUM 23Jul 07:50 - HNL 22Jul 18:45"},
        {"westbound lands the day after", "UA 201 22Jul HNL 13:00 GUM 17:30", {2026, 7, 22, 13, 0, 0},
         {2026, 7, 22, 21, 30, 0}, "UA 201 HNL 22Jul 13:00 - GUM 23Jul 17:30"},
        // Sydney is 20 hours ahead of Honolulu: a late departure lands two days on.
        {"late westbound lands two days on", "UA 203 22Jul HNL 23:00 SYD 05:00", {2026, 7, 22, 23, 0, 0},
         {2026, 7, 23, 9, 0, 0}, "UA 203 HNL 22Jul 23:00 - SYD 24Jul 05:00"},
        {"same day", "UA 202 22Jul HNL 08:00 LAX 16:00", {2026, 7, 22, 8, 0, 0}, {2026, 7, 22, 13, 0, 0},
         "UA 202 HNL 22Jul 08:00 - LAX 22Jul 16:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flights = TripSplitter::split(trip(c.leg));
        ASSERT_TRUE(flights);
        EXPECT_EQ((*flights)[0].start, c.start);
        EXPECT_EQ((*flights)[0].end, c.end);
        EXPECT_EQ((*flights)[0].summary, c.summary);
        // Cuts the three letters after " - " out of the expected title, which are the arrival
        // station, and looks for them in the text.
        EXPECT_NE((*flights)[0].description.find("Arrival: " + c.summary.substr(c.summary.find(" - ") + 3, 3)),
                  std::string::npos);
    }
}

TEST_F(TripSplitterTest, TripsThatCannotBeReadAreNotSplit) {
    EXPECT_FALSE(TripSplitter::split(trip("")));
    EXPECT_FALSE(TripSplitter::split(trip("Layover: () - () at SLC")));
    EXPECT_FALSE(TripSplitter::split(trip("OB 1 31Jun IAD 07:00 SLC 09:00")));
    // The leg is readable here, so it is the reserve code that keeps the event from being split.
    EXPECT_FALSE(TripSplitter::split(
        crewEvent("E1-RSV-20260722-CalendarReserve", "RSV", "OB 1 22Jul IAD 07:00 SLC 09:00", jul22, jul24)));
}

TEST_F(TripSplitterTest, ReadsTripShapeTexts) {
    struct Case {
        std::optional<std::string> text;
        TripShape shape;
    };
    // Texts must match exactly, including case. Anything else, or no text at all, falls back to
    // one event per trip.
    const Case cases[] = {
        {"One per flight", TripShape::flights}, {"Both", TripShape::both},     {"One per trip", TripShape::trip},
        {"one per flight", TripShape::trip},    {"both", TripShape::trip},     {std::nullopt, TripShape::trip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(tripShapeFromText(c.text), c.shape);
    }
    // These are the texts the cases above read back. Changing one here without the reader would
    // quietly turn that choice into one per trip.
    EXPECT_EQ(tripShapeOptionTexts(), (std::array<std::string, 3>{"One per trip", "One per flight", "Both"}));
}

}  // namespace
}  // namespace zorvimate
