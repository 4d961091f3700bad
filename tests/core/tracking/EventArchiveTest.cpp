/*
 * Checks the calendar file that keeps past events: which events a merge takes in, the exact text
 * it writes, and when it refuses to touch what is on disk. Tests usually pass a feed through the
 * fixture's merge, then look at the returned counts, the records read back, the log and the bytes
 * or write time of the file. The fixture's file, now and stamp feed those calls, so a test that
 * changes one of them steers the merges after it. Text built with calendarText or by hand goes
 * straight to disk where a test needs a file that a merge would not produce.
 */
#include "core/tracking/EventArchive.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

#include "core/base/Errors.hpp"
#include "core/base/FeedClock.hpp"
#include "support/AsNobody.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The expected text in WritesTheFileFormExactly spells this value out again, so the two have to
// change together.
constexpr std::string_view prodId = "-//Zorvimate//History//EN";

// The time parts default to zero, so a call with only a date means midnight at the start of that
// day.
WallTime at(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0,
            std::int64_t s = 0) {
    return WallTime{y, mo, d, h, mi, s};
}

// The two empty strings are the location and then the description, an order the "escapes" record
// below makes visible. The bool after the end marks an all-day event.
CalEvent timed(std::string uid, WallTime start, std::optional<WallTime> end, std::string summary = "Flight") {
    return CalEvent(std::move(uid), std::move(summary), "", "", start, end, false, std::nullopt);
}

// The flag alone does not decide how the dates are written: an all-day event that starts at 08:00
// still comes out with times in WritesTheFileFormExactly.
CalEvent allDay(std::string uid, WallTime start, std::optional<WallTime> end, std::string summary = "Day off") {
    return CalEvent(std::move(uid), std::move(summary), "", "", start, end, true, std::nullopt);
}

std::vector<std::string> uidsOf(const std::vector<CalEvent>& records) {
    std::vector<std::string> uids;
    for (const auto& record : records) uids.push_back(record.uid);
    return uids;
}

// The lines of one event block, unfolded, without BEGIN/END.
std::vector<std::string> physicalLines(const std::string& text) {
    // Cuts at CRLF only and joins nothing, so a folded line gives two entries, the second with its
    // leading blank. The folding test depends on that. Text after the last CRLF is not returned.
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", from)) {
        lines.push_back(text.substr(from, end - from));
        // Steps over both characters of the CRLF; otherwise the next search would find the same
        // break again.
        from = end + 2;
    }
    return lines;
}

// GoogleTest builds a new fixture for each test, so an archive, a log or a changed clock value
// never carries over from one test to the next.
class EventArchiveTest : public ::testing::Test {
protected:
    // FeedClock is reached through static calls and not through the fixture, so it has to be reset
    // here; a new fixture object alone would not do it.
    void SetUp() override { FeedClock::clear(); }

    // The members are read at the time of the call. The result lists the number of records held,
    // the number added, and whether the merge ran; a refused merge has false in the last place.
    EventArchive::MergeResult merge(const std::vector<CalEvent>& events) {
        return EventArchive::merge(file, events, now, prodId, stamp);
    }
    std::vector<CalEvent> read() const { return EventArchive::read(file, now); }

    test::TempDir dir;
    test::LogCapture log;
    fs::path file = dir / "archive.ics";
    WallTime now = at(2024, 6, 10, 12, 0, 0);
    // Two hours before now on purpose: in the exact text, 100000Z can only come from stamp and
    // 120000 only from now, so a mix-up of the two shows.
    Instant stamp = at(2024, 6, 10, 10, 0, 0).utcDate();
};

