/*
 * Checks the verdict on how completely a calendar feed was read and the words used for it. A
 * FeedCheck holds record counts, two flags on how the feed ended and the uids of unreadable
 * records; the verdict, the list of problems and the status suffix all follow from these. Its
 * covers method tells whether an event's uid belongs to one of those unreadable records. A short
 * test of FeedGuard closes the file.
 */
#include <gtest/gtest.h>

#include "core/feed/FeedCheck.hpp"
#include "core/sync/FeedGuard.hpp"

namespace zorvimate {
namespace {

TEST(FeedCheckTest, JudgesAndWordsHowCompleteAFeedWas) {
    struct Case {
        const char* name;
        FeedCheck check;
        bool cutShort;
        std::string problems;
        std::string suffix;
    };
    // The values are records begun, read, unreadable and without UID, then whether END:VCALENDAR
    // was seen, whether a record was left open, and the unreadable uids. Accounted for is the sum
    // of the middle three: 4 + 2 + 1 = 7 of 9 in the last case.
    const Case cases[] = {
        {"no records, terminated", {0, 0, 0, 0, true, false, {}}, false, "", ""},
        {"no records, not terminated", {0, 0, 0, 0, false, false, {}}, false, "", ""},
        {"complete", {5, 5, 0, 0, true, false, {}}, false, "", ""},
        {"cut off inside a record",
         {40, 38, 0, 0, false, true, {}},
         true,
         "no END:VCALENDAR; a record left open; 40 records, 38 accounted for",
         " (CUT SHORT: no END:VCALENDAR; a record left open; 40 records, 38 accounted for)"},
        {"unreadable records in a complete feed",
         {10, 8, 2, 0, true, false, {"a", "b"}},
         false,
         "2 record(s) unreadable",
         " (2 record(s) unreadable)"},
        {"a record without UID", {10, 9, 0, 1, true, false, {}}, false, "1 record(s) with no UID",
         " (1 record(s) with no UID)"},
        {"built by hand: no blocks yet problems", {0, 0, 1, 2, false, false, {}}, false,
         "2 record(s) with no UID; 1 record(s) unreadable", " (2 record(s) with no UID; 1 record(s) unreadable)"},
        {"a second BEGIN inside a record", {2, 1, 0, 0, true, true, {}}, true,
         "a record left open; 2 records, 1 accounted for", " (CUT SHORT: a record left open; 2 records, 1 accounted for)"},
        {"every problem at once",
         {9, 4, 2, 1, false, true, {}},
         true,
         "no END:VCALENDAR; a record left open; 1 record(s) with no UID; 9 records, 7 accounted for; 2 record(s) unreadable",
         " (CUT SHORT: no END:VCALENDAR; a record left open; 1 record(s) with no UID; 9 records, 7 accounted for; 2 "
         "record(s) unreadable)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unreadable records or missing uids alone do not make a feed cut short, and neither does
        // a missing end when there are no records.
        EXPECT_EQ(c.check.cutShort(), c.cutShort);
        EXPECT_EQ(c.check.problems(), c.problems);
        // The suffix brings its own leading space, so it can be put straight behind a status text;
        // without problems it is empty.
        EXPECT_EQ(c.check.statusSuffix(), c.suffix);
    }
}

TEST(FeedCheckTest, CoversTheUnreadableRecordsAndWhatWasDerivedFromThem) {
    // A uid is covered if it equals a listed one or continues it with "#". So "u-1#20250304"
    // belongs to "u-1", but "u-12" does not, and letter case counts.
    const FeedCheck check(2, 0, 2, 0, true, false, {"u-1", "trip"});
    struct Case {
        const char* uid;
        bool covered;
    };
    const Case cases[] = {
        {"u-1", true}, {"u-1#20250304", true}, {"u-1#", true}, {"trip#leg#2", true},
        {"u-12", false}, {"U-1", false}, {"", false}, {"u-", false}, {"x#u-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(check.covers(c.uid), c.covered);
    }
    // An empty uid covers nothing, even when the list contains one.
    EXPECT_FALSE(FeedCheck(1, 0, 1, 0, true, false, {""}).covers(""));
}

TEST(FeedCheckTest, TheEmptyCheckHasNothingInIt) {
    const auto empty = FeedCheck::empty();
    EXPECT_EQ(empty, FeedCheck(0, 0, 0, 0, false, false, {}));
    // The list of uids takes part in equality, not just the counts and flags.
    EXPECT_NE(empty, FeedCheck(0, 0, 0, 0, false, false, {"x"}));
}

TEST(FeedGuardTest, EmptyMeansNoRecords) {
    EXPECT_TRUE(FeedGuard::isEmpty(0));
    // A negative count is treated as empty too, not only zero.
    EXPECT_TRUE(FeedGuard::isEmpty(-1));
    EXPECT_FALSE(FeedGuard::isEmpty(1));
    EXPECT_EQ(FeedGuard::tripsOnlyNote(3),
              "The feed has 3 record(s) but the reading options (Trips only) leave none to write - the calendar is "
              "updated to match.");
}

}  // namespace
}  // namespace zorvimate
