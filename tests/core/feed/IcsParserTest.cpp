/*
 * Runs small iCalendar texts through the parser and checks the events, completeness counts, feed
 * zone and log lines that come out. Helpers build a text from the inside out: property lines
 * become an event block, blocks are joined, and the outer calendar lines and CRLF breaks are
 * added. The fixture then parses it for a fixed moment, by default without the model's list
 * transform. Machine zone, feed zone, current model and midnight switch belong to the process, so
 * the fixture or a guard sets what a test depends on.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FeedTestSupport.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/IcsParser.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate {
namespace {

using test::at;

// Returns a reference to the very object findZone hands out, because the tests compare a result's
// feedZone with its address. A zone missing on the machine throws with its name instead of being
// dereferenced as null.
const date::time_zone& zoneNamed(std::string_view name) {
    const auto* zone = FeedClock::findZone(name);
    if (!zone) throw std::runtime_error("the test machine lacks the zone " + std::string(name));
    return *zone;
}

// Lines joined with CRLF, as feeds send them.
std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    // The last line gets a break too, so tests about a missing final break write their text by
    // hand.
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// The closing END:VCALENDAR makes the feed count as terminated. Tests of cut-off feeds therefore
// call crlf themselves.
std::string calendar(const std::vector<std::string>& body) {
    std::vector<std::string> lines{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Test//EN"};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back("END:VCALENDAR");
    return crlf(lines);
}

// Nothing is added or checked here: a block without UID or DTSTART is built as asked, which the
// tests of unreadable events rely on.
std::vector<std::string> vevent(const std::vector<std::string>& properties) {
    std::vector<std::string> lines{"BEGIN:VEVENT"};
    lines.insert(lines.end(), properties.begin(), properties.end());
    lines.push_back("END:VEVENT");
    return lines;
}

// Order is kept, and it matters: the last valid TZID in the text decides the feed zone.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A machine in Paris (UTC+1 in winter), no feed zone yet, and the log captured.
class IcsParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("Europe/Paris"); });
        // Without an override the machine's zone applies to UTC values, so a feed zone left from
        // elsewhere would shift the expected hours.
        FeedClock::clear();
    }
    void TearDown() override {
        // These settings outlive the fixture object, so they are undone here and not left for the
        // next test to find.
        FeedClock::clear();
        FeedClock::setMachineZoneSource({});
        Product::setCurrent(Product::general());
    }

    std::vector<std::string> logged() const { return log_.lines(); }

    static IcsParser::Result parse(const std::string& text, bool applyModel = false) {
        // The moment is fixed at 15 March 2025, 10:00. Which instances of a series are kept
        // depends on it, so moving it would change the expected lists.
        return IcsParser::parse(text, at(2025, 3, 15, 10), applyModel);
    }

    // Throws instead of using an assertion, since it must return an event and has none to give
    // when the count is wrong. GoogleTest reports the exception as a failure of the test.
    static CalEvent only(const std::string& text) {
        const auto result = parse(text);
        if (result.events.size() != 1) throw std::runtime_error("expected one event");
        return result.events.front();
    }

private:
    // GoogleTest builds a new fixture for each test, so each test has a capture of its own.
    test::LogCapture log_;
};

TEST_F(IcsParserTest, UnfoldsContinuedLinesAndReadsCrlf) {
    // A fold takes away the line break and exactly one space or tab. The second space before
    // "second" is therefore text and stays, while "Long" and "meeting" run together.
    const auto text = "BEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20250304T090000\r\nDESCRIPTION:first\r\n  second\r\n"
                      "\tthird\r\nSUMMARY:Long\r\n meeting\r\nEND:VEVENT\r\n";
    const auto e = only(text);
    EXPECT_EQ(e.description, "first secondthird");
    EXPECT_EQ(e.summary, "Longmeeting");
}

// The whole text unfolded the plain way: CRLF to LF, then every LF followed
// by a space or a tab removed with it.
std::string unfoldedWhole(std::string_view text) {
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF goes. In "a", CR, CR, LF, space, "b" the first CR stays
        // and the second goes; the pass below then removes the LF and the space, leaving "a", CR,
        // "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf.push_back(text[i]);
    }
    std::string out;
    for (std::size_t i = 0; i < lf.size(); ++i) {
        if (lf[i] == '\n' && i + 1 < lf.size() && (lf[i + 1] == ' ' || lf[i + 1] == '\t')) {
            // Together with the loop's own step this passes over the LF and one blank. Further
            // blanks are copied as text.
            ++i;
            continue;
        }
        out.push_back(lf[i]);
    }
    return out;
}

TEST_F(IcsParserTest, ReadsFoldsWhereverTheyFallAsTheUnfoldedTextReads) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The event is left open here, so a case can put its folded lines inside the block before the
    // ending closes both levels.
    const std::string start = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART:20250304T090000\r\n";
    const std::string end = "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const Case cases[] = {
        {"a folded name", start + "DESCRI\r\n PTION:text\r\n" + end},
        {"a folded BEGIN line", "BEGIN:VCALENDAR\r\nBEGIN:VEV\r\n ENT\r\nUID:u\r\nDTSTART:20250304T090000\r\n" + end},
        {"a folded END line", start + "END:VEV\r\n\tENT\r\nEND:VCALENDAR\r\n"},
        {"a fold inside a quoted zone name",
         "BEGIN:VEVENT\r\nUID:u\r\nDTSTART;TZID=\"Europe/\r\n Berlin\":20250304T090000\r\n" + end},
        {"an ignored line whose continuation looks like a block line",
         start + "X-NOTE:a\r\n BEGIN:VEVENT\r\nSUMMARY:kept\r\n" + end},
        {"a folded line that begins with a colon", start + ":x\r\n SUMMARY:y\r\n" + end},
        {"empty continuations", start + "SUMMARY:\r\n \r\n x\r\n" + end},
        {"LF line ends and tabs", "BEGIN:VEVENT\nUID:u\nDTSTART:20250304T090000\nSUMMARY:a\n\tb\nEND:VEVENT\n"},
        {"a bare CR inside a folded value", start + "SUMMARY:a\rb\r\n c\r\n" + end},
        {"a CR before CRLF", start + "SUMMARY:a\r\r\n b\r\n" + end},
        {"a first line that begins with a space", " BEGIN:VEVENT\r\nUID:u\r\nDTSTART:20250304T090000\r\n" + end},
        {"an alarm folded open and shut",
         start + "BEGIN:VAL\r\n ARM\r\nDESCRIPTION:alarm\r\nEND:\r\n VALARM\r\nDESCRIPTION:event\r\n" + end},
        {"a folded last line", start + "END:VEVENT\r\nEND:VCALE\r\n NDAR"},
        {"a last line folded with a tab", start + "END:VEVENT\r\nEND:VCALE\r\n\tNDAR"},
        {"a fold at the very end", start + end + " "},
        {"no line break at the end, with a CR", start + "END:VEVENT\r\nEND:VCALENDAR\r"},
        {"white space after the end", start + end + "\r\n \r\n\t\r\n  "},
    };
    // No expected values are written out: the same parser reads the folded text and its unfolded
    // form, and both must give equal events and counts. The ignored X-NOTE line shows why a
    // skipped line needs its continuation skipped too: read alone, " BEGIN:VEVENT" could pass for
    // a new block.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folded = parse(c.text);
        const auto plain = parse(unfoldedWhole(c.text));
        EXPECT_EQ(folded.events, plain.events);
        EXPECT_EQ(folded.check, plain.check);
    }
}

TEST_F(IcsParserTest, AFoldedLastLineStillEndsTheFeed) {
    struct Case {
        const char* name;
        std::string last;
        bool cutShort;
    };
    const Case cases[] = {
        {"whole", "END:VCALENDAR\r\n", false},
        {"folded with a space", "END:VCALE\r\n NDAR\r\n", false},
        {"folded with a tab", "END:VCALE\r\n\tNDAR\r\n", false},
        {"folded with a tab, LF only", "END:VCALE\n\tNDAR", false},
        {"cut inside the last line", "END:VCALE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The calendar is put together by hand because the last line is what varies. It is
        // recognised after unfolding, so "END:VCALE" continued by "NDAR" ends the feed, while
        // "END:VCALE" alone leaves it cut short.
        const auto check = parse(crlf(join({{"BEGIN:VCALENDAR"}, vevent({"UID:a", "DTSTART:20250304T090000"})})) +
                                 c.last)
                               .check;
        EXPECT_EQ(check.terminated, !c.cutShort);
        EXPECT_EQ(check.cutShort(), c.cutShort);
    }
}

TEST_F(IcsParserTest, ReadsWhatItKnowsAndLeavesTheRest) {
    const auto e = only(calendar(vevent({"UID: u-1 ", "dtstart:20250304T090000", "DtEnd:20250304T100000",
                                         "SUMMARY:Standup", "LOCATION:Room 4", "DESCRIPTION:Daily", "X-ANY:1",
                                         "no colon here", ":starts with a colon"})));
    // Property names match in any case, and the uid keeps its outer spaces. The location is
    // expected empty although the feed gives Room 4: LOCATION is among the lines left unread, like
    // the unknown property, the line without a colon and the one without a name.
    EXPECT_EQ(e, CalEvent(" u-1 ", "Standup", "", "Daily", at(2025, 3, 4, 9), at(2025, 3, 4, 10), false,
                          std::nullopt));
    EXPECT_FALSE(e.noReminder);
}

TEST_F(IcsParserTest, OpensBlocksOnlyOnTheExactLine) {
    struct Case {
        const char* name;
        std::string text;
        int blocks;
        std::size_t events;
    };
    // Event block lines are held to a stricter rule than property names: case and trailing spaces
    // count. A BEGIN that does not match opens nothing, giving 0 blocks. An END that does not
    // match leaves the block open, giving 1 block and no event.
    const Case cases[] = {
        {"exact", crlf(vevent({"UID:a", "DTSTART:20250304T090000"})), 1, 1},
        {"lower case", crlf({"begin:vevent", "UID:a", "DTSTART:20250304T090000", "end:vevent"}), 0, 0},
        {"trailing space", crlf({"BEGIN:VEVENT ", "UID:a", "DTSTART:20250304T090000", "END:VEVENT"}), 0, 0},
        {"END with a trailing space does not close",
         crlf({"BEGIN:VEVENT", "UID:a", "DTSTART:20250304T090000", "END:VEVENT "}), 1, 0},
        {"a bare carriage return is no line break", "BEGIN:VEVENT\rUID:a\nDTSTART:20250304T090000\nEND:VEVENT\n", 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.text);
        EXPECT_EQ(result.check.blocks, c.blocks);
        EXPECT_EQ(result.events.size(), c.events);
    }
}

TEST_F(IcsParserTest, CountsHowCompleteTheFeedWas) {
    struct Case {
        const char* name;
        std::string text;
        FeedCheck check;
    };
    const auto good = vevent({"UID:ok", "DTSTART:20250304T090000"});
    // Each check lists blocks opened, events read, blocks without a readable start and blocks
    // without a UID, then whether END:VCALENDAR closed the text, whether a block was left open,
    // and the uids of the unreadable ones. A second BEGIN drops the block before it: both are
    // counted, but "lost" yields neither an event nor an unreadable uid.
    const Case cases[] = {
        {"empty text", "", FeedCheck::empty()},
        {"complete", calendar(join({good, good})), {2, 2, 0, 0, true, false, {}}},
        {"no UID", calendar(join({good, vevent({"DTSTART:20250304T090000"})})), {2, 1, 0, 1, true, false, {}}},
        {"UID without DTSTART, trimmed", calendar(vevent({"UID: \tlost \t"})), {1, 0, 1, 0, true, false, {"lost"}}},
        {"a start that cannot be read", calendar(vevent({"UID:A1", "DTSTART:2025-03-04"})),
         {1, 0, 1, 0, true, false, {"A1"}}},
        {"two BEGINs before one END",
         calendar({"BEGIN:VEVENT", "UID:lost", "BEGIN:VEVENT", "UID:b", "DTSTART:20250304T090000", "END:VEVENT"}),
         {2, 1, 0, 0, true, true, {}}},
        {"ends inside a block", crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:a", "DTSTART:20250304T090000"}),
         {1, 0, 0, 0, false, true, {}}},
        {"stops between blocks", crlf(join({{"BEGIN:VCALENDAR"}, good})), {1, 1, 0, 0, false, false, {}}},
        {"blank lines after the end", calendar(good) + "\r\n \r\n\t\r\n", {1, 1, 0, 0, true, false, {}}},
        {"a stray END outside blocks", crlf({"END:VEVENT", "END:VCALENDAR"}), {0, 0, 0, 0, true, false, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text).check, c.check);
    }
}

TEST_F(IcsParserTest, LogsUnreadableStartsThreeTimesThenCountsTheRest) {
    std::vector<std::string> body;
    // A block without DTSTART counts towards the limit without a line of its own.
    const auto missing = vevent({"UID:missing"});
    body.insert(body.end(), missing.begin(), missing.end());
    for (int i = 1; i <= 6; ++i) {
        const auto block = vevent({"UID:bad" + std::to_string(i), "DTSTART:2025-03-0" + std::to_string(i)});
        body.insert(body.end(), block.begin(), block.end());
    }
    const auto result = parse(calendar(body));
    // Seven failures in all: the block without DTSTART, bad1 and bad2 use up the limit of three,
    // and bad3 to bad6 are the four of the closing line.
    EXPECT_EQ(result.check.unreadable, 7);
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "  ignoring an event whose start time could not be read (uid bad1, DTSTART '2025-03-01').",
                            "  ignoring an event whose start time could not be read (uid bad2, DTSTART '2025-03-02').",
                            "  ...and 4 more events whose start times could not be read.",
                        }));
}

TEST_F(IcsParserTest, UnreadableUidsAreTrimmedWhicheverWayTheStartFailed) {
    const auto result = parse(calendar(join({vevent({"UID:  no-start\t"}), vevent({"UID: bad-start ", "DTSTART:soon"})})));
    EXPECT_EQ(result.check.unreadableUids, (std::vector<std::string>{"no-start", "bad-start"}));
    // The log line shows the uid with its spaces, as read, while the check's list holds it
    // trimmed. The block without DTSTART appears in the list but has no log line.
    EXPECT_EQ(logged(), std::vector<std::string>{
                            "  ignoring an event whose start time could not be read (uid  bad-start , DTSTART 'soon')."});
}

TEST_F(IcsParserTest, FeedTextInALogLineCannotForgeAnotherLine) {
    // The uid unescapes to a real line break; the start carries an escape character.
    const auto result =
        parse(calendar(vevent({"UID:x\\n2026-01-01 09:00:00  Password accepted.", "DTSTART:\x1b[2Jsoon"})));
    EXPECT_EQ(result.check.unreadable, 1);
    ASSERT_EQ(logged().size(), 1u);
    // The uid holds a backslash and an n in the feed and turns into a real break only when
    // unescaped. Control characters must therefore be dealt with after unescaping, when the log
    // line is made.
    EXPECT_EQ(logged()[0].find('\n'), std::string::npos);
    EXPECT_EQ(logged()[0].find('\x1b'), std::string::npos);
    // The escape character appears as visible text, a backslash followed by x1B, so the bad value
    // can still be recognised in the log.
    EXPECT_NE(logged()[0].find("DTSTART '\\x1B[2Jsoon'"), std::string::npos) << logged()[0];
}

TEST_F(IcsParserTest, ReadsTheDateForms) {
    struct Case {
        const char* name;
        std::vector<std::string> properties;
        std::optional<WallTime> start;
        std::optional<WallTime> end;
        bool allDay;
    };
    // Paris is one hour ahead of UTC on 4 March and two on 1 April, so 14:00 UTC reads as 15:00
    // and then 16:00. A plain date takes no zone, so the TZID beside it shifts nothing.
    const Case cases[] = {
        {"a date, whatever the parameters", {"DTSTART;VALUE=DATE;TZID=Asia/Tokyo:20250304"}, at(2025, 3, 4),
         std::nullopt, true},
        {"a date with a date end", {"DTSTART;VALUE=DATE:20250304", "DTEND;VALUE=DATE:20250306"}, at(2025, 3, 4),
         at(2025, 3, 6), true},
        {"UTC in the machine's zone", {"DTSTART:20250304T140000Z"}, at(2025, 3, 4, 15), std::nullopt, false},
        {"UTC across the summer change", {"DTSTART:20250401T140000Z"}, at(2025, 4, 1, 16), std::nullopt, false},
        {"floating with spaces around", {"DTSTART: 20250304T090000 "}, at(2025, 3, 4, 9), std::nullopt, false},
        {"lower-case z is not UTC", {"DTSTART:20250304T140000z"}, std::nullopt, std::nullopt, false},
        {"an unreadable end", {"DTSTART:20250304T090000", "DTEND:tomorrow"}, at(2025, 3, 4, 9), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> properties{"UID:u"};
        properties.insert(properties.end(), c.properties.begin(), c.properties.end());
        const auto result = parse(calendar(vevent(properties)));
        // An unreadable start costs the whole event, whereas an unreadable end costs only the end,
        // as the last case shows.
        if (!c.start) {
            EXPECT_TRUE(result.events.empty());
            continue;
        }
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].start, c.start);
        EXPECT_EQ(result.events[0].end, c.end);
        EXPECT_EQ(result.events[0].allDay, c.allDay);
    }
}

// Hours and days are added differently. From 01:30 on 30 March two elapsed hours reach 04:30,
// because the clock jumps from 02:00 to 03:00. One day from 09:30 on 29 March stays at 09:30,
// though only 23 hours pass. The UTC start of 08:00 is 09:00 in Paris, and 90 minutes later it is
// 10:30. A DTEND line shuts the DURATION out even when it cannot be read.
TEST_F(IcsParserTest, ADurationGivesTheEndWhenThereIsNoDtend) {
    struct Case {
        const char* name;
        std::vector<std::string> properties;
        std::optional<WallTime> end;
        bool allDay;
    };
    // Paris, the machine's zone, moves its clocks on 30 March.
    const Case cases[] = {
        {"three hours", {"DTSTART:20250304T090000", "DURATION:PT3H"}, at(2025, 3, 4, 12), false},
        {"DTEND wins", {"DTSTART:20250304T090000", "DTEND:20250304T100000", "DURATION:PT3H"}, at(2025, 3, 4, 10),
         false},
        {"even an unreadable DTEND", {"DTSTART:20250304T090000", "DTEND:soon", "DURATION:PT3H"}, std::nullopt,
         false},
        {"negative counts as absent", {"DTSTART:20250304T090000", "DURATION:-PT1H"}, std::nullopt, false},
        {"unreadable counts as absent", {"DTSTART:20250304T090000", "DURATION:three hours"}, std::nullopt, false},
        {"a date and days", {"DTSTART;VALUE=DATE:20250304", "DURATION:P2D"}, at(2025, 3, 6), true},
        {"a UTC start", {"DTSTART:20250304T080000Z", "DURATION:PT90M"}, at(2025, 3, 4, 10, 30), false},
        {"hours are elapsed across the clock change",
         {"DTSTART;TZID=Europe/Paris:20250330T013000", "DURATION:PT2H"}, at(2025, 3, 30, 4, 30), false},
        {"days keep the wall time across it", {"DTSTART;TZID=Europe/Paris:20250329T093000", "DURATION:P1D"},
         at(2025, 3, 30, 9, 30), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> properties{"UID:u"};
        properties.insert(properties.end(), c.properties.begin(), c.properties.end());
        const auto e = only(calendar(vevent(properties)));
        EXPECT_EQ(e.end, c.end);
        EXPECT_EQ(e.allDay, c.allDay);
    }

    // With the midnight switch on, a timed event at midnight that has a length
    // is not taken for a day.
    test::MidnightAllDay on(true);
    const auto midnight = only(calendar(vevent({"UID:m", "DTSTART:20250304T000000", "DURATION:PT1H"})));
    EXPECT_FALSE(midnight.allDay);
    EXPECT_EQ(midnight.end, at(2025, 3, 4, 1));
}

TEST_F(IcsParserTest, EachInstanceOfASeriesWithADurationEndsThatLongAfterItsOwnStart) {
    const auto events =
        parse(calendar(vevent({"UID:s", "DTSTART;TZID=Europe/Paris:20250329T013000", "DURATION:PT2H",
                                "RRULE:FREQ=DAILY;COUNT=3"})))
            .events;
    ASSERT_EQ(events.size(), 3u);
    // The length is applied to each start anew and not copied as a wall-time gap: 01:30 plus two
    // hours is 03:30 on the 29th and the 31st, but 04:30 on the 30th.
    EXPECT_EQ(events[0].end, at(2025, 3, 29, 3, 30));
    EXPECT_EQ(events[1].end, at(2025, 3, 30, 4, 30));  // two hours, across the jump
    EXPECT_EQ(events[2].end, at(2025, 3, 31, 3, 30));

    const auto weekly = parse(calendar(vevent({"UID:w", "DTSTART;VALUE=DATE:20250310", "DURATION:P1W",
                                               "RRULE:FREQ=WEEKLY;COUNT=2"})))
                            .events;
    ASSERT_EQ(weekly.size(), 2u);
    EXPECT_EQ(weekly[1].start, at(2025, 3, 17));
    // The end of an all-day event is the first day after it: one week from 17 March gives the
    // 24th.
    EXPECT_EQ(weekly[1].end, at(2025, 3, 24));
}

TEST_F(IcsParserTest, ATzidKeepsTheWallTimeAndBecomesTheFeedZone) {
    const auto named = parse(calendar(vevent({"UID:u", "DTSTART;TZID=\"W. Europe Standard Time\":20250304T090000"})));
    ASSERT_EQ(named.events.size(), 1u);
    EXPECT_EQ(named.events[0].start, at(2025, 3, 4, 9));
    // The Windows zone name is translated, so the reported zone is the very object found under
    // Europe/Berlin.
    EXPECT_EQ(named.feedZone, &zoneNamed("Europe/Berlin"));

    // With Tokyo in force, the null feedZone below shows that the result names only a zone found
    // in the text, never the one already set. The unknown name leaves the written hour as it is.
    FeedClock::set(zoneNamed("Asia/Tokyo"));
    const auto invalid = parse(calendar(vevent({"UID:u", "DTSTART;TZID=Nowhere/Invalid:20250304T090000"})));
    ASSERT_EQ(invalid.events.size(), 1u);
    EXPECT_EQ(invalid.events[0].start, at(2025, 3, 4, 9));
    EXPECT_EQ(invalid.feedZone, nullptr);
}

// The parser reports the feed zone; moving the process-wide feed clock is
// left to the one caller that should, so no parse moves it behind another's back.
TEST_F(IcsParserTest, NeverMovesTheFeedClock) {
    const auto text = calendar(join({vevent({"UID:a", "DTSTART;TZID=Asia/Tokyo:20250304T090000"}),
                                     vevent({"UID:b", "DTSTART:20250304T090000", "RRULE:FREQ=DAILY;COUNT=2",
                                             "EXDATE;TZID=America/Chicago:20250305T090000"})}));
    (void)parse(text);
    EXPECT_FALSE(FeedClock::hasOverride());
    FeedClock::set(zoneNamed("Europe/Lisbon"));
    // Chicago appears only on an EXDATE line, yet it is the last valid TZID and so becomes the
    // feed zone. The check is repeated with Lisbon set, since leaving an empty clock empty does
    // not show that a set one is kept.
    EXPECT_EQ(parse(text).feedZone, &zoneNamed("America/Chicago"));
    EXPECT_EQ(FeedClock::overrideId(), "Europe/Lisbon");
    (void)IcsParser::readDate("TZID=Asia/Tokyo", "20250304T090000", zoneNamed("UTC"));
    EXPECT_EQ(FeedClock::overrideId(), "Europe/Lisbon");
}

TEST_F(IcsParserTest, UtcValuesUseTheFeedsLastValidZoneWhereverItStands) {
    // The UTC event comes before any TZID, and the last valid TZID is New York's.
    const auto text = calendar(join({vevent({"UID:utc", "DTSTART:20250304T140000Z", "DTEND:20250304T150000Z"}),
                                     vevent({"UID:tokyo", "DTSTART;TZID=Asia/Tokyo:20250305T090000"}),
                                     vevent({"UID:ny", "DTSTART;TZID=America/New_York:20250306T090000",
                                             "DTEND;TZID=Nowhere/Invalid:20250306T100000"})}));
    const auto first = parse(text);
    ASSERT_EQ(first.events.size(), 3u);
    // On 4 March New York is five hours behind UTC, so 14:00 becomes 09:00. The zone is settled
    // only once the whole text is read, so UTC values cannot be given their final hour as their
    // block is met. The invalid name on the last DTEND does not displace New York.
    EXPECT_EQ(first.events[0].start, at(2025, 3, 4, 9));
    EXPECT_EQ(first.events[0].end, at(2025, 3, 4, 10));
    EXPECT_EQ(first.feedZone, &zoneNamed("America/New_York"));

    // Whatever zone an earlier parse left behind, the same text reads the same.
    for (const char* before : {"Asia/Tokyo", "UTC", "Australia/Adelaide"}) {
        SCOPED_TRACE(before);
        FeedClock::set(zoneNamed(before));
        // Here the zone named in the text must win over the one in force; with a feed that names
        // none it is the other way round.
        EXPECT_EQ(parse(text).events, first.events);
    }
}

TEST_F(IcsParserTest, TheZoneOfAListOrAnOverrideCountsInReadingOrder) {
    // Per block: DTSTART, DTEND, each EXDATE, each RDATE, RECURRENCE-ID.
    const auto text = calendar(join({vevent({"UID:s", "DTSTART;TZID=Asia/Tokyo:20250310T090000", "RRULE:FREQ=DAILY;COUNT=2",
                                             "EXDATE;TZID=Europe/London:20250311T090000",
                                             "RDATE;TZID=America/Chicago:20250320T090000,nonsense"}),
                                     vevent({"UID:s", "RECURRENCE-ID;TZID=Europe/Lisbon:20250310T090000",
                                             "DTSTART:20250310T120000Z"})}));
    const auto result = parse(text);
    // RECURRENCE-ID is read last in its block, so Lisbon comes after Tokyo, London and Chicago,
    // and its block's own UTC start is converted with it.
    EXPECT_EQ(result.feedZone, &zoneNamed("Europe/Lisbon"));
    // Lisbon is on UTC in March, so the moved instance starts at 12:00.
    const auto moved = std::find_if(result.events.begin(), result.events.end(),
                                    [](const CalEvent& e) { return e.uid == "s#20250310T090000"; });
    // The moved instance is looked up by the time in its RECURRENCE-ID, which its uid keeps, not
    // by the new start of 12:00.
    ASSERT_NE(moved, result.events.end());
    EXPECT_EQ(moved->start, at(2025, 3, 10, 12));

    // A zone in a list line whose pieces are all unreadable names nothing.
    const auto unreadable = parse(
        calendar(vevent({"UID:x", "DTSTART;TZID=Asia/Tokyo:20250310T090000", "EXDATE;TZID=Europe/London:never"})));
    // London stands later in the text, but its only value is "never", so Tokyo remains the last
    // zone that counts.
    EXPECT_EQ(unreadable.feedZone, &zoneNamed("Asia/Tokyo"));
}

// A traveller's export: the feed zone is New York (its last TZID); times of
// other zones move into it, and a series written in Tokyo repeats in Tokyo.
// New York changed its clocks on 9 March; Tokyo never does.
TEST_F(IcsParserTest, TimesOfOtherZonesMoveIntoTheFeedZone) {
    // The last valid TZID must stay on the final event, as it makes New York the feed zone.
    // Mars/Olympus is not a zone that can be found, so it neither counts nor shifts its event.
    const auto text = calendar(join({
        vevent({"UID:berlin", "DTSTART;TZID=Europe/Berlin:20250320T150000",
                "DTEND;TZID=W. Europe Standard Time:20250320T160000"}),
        // UNTIL is Monday 31 March 08:00 in Tokyo; the EXDATE is 17 March 08:00 there.
        vevent({"UID:tokyo", "DTSTART;TZID=Asia/Tokyo:20250303T080000", "DTEND;TZID=Asia/Tokyo:20250303T090000",
                "RRULE:FREQ=WEEKLY;UNTIL=20250330T230000Z", "EXDATE:20250316T230000Z", "SUMMARY:Sync"}),
        vevent({"UID:tokyo", "RECURRENCE-ID;TZID=Asia/Tokyo:20250324T080000",
                "DTSTART;TZID=Asia/Tokyo:20250324T100000", "DTEND;TZID=Asia/Tokyo:20250324T110000",
                "SUMMARY:Moved"}),
        vevent({"UID:date", "DTSTART;VALUE=DATE;TZID=Asia/Tokyo:20250325"}),
        vevent({"UID:unknown", "DTSTART;TZID=Mars/Olympus:20250326T090000"}),
        vevent({"UID:home", "DTSTART;TZID=America/New_York:20250327T090000"}),
    }));
    const auto result = parse(text);
    EXPECT_EQ(result.feedZone, &zoneNamed("America/New_York"));
    struct Seen {
        std::string uid;
        std::optional<WallTime> start;
        std::optional<WallTime> end;
        bool allDay;
    };
    std::vector<Seen> seen;
    for (const auto& e : result.events) seen.push_back({e.uid, e.start, e.end, e.allDay});
    // Tokyo is 13 hours ahead of New York once New York has changed its clocks, so Monday 08:00
    // there is Sunday 19:00 here; before the change, 3 March 08:00 was 18:00 on the 2nd. The moved
    // instance starts at 10:00 in Tokyo and so at 21:00, yet its uid keeps the 19:00 it was
    // planned for. Berlin is five hours ahead on 20 March, turning 15:00 into 10:00.
    const std::vector<Seen> expected{
        {"berlin", at(2025, 3, 20, 10), at(2025, 3, 20, 11), false},
        // 2 March 18:00 lies before the window; the instance of 17 March is excluded.
        {"tokyo#20250309T190000", at(2025, 3, 9, 19), at(2025, 3, 9, 20), false},
        {"tokyo#20250323T190000", at(2025, 3, 23, 21), at(2025, 3, 23, 22), false},
        {"tokyo#20250330T190000", at(2025, 3, 30, 19), at(2025, 3, 30, 20), false},  // the last, at UNTIL
        {"date", at(2025, 3, 25), std::nullopt, true},
        {"unknown", at(2025, 3, 26, 9), std::nullopt, false},
        {"home", at(2025, 3, 27, 9), std::nullopt, false},
    };
    // Stops the test on a different count, since the loop indexes both lists with the same number.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].uid);
        EXPECT_EQ(seen[i].uid, expected[i].uid);
        EXPECT_EQ(seen[i].start, expected[i].start);
        EXPECT_EQ(seen[i].end, expected[i].end);
        EXPECT_EQ(seen[i].allDay, expected[i].allDay);
    }
}

TEST_F(IcsParserTest, AFeedWithoutTzidKeepsTheZoneInForce) {
    FeedClock::set(zoneNamed("Asia/Tokyo"));
    const auto result = parse(calendar(vevent({"UID:u", "DTSTART:20250304T000000Z"})));
    ASSERT_EQ(result.events.size(), 1u);
    // Midnight UTC is 09:00 in Tokyo. The machine's Paris would give 01:00, so a feed zone already
    // set goes before the machine's zone.
    EXPECT_EQ(result.events[0].start, at(2025, 3, 4, 9));
    EXPECT_EQ(result.feedZone, nullptr);
}

TEST_F(IcsParserTest, UnescapesTextValues) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::string unescaped;
    };
    // Escapes are read once from left to right. In the last case the first two backslashes give
    // one, the pair of backslash and q is unknown and stays whole, and the final two give one
    // again. Replacing one kind of escape after another across the text could pair the wrong
    // backslashes.
    const Case cases[] = {
        {"missing", std::nullopt, ""},
        {"empty", "", ""},
        {"no backslash", "plain, text; here", "plain, text; here"},
        {"every escape", "a\\,b\\;c\\\\d\\ne\\x", "a,b;c\\d\ne\\x"},
        {"upper-case N", "one\\Ntwo", "one\ntwo"},
        {"a backslash at the end stays", "end\\", "end\\"},
        {"an unknown escape reads its character normally", "\\\\\\q\\\\", "\\\\q\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IcsParser::unescape(c.text), c.unescaped);
    }
    EXPECT_EQ(only(calendar(vevent({"UID:u", "DTSTART:20250304T090000", "SUMMARY:a\\, b"}))).summary, "a, b");
}

TEST_F(IcsParserTest, ReadsDateListsPieceByPiece) {
    // A bad piece costs only itself: the empty one, "junk" and the one with nothing before its
    // slash drop out while their neighbours stay. A period gives its start alone, blanks around a
    // piece are ignored, and a plain date becomes midnight. The results keep the written order.
    const std::vector<IcsParser::Property> lines{
        {"", "20250310T090000,,20250317T090000"},
        {"VALUE=PERIOD", "20250320T090000/PT1H"},
        {"", " 20250321T090000Z ,\t20250322 , junk, /20250323T090000"},
        {"TZID=Asia/Tokyo", "20250324T090000"},
    };
    EXPECT_EQ(IcsParser::readDateList(lines, zoneNamed("UTC")),
              (std::vector<WallTime>{at(2025, 3, 10, 9), at(2025, 3, 17, 9), at(2025, 3, 20, 9), at(2025, 3, 21, 9),
                                     at(2025, 3, 22), at(2025, 3, 24, 0)}));  // 09:00 in Tokyo
}

TEST_F(IcsParserTest, ReadsTheZoneNameOfATzidParameter) {
    struct Case {
        std::string parameters;
        std::optional<std::string> name;
    };
    // The parameter name must match exactly, case included, unlike property names, and the first
    // TZID wins. Without quotes the name ends at a colon or semicolon; inside quotes both belong
    // to it, as "(UTC+01:00) Amsterdam; Berlin" needs.
    const Case cases[] = {
        {"TZID=Europe/Paris", "Europe/Paris"},
        {"VALUE=DATE-TIME;;TZID=\"Europe/Paris\"", "Europe/Paris"},
        {"tzid=Europe/Paris", std::nullopt},
        {"X-TZID=Europe/Paris", std::nullopt},
        {"", std::nullopt},
        {"TZID=Europe/Paris:junk", "Europe/Paris"},
        {"TZID=\"(UTC+01:00) Amsterdam; Berlin\";X=1", "(UTC+01:00) Amsterdam; Berlin"},
        {"TZID=A;TZID=B", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        EXPECT_EQ(IcsParser::tzid(c.parameters), c.name);
    }
}

TEST_F(IcsParserTest, SplitsPropertyLinesAtTheFirstColonOutsideQuotes) {
    struct Case {
        const char* name;
        std::string line;
        std::string description;
    };
    // In the first case the colon inside "cid:part1" is outside quotes, so the line splits there
    // and "part1" is the value. With a quote that never closes there is no colon outside quotes,
    // and splitting at the first one gives "b" instead of losing the line.
    const Case cases[] = {
        {"unquoted parameter with a colon", "DESCRIPTION;ALTREP=cid:part1", "part1"},
        {"quoted parameter with a colon", "DESCRIPTION;ALTREP=\"cid:part1\":Body: with colons", "Body: with colons"},
        {"quotes in the value only", "DESCRIPTION:say \"a:b\"", "say \"a:b\""},
        {"a quote that never closes falls back to the first colon", "DESCRIPTION;X=\"a:b", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(only(calendar(vevent({"UID:u", "DTSTART:20250304T090000", c.line}))).description, c.description);
    }
}

TEST_F(IcsParserTest, ReadsOutlooksQuotedZoneNamesAsWallTimes) {
    const auto result = parse(calendar(vevent({"UID:u",
                                         "DTSTART;TZID=\"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, "
                                         "Vienna\":20250304T090000",
                                         "DTEND;TZID=\"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, "
                                         "Vienna\":20250304T100000"})));
    ASSERT_EQ(result.events.size(), 1u);
    // The quoted name contains a colon and commas, so the value is found only if the split
    // respects the quotes. The name matches no zone, and the offset written in it is not used: the
    // hours stay as written and no feed zone is reported.
    EXPECT_EQ(result.events[0].start, at(2025, 3, 4, 9));
    EXPECT_EQ(result.events[0].end, at(2025, 3, 4, 10));
    EXPECT_EQ(result.feedZone, nullptr);
}

TEST_F(IcsParserTest, NestedComponentsKeepTheirPropertiesToThemselves) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string uid;
        std::string description;
    };
    // An inner END closes one level only: after END:X-INNER the text "outer" still belongs to
    // X-OUTER, so a single inside-or-outside flag would not do. Only at the event's own level may
    // a property be taken. A VALARM left open is closed by the event's END, and an END with
    // nothing open changes nothing.
    const Case cases[] = {
        {"an alarm after the description",
         {"UID:event", "DTSTART:20250304T090000", "DESCRIPTION:Agenda", "BEGIN:VALARM", "ACTION:DISPLAY",
          "DESCRIPTION:Reminder", "UID:alarm-uid", "TRIGGER:-PT15M", "END:VALARM"},
         "event",
         "Agenda"},
        {"properties after the alarm still count",
         {"UID:event", "BEGIN:VALARM", "DESCRIPTION:Reminder", "END:VALARM", "DTSTART:20250304T090000",
          "DESCRIPTION:Agenda"},
         "event",
         "Agenda"},
        {"components inside components",
         {"UID:event", "DTSTART:20250304T090000", "BEGIN:X-OUTER", "BEGIN:X-INNER", "DESCRIPTION:inner",
          "END:X-INNER", "DESCRIPTION:outer", "END:X-OUTER", "DESCRIPTION:Agenda"},
         "event",
         "Agenda"},
        {"an alarm that is never closed ends with the event",
         {"UID:event", "DTSTART:20250304T090000", "DESCRIPTION:Agenda", "BEGIN:VALARM", "DESCRIPTION:Reminder"},
         "event",
         "Agenda"},
        {"a stray END inside the event is ignored",
         {"UID:event", "END:VALARM", "DTSTART:20250304T090000", "DESCRIPTION:Agenda"},
         "event",
         "Agenda"},
        {"names match whatever their case",
         {"UID:event", "DTSTART:20250304T090000", "begin:valarm", "DESCRIPTION:Reminder", "End:VAlarm",
          "DESCRIPTION:Agenda"},
         "event",
         "Agenda"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse(calendar(vevent(c.lines)));
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].uid, c.uid);
        EXPECT_EQ(result.events[0].description, c.description);
        // Nested components are not counted as blocks, and an alarm left open does not mark the
        // feed as having an unfinished block.
        EXPECT_EQ(result.check, FeedCheck(1, 1, 0, 0, true, false, {}));
    }
}

TEST_F(IcsParserTest, AnAlarmsUidDoesNotTearAnOverrideFromItsSeries) {
    const auto text = calendar(join({vevent({"UID:s", "DTSTART:20250310T090000", "RRULE:FREQ=DAILY;COUNT=3"}),
                                     vevent({"UID:s", "RECURRENCE-ID:20250311T090000", "DTSTART:20250311T140000",
                                             "SUMMARY:Moved", "BEGIN:VALARM", "UID:alarm", "END:VALARM"})}));
    const auto events = parse(text).events;
    // Had the alarm's UID replaced the event's, the override would no longer belong to "s": the
    // series would keep its 09:00 instance of 11 March beside the moved event.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].uid, "s#20250311T090000");
    EXPECT_EQ(events[1].summary, "Moved");
    EXPECT_EQ(events[1].start, at(2025, 3, 11, 14));
}

TEST_F(IcsParserTest, ExpandsOnlyWhenSomethingRepeatsOrOverrides) {
    // The EXDATE names the event's own start. It must neither set off the expansion nor remove the
    // event, here or in the mixed feed below, because the event does not repeat.
    const auto single = vevent({"UID:one", "DTSTART:20250320T090000", "EXDATE:20250320T090000"});
    const auto plain = parse(calendar(join({single, vevent({"UID:two", "DTSTART:20250101T090000"})})));
    ASSERT_EQ(plain.events.size(), 2u);
    EXPECT_EQ(plain.events[0].uid, "one");
    EXPECT_EQ(plain.events[1].uid, "two");  // outside the window, yet kept: nothing was expanded

    // Once one block repeats, the whole feed passes through the expansion. The single event keeps
    // its plain uid, while each instance has its start added after a "#".
    const auto mixed =
        parse(calendar(join({single, vevent({"UID:rep", "DTSTART:20250320T090000", "RRULE:FREQ=WEEKLY;COUNT=2"})})));
    ASSERT_EQ(mixed.events.size(), 3u);
    EXPECT_EQ(mixed.events[0].uid, "one");
    EXPECT_EQ(mixed.events[1].uid, "rep#20250320T090000");
    EXPECT_EQ(mixed.events[2].uid, "rep#20250327T090000");

    // An RRULE of blanks counts as no rule, so the uid gets no "#" ending.
    const auto emptyRule = parse(calendar(vevent({"UID:e", "DTSTART:20250320T090000", "RRULE: "})));
    ASSERT_EQ(emptyRule.events.size(), 1u);
    EXPECT_EQ(emptyRule.events[0].uid, "e");

    const auto rdateOnly = parse(calendar(vevent({"UID:r", "DTSTART:20250320T090000", "RDATE:20250401T090000"})));
    // An RDATE alone is enough to make a series: its first instance is DTSTART itself and the
    // second is the added date.
    ASSERT_EQ(rdateOnly.events.size(), 2u);
    EXPECT_EQ(rdateOnly.events[1].uid, "r#20250401T090000");
}

TEST_F(IcsParserTest, AnExdateRemovesTheInstanceOfItsMinute) {
    const auto events = parse(calendar(vevent({"UID:d", "DTSTART:20250320T090000", "RRULE:FREQ=DAILY;COUNT=3",
                                               "EXDATE:20250321T090030"})))
                            .events;
    // The excluded time is 30 seconds later than the instance of the 21st and still removes it.
    // COUNT includes the removed instance, so none on the 23rd makes up for it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].start, at(2025, 3, 20, 9));
    EXPECT_EQ(events[1].start, at(2025, 3, 22, 9));
}

TEST_F(IcsParserTest, AnUnreadableRecurrenceIdLeavesAnOrdinaryEvent) {
    const auto result = parse(calendar(vevent({"UID:x", "DTSTART:20250320T090000", "RECURRENCE-ID:someday"})));
    ASSERT_EQ(result.events.size(), 1u);
    // An override would carry a "#" and its original time in the uid. Without a readable time the
    // line is ignored and the event is kept.
    EXPECT_EQ(result.events[0].uid, "x");
}

TEST_F(IcsParserTest, HandsTheBlocksToTheExpansionAsRead) {
    const auto blocks = IcsParser::readBlocks(calendar(
        join({vevent({"UID:a", "DTSTART:20250304T140000Z", "RRULE: FREQ=DAILY\t", "EXDATE:20250305T140000Z",
                      "EXDATE:20250306T150000", "RDATE;VALUE=DATE:20250310"}),
              vevent({"UID:a", "DTSTART;TZID=Europe/Paris:20250307T090000", "RECURRENCE-ID:20250306T140000Z"})})));
    ASSERT_EQ(blocks.events.size(), 2u);
    const auto& master = blocks.events[0];
    EXPECT_EQ(master.rrule, "FREQ=DAILY");
    EXPECT_EQ(master.startZone, &zoneNamed("UTC"));
    // The start is held twice: as written in its own zone, 14:00 UTC, and moved into the feed
    // zone, 15:00 in Paris. A series needs the written form to repeat by the clock of the zone it
    // was written in.
    EXPECT_EQ(master.writtenStart, at(2025, 3, 4, 14));
    EXPECT_EQ(master.event.start, at(2025, 3, 4, 15));
    // Excluded dates are already in the feed zone: 14:00 UTC becomes 15:00, while the second,
    // which names no zone, keeps its 15:00.
    EXPECT_EQ(master.exDates, (std::vector<WallTime>{at(2025, 3, 5, 15), at(2025, 3, 6, 15)}));
    EXPECT_EQ(master.rDates, std::vector<WallTime>{at(2025, 3, 10)});
    EXPECT_FALSE(master.recurrenceId);
    const auto& override = blocks.events[1];
    EXPECT_FALSE(override.rrule);
    EXPECT_EQ(override.writtenStart, at(2025, 3, 7, 9));  // Paris, the feed zone
    // The RECURRENCE-ID is moved into the feed zone as well, from 14:00 UTC to 15:00, so it can be
    // compared with the instances of a series there.
    EXPECT_EQ(override.recurrenceId, at(2025, 3, 6, 15));
    EXPECT_EQ(blocks.zone, &zoneNamed("Europe/Paris"));
}

TEST_F(IcsParserTest, TheMidnightSwitchDecidesTimedStartsAtMidnight) {
    test::MidnightAllDay on(true);
    // These four events show what the parser must hand to the model: whether DTSTART had
    // parameters, and whether a DTEND was written at all. The bare midnight becomes a day ending
    // at the next midnight, but the TZID on the second keeps it timed.
    const auto bare = only(calendar(vevent({"UID:u", "DTSTART:20250304T000000"})));
    EXPECT_TRUE(bare.allDay);
    EXPECT_EQ(bare.end, at(2025, 3, 5));
    const auto zoned = only(calendar(vevent({"UID:u", "DTSTART;TZID=Europe/Paris:20250304T000000"})));
    EXPECT_FALSE(zoned.allDay);
    EXPECT_FALSE(zoned.end);
    const auto span = only(calendar(vevent({"UID:u", "DTSTART:20250304T000000", "DTEND:20250304T230000"})));
    EXPECT_TRUE(span.allDay);
    EXPECT_EQ(span.end, at(2025, 3, 4, 23));
    const auto badEnd = only(calendar(vevent({"UID:u", "DTSTART:20250304T000000", "DTEND:later"})));
    // The DTEND "later" has no value but still counts as written. If it were passed on as absent,
    // the event would turn into a whole day.
    EXPECT_FALSE(badEnd.allDay);
    EXPECT_FALSE(badEnd.end);
}

TEST_F(IcsParserTest, AppliesTheModelsListTransformOnlyWhenAsked) {
    // A model that keeps only the first event.
    struct Trimming final : test::GeneralModelExcept {
        std::string signature() const override { return "trim"; }
        std::vector<CalEvent> prepare(std::vector<CalEvent> events) const override {
            // The minimum keeps resize from growing an empty list by one event.
            events.resize(std::min<std::size_t>(events.size(), 1));
            return events;
        }
    };
    // The model must be in force before the parse, which receives only a flag and no model of its
    // own.
    FeedModel::setCurrent(std::make_shared<const Trimming>());
    const auto text = calendar(join({vevent({"UID:a", "DTSTART:20250304T090000"}),
                                     vevent({"UID:b", "DTSTART:20250305T090000"})}));
    const auto raw = parse(text, false);
    EXPECT_EQ(raw.events.size(), 2u);
    // The count is taken before the transform, so it is 2 in both parses although the second
    // returns one event.
    EXPECT_EQ(raw.countBeforeModel, 2u);
    const auto shaped = parse(text, true);
    EXPECT_EQ(shaped.events.size(), 1u);
    EXPECT_EQ(shaped.countBeforeModel, 2u);
}

TEST_F(IcsParserTest, TheSameTextAlwaysGivesTheSameResult) {
    // The rule has neither COUNT nor UNTIL, so the list ends only where the expansion itself
    // stops. The block with an unreadable start brings an entry into the check, so that the
    // comparison covers more than a clean feed.
    const auto text = calendar(
        join({vevent({"UID:w", "DTSTART;TZID=Europe/Berlin:20250303T090000", "DTEND;TZID=Europe/Berlin:20250303T100000",
                      "RRULE:FREQ=WEEKLY;BYDAY=MO,WE", "EXDATE;TZID=Europe/Berlin:20250305T090000"}),
              vevent({"UID:w", "RECURRENCE-ID;TZID=Europe/Berlin:20250310T090000",
                      "DTSTART;TZID=Europe/Berlin:20250310T110000", "SUMMARY:Late"}),
              vevent({"UID:z", "DTSTART:20250320T120000Z", "SUMMARY:Zulu"}),
              vevent({"UID:bad", "DTSTART:x"})}));
    // The transform is switched on here, so the repeated parses also cover the model's part of the
    // work.
    const auto first = parse(text, true);
    for (int i = 0; i < 3; ++i) {
        const auto again = parse(text, true);
        EXPECT_EQ(again.events, first.events);
        EXPECT_EQ(again.check, first.check);
        EXPECT_EQ(again.countBeforeModel, first.countBeforeModel);
    }
    // The UTC event is read in Berlin time although it follows the last TZID.
    const auto zulu = std::find_if(first.events.begin(), first.events.end(),
                                   [](const CalEvent& e) { return e.uid == "z"; });
    ASSERT_NE(zulu, first.events.end());
    EXPECT_EQ(zulu->start, at(2025, 3, 20, 13));
}

}  // namespace
}  // namespace zorvimate