// With now at 12:00 on 10 June the limit is 12:00 on 9 June, and it is inclusive: an end at 12:00
// is archived, one at 12:01 is not. An event without an end is judged by its start, and one with
// neither date is never old enough.
TEST_F(EventArchiveTest, AnEventBecomesHistoryADayAfterItEnds) {
    struct Case {
        const char* name;
        CalEvent event;
        bool archived;
    };
    const Case cases[] = {
        {"ended 23h59m ago", timed("a", at(2024, 6, 9, 10), at(2024, 6, 9, 12, 1)), false},
        {"ended exactly 24h ago", timed("b", at(2024, 6, 9, 10), at(2024, 6, 9, 12)), true},
        {"no end, started 24h ago", timed("c", at(2024, 6, 9, 12), std::nullopt), true},
        {"no end, started 23h ago", timed("d", at(2024, 6, 9, 13), std::nullopt), false},
        {"neither start nor end", CalEvent("e", "x", "", "", std::nullopt, std::nullopt, false, std::nullopt), false},
        {"still to come", timed("f", at(2024, 7, 1, 10), at(2024, 7, 1, 12)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the record archived by case "b" would still be held in case "c" and the
        // expected count of 1 would be wrong.
        fs::remove(file);
        const auto result = merge({c.event});
        // A merge with nothing to archive still counts as run, with zero held and zero added, and
        // the next check shows that it leaves no empty file behind.
        EXPECT_EQ(result, (EventArchive::MergeResult{c.archived ? 1 : 0, c.archived ? 1 : 0, true}));
        EXPECT_EQ(fs::exists(file), c.archived);
    }
}

// Pins the text byte for byte, because later merges parse it again. Lines end in CRLF, empty
// fields get no line, and the creation stamp is in UTC with a Z while starts and ends are wall
// times without one.
TEST_F(EventArchiveTest, WritesTheFileFormExactly) {
    // The records cover the filled-in dates. A missing end becomes start plus one hour, 09:30 to
    // 10:30. An all-day event ending on its own day gets the next day, 2 June to 3 June, since
    // DTEND is exclusive in iCalendar. A missing start becomes now, even when the known end lies
    // before it, as in "undated".
    const std::vector<CalEvent> records = {
        timed("no-end", at(2024, 6, 1, 9, 30), std::nullopt, "Briefing"),
        allDay("same-day", at(2024, 6, 2), at(2024, 6, 2), ""),
        allDay("timed-all-day", at(2024, 6, 3, 8), at(2024, 6, 4)),
        CalEvent("escapes", "a;b", "Gate, 4", "back\\slash\r\nnext", at(2024, 6, 4, 10), at(2024, 6, 4, 11), false,
                 std::nullopt),
        CalEvent("undated", "Sim", "", "", std::nullopt, at(2024, 6, 5, 10), false, std::nullopt),
    };
    // Called directly and not through merge, so no age limit or sorting applies: the records
    // appear in the order given.
    const std::string text = EventArchive::calendarText(records, prodId, stamp, now);
    const std::string expected =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zorvimate//History//EN\r\nCALSCALE:GREGORIAN\r\n"
        "METHOD:PUBLISH\r\n"
        "BEGIN:VEVENT\r\nUID:no-end\r\nDTSTAMP:20240610T100000Z\r\nDTSTART:20240601T093000\r\n"
        "DTEND:20240601T103000\r\nSUMMARY:Briefing\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:same-day\r\nDTSTAMP:20240610T100000Z\r\nDTSTART;VALUE=DATE:20240602\r\n"
        "DTEND;VALUE=DATE:20240603\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:timed-all-day\r\nDTSTAMP:20240610T100000Z\r\nDTSTART:20240603T080000\r\n"
        "DTEND:20240604T000000\r\nSUMMARY:Day off\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:escapes\r\nDTSTAMP:20240610T100000Z\r\nDTSTART:20240604T100000\r\n"
        "DTEND:20240604T110000\r\nSUMMARY:a\\;b\r\nDESCRIPTION:back\\\\slash\\nnext\r\nLOCATION:Gate\\, 4\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:undated\r\nDTSTAMP:20240610T100000Z\r\nDTSTART:20240610T120000\r\n"
        "DTEND:20240605T100000\r\nSUMMARY:Sim\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    EXPECT_EQ(text, expected);
}

// The limit counts characters as a reader sees them, not bytes or code points. The emoji is 18
// bytes in five code points, yet it must break at the same place as a plain "x".
TEST_F(EventArchiveTest, FoldsLongLinesByCharactersNeverInsideOne) {
    struct Case {
        const char* name;
        std::string character;  // one user-perceived character
    };
    const Case cases[] = {
        {"ASCII", "x"},
        {"two-byte letter", "\xC3\xA9"},
        {"letter and combining accent", "e\xCC\x81"},
        {"family emoji", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string summary;
        for (int i = 0; i < 92; ++i) summary += c.character;  // "SUMMARY:" + 92 = 100 characters
        const auto lines =
            physicalLines(EventArchive::calendarText({timed("u", at(2024, 6, 1, 9), std::nullopt, summary)}, prodId,
                                                     stamp, now));
        const auto first = std::find_if(lines.begin(), lines.end(),
                                        [](const std::string& line) { return line.starts_with("SUMMARY:"); });
        // Both checks are ASSERTs because the lines below dereference these positions; going on
        // without them would read past the end of the vector.
        ASSERT_NE(first, lines.end());
        ASSERT_NE(first + 1, lines.end());
        std::string rest;
        // "SUMMARY:" takes 8 of the 73 characters on the first line, which leaves 65 for the text.
        for (int i = 0; i < 65; ++i) rest += c.character;
        EXPECT_EQ(*first, "SUMMARY:" + rest);  // 73 characters
        std::string tail;
        // The other 92 - 65 = 27 characters follow on one continuation line after a single blank.
        // Finding END:VEVENT right behind it shows that there is no third piece.
        for (int i = 0; i < 27; ++i) tail += c.character;
        EXPECT_EQ(*(first + 1), " " + tail);
        EXPECT_EQ(*(first + 2), "END:VEVENT");
    }
}

// The part of the uid before the number says which event it is. Same content under a new number
// changes nothing, other content under the same uid changes nothing, and only a new number
// together with other content replaces the record.
TEST_F(EventArchiveTest, AReissuedEventIsKeptOnceAndCorrectedOnlyWhenItDiffers) {
    ASSERT_EQ(merge({timed("x::17", at(2024, 6, 1, 9), at(2024, 6, 1, 10))}), (EventArchive::MergeResult{1, 1, true}));
    // The write time is the evidence that no write took place; comparing contents would miss a
    // rewrite with identical bytes.
    const auto written = fs::last_write_time(file);

    // The same day under a new number and the same content: the first record stays, nothing is written.
    EXPECT_EQ(merge({timed("x::18", at(2024, 6, 1, 9), at(2024, 6, 1, 10))}), (EventArchive::MergeResult{1, 0, true}));
    EXPECT_EQ(fs::last_write_time(file), written);
    EXPECT_EQ(uidsOf(read()), std::vector<std::string>{"x::17"});

    // A changed summary under the same uid never rewrites history.
    EXPECT_EQ(merge({timed("x::17", at(2024, 6, 1, 9), at(2024, 6, 1, 10), "Changed")}),
              (EventArchive::MergeResult{1, 0, true}));
    EXPECT_EQ(read().at(0).summary, "Flight");

    // Another number with other content corrects the record.
    log.clear();
    // The end moves from 10:00 to 11:00. The correction replaces x::17 in place, so one record is
    // held and added stays 0; only the log tells this apart from a merge that did nothing.
    EXPECT_EQ(merge({timed("x::18", at(2024, 6, 1, 9), at(2024, 6, 1, 11))}), (EventArchive::MergeResult{1, 0, true}));
    EXPECT_EQ(uidsOf(read()), std::vector<std::string>{"x::18"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Archive: 1 past event(s) corrected from the current feed."});
}

// Changes one field at a time, so a field left out of the content comparison fails under its own
// case name. Two of the new values contain a comma, which is escaped in the file and must come
// back unescaped.
TEST_F(EventArchiveTest, AReissueThatChangesOneWrittenFieldCorrectsTheRecordOnce) {
    const CalEvent original("x::17", "Flight", "", "Crew: Ada", at(2024, 6, 1, 9), at(2024, 6, 1, 10), false,
                            std::nullopt);
    struct Case {
        const char* name;
        // Applied to a copy of the original, so one case's change does not reach the next.
        std::function<void(CalEvent&)> change;
    };
    const Case cases[] = {
        {"only the description", [](CalEvent& e) { e.description = "Crew: Ada, Grace"; }},
        {"only the summary", [](CalEvent& e) { e.summary = "Flight, delayed"; }},
        {"only the start", [](CalEvent& e) { e.start = at(2024, 6, 1, 8); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        ASSERT_EQ(merge({original}), (EventArchive::MergeResult{1, 1, true}));
        CalEvent reissued = original;
        // The new number is what permits a correction; under x::17 the changed field would be
        // ignored, as the test above shows.
        reissued.uid = "x::18";
        c.change(reissued);

        log.clear();
        EXPECT_EQ(merge({reissued}), (EventArchive::MergeResult{1, 0, true}));
        const auto records = read();
        // Must hold before records[0] is used; an empty result would otherwise be read out of
        // bounds.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].uid, "x::18");
        EXPECT_TRUE(EventArchive::sameContent(records[0], reissued));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Archive: 1 past event(s) corrected from the current feed."});

        // What was written reads back as the feed sent it: the same content
        // under yet another number changes nothing.
        log.clear();
        const auto written = fs::last_write_time(file);
        // If writing and reading altered the content in any way, the stored x::18 would differ
        // from this event and be corrected again on each reissue.
        reissued.uid = "x::19";
        EXPECT_EQ(merge({reissued}), (EventArchive::MergeResult{1, 0, true}));
        EXPECT_EQ(fs::last_write_time(file), written);
        EXPECT_TRUE(log.lines().empty());
    }
}

// The file is written directly so that it holds two records with the key "a". Merging an empty
// feed is enough to clean it up. The survivor, a::2, is the later one both by start and by place
// in the file.
TEST_F(EventArchiveTest, DuplicateRecordsInTheFileAreMergedIntoTheLaterOne) {
    test::writeFile(file, EventArchive::calendarText({timed("a::1", at(2024, 6, 1, 9), at(2024, 6, 1, 10), "first"),
                                                      timed("a::2", at(2024, 6, 2, 9), at(2024, 6, 2, 10), "second")},
                                                     prodId, stamp, now));
    EXPECT_EQ(merge({}), (EventArchive::MergeResult{1, 0, true}));
    EXPECT_EQ(uidsOf(read()), std::vector<std::string>{"a::2"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Archive: 1 duplicate record(s) merged - the feed had reissued the same day under a new id."});
}

// The three bytes are the UTF-8 byte order mark. They stand before BEGIN:VCALENDAR, so if they
// were taken as text the first line would no longer open a calendar and the merge would refuse the
// file.
TEST_F(EventArchiveTest, AFileThatStartsWithAByteOrderMarkIsReadAndMerged) {
    test::writeFile(file, "\xEF\xBB\xBF" + EventArchive::calendarText({timed("kept", at(2024, 6, 1, 9),
                                                                                 at(2024, 6, 1, 10))},
                                                                           prodId, stamp, now));
    EXPECT_EQ(uidsOf(read()), std::vector<std::string>{"kept"});
    EXPECT_EQ(merge({timed("new", at(2024, 6, 2, 9), at(2024, 6, 2, 10))}), (EventArchive::MergeResult{2, 1, true}));
    EXPECT_EQ(uidsOf(read()), (std::vector<std::string>{"kept", "new"}));
    EXPECT_TRUE(log.containing("SKIPPED").empty());
}

// calendarText keeps the order it is given, so the file really holds "late" first and the sorting
// is done by read. A missing file reads as an empty list and is no error.
TEST_F(EventArchiveTest, ReadSortsDatedRecordsByStartThenTheOthersByUid) {
    const std::vector<CalEvent> records = {
        timed("late", at(2024, 6, 3, 9), at(2024, 6, 3, 10)),
        timed("early", at(2024, 6, 1, 9), at(2024, 6, 1, 10)),
    };
    test::writeFile(file, EventArchive::calendarText(records, prodId, stamp, now));
    EXPECT_EQ(uidsOf(read()), (std::vector<std::string>{"early", "late"}));
    EXPECT_TRUE(EventArchive::read(dir / "missing.ics", now).empty());
}

// Line breaks and control characters, including the two-byte U+0085, are dropped from a uid and
// not escaped. What is left runs together into one UID value, so the file has one record and not
// two.
TEST_F(EventArchiveTest, AFeedUidCannotAddLinesOrRecordsToTheArchive) {
    const std::string hostile = "evil\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:injected\x01\x7f\xC2\x85";
    // The feed sends the raw uid again in the second merge, so it has to be cleaned before it is
    // compared with the stored one; otherwise the event would look new.
    ASSERT_EQ(merge({timed(hostile, at(2024, 6, 1, 9), at(2024, 6, 1, 10))}).added, 1);
    const auto records = read();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].uid, "evilEND:VEVENTBEGIN:VEVENTUID:injected");
    // The stored uid is what the next merge compares against: nothing is added twice.
    EXPECT_EQ(merge({timed(hostile, at(2024, 6, 1, 9), at(2024, 6, 1, 10))}), (EventArchive::MergeResult{1, 0, true}));
}

// The first merge writes BEGIN:VEVENT three times: once as a real line, once after SUMMARY: and
// once inside the escaped description. Only the first may count as a record. Counting all three
// against one parsed record would make the second merge refuse the file.
TEST_F(EventArchiveTest, ASummaryThatSaysBeginVeventDoesNotFreezeTheArchive) {
    CalEvent tricky = timed("t", at(2024, 6, 1, 9), at(2024, 6, 1, 10), "BEGIN:VEVENT");
    tricky.description = "line\nBEGIN:VEVENT\nmore";
    ASSERT_EQ(merge({tricky}), (EventArchive::MergeResult{1, 1, true}));
    EXPECT_EQ(merge({tricky, timed("u", at(2024, 6, 2, 9), at(2024, 6, 2, 10))}),
              (EventArchive::MergeResult{2, 1, true}));
    EXPECT_EQ(read().at(0).description, "line\nBEGIN:VEVENT\nmore");
}

TEST_F(EventArchiveTest, NeverRewritesAFileItCannotFullyRead) {
    // A complete calendar with one readable record, used as the base for the damaged one below.
    const std::string unreadableRecord =
        EventArchive::calendarText({timed("good", at(2024, 6, 1, 9), at(2024, 6, 1, 10))}, prodId, stamp, now);
    // "END:VCALENDAR" and its CRLF are 13 + 2 = 15 characters. Cutting them off makes room for a
    // second record inside the calendar, which is then closed again.
    const std::string withBadRecord =
        unreadableRecord.substr(0, unreadableRecord.size() - 15) + "BEGIN:VEVENT\r\nUID:nostart\r\nEND:VEVENT\r\n" +
        "END:VCALENDAR\r\n";
    struct Case {
        const char* name;
        std::string content;
        EventArchive::MergeResult result;
        std::string logged;
    };
    const Case cases[] = {
        {"a record without a start", withBadRecord, {2, 0, false}, "holds 2 record(s) but only 1 could be read"},
        {"bytes that are not UTF-8", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:\xff\xfe\r\n", {0, 0, false},
         "is not UTF-8 text"},
    };
    // Old enough to be archived, so a merge that went ahead would have to write. That is what
    // gives the unchanged bytes below their meaning.
    const CalEvent past = timed("new", at(2024, 6, 5, 9), at(2024, 6, 5, 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, c.content);
        log.clear();
        // A refused merge reports what it could count: 2 for the blocks found although one has no
        // start, and 0 where the bytes are not text.
        EXPECT_EQ(merge({past}), c.result);
        EXPECT_EQ(test::readFile(file), c.content);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_THAT(log.lines()[0], HasSubstr("Archive merge SKIPPED"));
        EXPECT_THAT(log.lines()[0], HasSubstr(c.logged));
    }

    // Something that is not a file at all is left alone too.
    fs::remove(file);
    // create_directory cannot replace a file, hence the remove before it. The merge answers with
    // ran = false and does not throw.
    fs::create_directory(file);
    EXPECT_EQ(merge({past}), (EventArchive::MergeResult{0, 0, false}));
    EXPECT_TRUE(fs::is_directory(file));
}

// A rewrite keeps only what the archive itself writes. A file holding anything
// else (another component, a repeating record, text that is not a calendar)
// is never rewritten: the history in it is the one file no one can get back.
TEST_F(EventArchiveTest, OnlyAFileWhollyInTheArchivesShapeIsRewritten) {
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zorvimate//History//EN\r\n";
    const std::string good = "BEGIN:VEVENT\r\nUID:good\r\nDTSTART:20240601T090000\r\nDTEND:20240601T100000\r\n"
                             "SUMMARY:Kept\r\nEND:VEVENT\r\n";
    const std::string tail = "END:VCALENDAR\r\n";
    // begin and end replace the lines around the record, and extra goes in just before the closing
    // line, so a case can spoil one detail of an otherwise valid record.
    const auto record = [](const std::string& begin, const std::string& uid, const std::string& extra = "",
                           const std::string& end = "END:VEVENT") {
        return begin + "\r\nUID:" + uid + "\r\nDTSTART:20240602T090000\r\nDTEND:20240602T100000\r\n" + extra +
               end + "\r\n";
    };
    struct Case {
        const char* name;
        std::string content;
        std::string logged;
    };
    // Component names are matched without regard to case and quoted in lower case in the log; a
    // lower-case rdate counts as repetition too. The first two cases are found as blocks but
    // passed over by the parser, which gives the 2 against 1.
    const Case cases[] = {
        {"a record that begins in lower case", head + good + record("begin:vevent", "low") + tail,
         "holds 2 record(s) but only 1 could be read"},
        {"a record whose BEGIN line ends in a blank", head + good + record("BEGIN:VEVENT ", "blank") + tail,
         "holds 2 record(s) but only 1 could be read"},
        {"a to-do", head + good + "BEGIN:VTODO\r\nUID:todo\r\nSUMMARY:Call\r\nEND:VTODO\r\n" + tail,
         "holds a \"vtodo\" component"},
        {"an alarm inside a record",
         head + record("BEGIN:VEVENT", "alarm", "BEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n") + tail,
         "holds a \"valarm\" component"},
        {"an unknown component", head + good + "BEGIN:X-NOTES\r\nEND:X-NOTES\r\n" + tail,
         "holds a \"x-notes\" component"},
        {"a repeating record", head + record("BEGIN:VEVENT", "daily", "RRULE:FREQ=DAILY;COUNT=400\r\n") + tail,
         "holds a repeating record"},
        {"a repeating record by dates", head + record("BEGIN:VEVENT", "dates", "rdate:20200101T090000\r\n") + tail,
         "holds a repeating record"},
        {"a file that is not a calendar", "Notes I keep next to the archive.\r\n", "holds text that is not a calendar"},
        {"text after the calendar", head + good + tail + "more\r\n", "holds text after its calendar"},
        {"a calendar cut short", head + good, "ends inside a record or its calendar"},
    };
    const CalEvent past = timed("new", at(2024, 6, 5, 9), at(2024, 6, 5, 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, c.content);
        log.clear();
        // Only ran is compared, since the number of records held differs between the cases.
        EXPECT_FALSE(merge({past}).ran);
        EXPECT_EQ(test::readFile(file), c.content);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_THAT(log.lines()[0], HasSubstr("Archive merge SKIPPED"));
        EXPECT_THAT(log.lines()[0], HasSubstr("needs a human look"));
        EXPECT_THAT(log.lines()[0], HasSubstr(c.logged));
    }

    // The archive's own shape, with names in any case and blanks around
    // them, and an empty file, are rewritten. (A record whose BEGIN line the
    // parser passes over is refused above: it would be lost.)
    const Case rewritten[] = {
        {"the archive's own file", head + good + tail, ""},
        {"the calendar's own lines in any case, with blanks", "begin:vcalendar \r\n" + good + "End:VCalendar \t\r\n", ""},
        {"an empty file", "", ""},
        {"blank lines only", "\r\n\r\n", ""},
    };
    for (const auto& c : rewritten) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, c.content);
        log.clear();
        const auto result = merge({past});
        EXPECT_TRUE(result.ran);
        EXPECT_EQ(result.added, 1);
        // The event is new to these files, so a merge that ran must have changed them, the empty
        // one included.
        EXPECT_NE(test::readFile(file), c.content);
    }
}

// Makes the write fail through permissions, with the merge running as a user who may read the
// archive but not create files in its folder. The error has to reach the caller, and the old file
// must stay as it was.
TEST_F(EventArchiveTest, AFailedWriteLeavesTheOldArchiveByteForByte) {
    const fs::path folder = dir / "data";
    fs::create_directory(folder);
    file = folder / "archive.ics";
    ASSERT_EQ(merge({timed("old", at(2024, 6, 1, 9), at(2024, 6, 1, 10))}).added, 1);
    const std::string before = test::readFile(file);
    // Readable by anyone, but nobody may create the new file beside it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    // Execute permission for others lets that user pass through to the file and gives no right to
    // create anything. The temp folder above needs the same, or even reading the archive would
    // fail.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(file, fs::perms::owner_read | fs::perms::others_read);

    // The callback reports through its return value: 1 if the merge went through, 2 for a
    // FileError with another code, and 0 only for EACCES.
    const int status = test::exitCodeAsNobody([this] {
        try {
            (void)merge({timed("new", at(2024, 6, 5, 9), at(2024, 6, 5, 10))});
            return 1;
        } catch (const FileError& error) {
            return error.code() == EACCES ? 0 : 2;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::readFile(file), before);
}

// Several feeds over simulated weeks: every event that ever ended is in the
// archive exactly once, whatever the feed did with it later.
TEST_F(EventArchiveTest, OverWeeksEveryEndedEventIsHeldExactlyOnce) {
    // Simulates 56 daily merges at 18:00. An event runs from 09:00 to 11:00, so it is first old
    // enough on the following day, which is also the last day the feed still shows it.
    std::map<std::string, WallTime> everSent;  // key -> start
    WallTime day = at(2024, 1, 1, 6);
    for (int week = 0; week < 8; ++week) {
        for (int weekday = 0; weekday < 7; ++weekday) {
            // The feed shows yesterday, today and the next five days; every
            // third week it reissues each event under a new number.
            std::vector<CalEvent> feed;
            for (int offset = -1; offset <= 5; ++offset) {
                const WallTime start = day.startOfDay().addingDays(offset).addingHours(9);
                const std::string base = "trip-" + start.dateText();
                // The number is 0 for weeks 0 to 2, 1 for weeks 3 to 5, and 2 for the last two, so
                // events in view at a change of number arrive under two uids.
                const std::string uid = base + "::" + std::to_string(week / 3);
                feed.push_back(timed(uid, start, start.addingHours(2)));
                everSent[base] = start;
            }
            now = day.addingHours(12);
            stamp = now.utcDate();
            const auto result = merge(feed);
            EXPECT_TRUE(result.ran);
            day = day.addingDays(1);
        }
    }
    std::map<std::string, int> held;
    // Counting by key and not by uid makes a day stored under two numbers show up as 2.
    for (const auto& record : read()) ++held[EventArchive::key(record.uid)];
    for (const auto& [base, start] : everSent) {
        // Repeats the archive's own rule, end plus 24 hours and inclusive, against the time of the
        // last merge.
        const bool ended = start.addingHours(2).addingSeconds(86400) <= now;
        SCOPED_TRACE(base);
        // The contains check keeps held[base] from inserting a zero entry for an event not yet
        // archived, which would inflate held.size() below.
        EXPECT_EQ(held.contains(base) ? held[base] : 0, ended ? 1 : 0);
    }
    // The loop looks only at keys that were sent; comparing the sizes also catches an archive
    // record under a key that never was.
    EXPECT_EQ(held.size(), static_cast<std::size_t>(std::count_if(everSent.begin(), everSent.end(), [&](const auto& e) {
                  return e.second.addingHours(2).addingSeconds(86400) <= now;
              })));
}

// Removes "::" with the digits behind it wherever it stands, not just at the end: "a::1::22b"
// loses "::1" and "::22" and becomes "ab". Two colons without digits, or one colon with them,
// stay.
TEST(EventArchiveKeyTest, DropsEveryNumberedSuffix) {
    struct Case {
        const char* uid;
        const char* key;
    };
    const Case cases[] = {
        {"x::17", "x"},
        {"a::1::22b", "ab"},
        {"plain", "plain"},
        {"colons::", "colons::"},
        {"one:2", "one:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(EventArchive::key(c.uid), c.key);
    }
}

}  // namespace
}  // namespace zorvimate
