/*
 * Compares a current feed with the remembered state of an earlier one and checks the report: the
 * counts, the worded lines, their order and their categories. Tests build the old side with
 * remembered and run the comparison through detect, which fixes the cut-off and the date so that
 * only the events and the threshold vary. Counts and lines are checked separately because they may
 * differ: some changes are counted but not worded. The last tests cover the report's own filter
 * and the text form of its categories.
 */
#include <gtest/gtest.h>

#include "../feed/FeedTestSupport.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/PlainChanges.hpp"

namespace zorvimate {
namespace {

using test::at;

// Group lines name a year only when it is not the year of `now`; the cases
// stand in a fixed year, so they read the same in any year they run.
const std::int64_t year = 2025;
const WallTime today = at(year, 3, 15);

// Builds what an earlier sync would have left behind: the hash of the whole feed and one stored
// record per event. Both come from the same list, so passing that list to detect again gives equal
// hashes.
SyncState remembered(const std::vector<CalEvent>& events) {
    SyncState state;
    state.feedHash = ChangeDetector::feedHash(events);
    for (const auto& e : events) state.events.emplace_back(e);
    return state;
}

// The 7 is the number of days back from today that changes are still worded, and threshold is the
// number of changes from which lines are grouped.
ChangeReport detect(const std::vector<CalEvent>& events, const SyncState& old, int threshold = 10) {
    return PlainChanges::detect(events, old, threshold, 7, today);
}

std::vector<CalEvent> numbered(const std::string& prefix, int count, std::int64_t day = 20) {
    std::vector<CalEvent> list;
    for (int i = 0; i < count; ++i) {
        // Starts are an hour apart from 09:00, so up to 15 events stay on the given day; the
        // grouped lines below name one date and depend on that.
        list.push_back(test::event(prefix + std::to_string(i), prefix + std::to_string(i), at(year, 3, day, 9 + i)));
    }
    return list;
}

// Without an old state there is nothing to compare, so the counts stay at 0 even though three
// events are there. Only changed and the hashes carry information.
TEST(PlainChangesTest, WithoutARememberedStateEverythingIsNewButNothingIsWorded) {
    const auto report = PlainChanges::detect(numbered("a", 3), std::nullopt, 10, 7, today);
    EXPECT_TRUE(report.changed);
    EXPECT_EQ(report.oldHash, "(none)");
    EXPECT_EQ(report.newHash, ChangeDetector::feedHash(numbered("a", 3)));
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(report.kept + report.added + report.removed, 0);
}

TEST(PlainChangesTest, AnUnchangedFeedIsReportedWithoutComparingEvents) {
    const auto events = numbered("a", 4);
    auto old = remembered(events);
    old.events.clear();  // not looked at when the fingerprints agree
    const auto report = detect(events, old);
    EXPECT_FALSE(report.changed);
    EXPECT_EQ(report.oldHash, report.newHash);
    // The old list is empty by now, so the 4 can only come from the current feed.
    EXPECT_EQ(report.kept, 4);
    EXPECT_EQ(report.added + report.removed, 0);
    EXPECT_TRUE(report.messages.empty());
}

// Only "Edit" is altered, and it still counts as kept, which gives 2 with "Keep". Lines come by
// kind first, although "New" starts later than both of the others.
TEST(PlainChangesTest, WordsEachChangeBelowTheThresholdAddedThenChangedThenRemoved) {
    auto before = std::vector<CalEvent>{test::event("keep", "Keep", at(year, 3, 20, 9)),
                                        test::event("edit", "Edit", at(year, 3, 21, 9)),
                                        test::event("gone", "Gone", at(year, 3, 22, 9))};
    auto after = std::vector<CalEvent>{test::event("new", "New", at(year, 3, 23, 9)), before[0], before[1]};
    after[2].summary = "Edited";
    const auto report = detect(after, remembered(before));
    EXPECT_TRUE(report.changed);
    EXPECT_EQ(report.messages, (std::vector<std::string>{"Added: New (Mar23 09:00)", "Changed: Edited (Mar21 09:00)",
                                                          "Removed: Gone (Mar22 09:00)"}));
    EXPECT_EQ(report.categories, std::vector<ChangeCategory>(3, ChangeCategory::event));
    EXPECT_EQ(report.kept, 2);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.removed, 1);
}

TEST(PlainChangesTest, TheSyncsDigestGivesTheSameReportAsHashingHere) {
    // The changed event is not first, so a hash handed to the wrong event
    // would word another change or none.
    auto before = std::vector<CalEvent>{test::event("keep", "Keep", at(year, 3, 20, 9)),
                                        test::event("edit", "Edit", at(year, 3, 21, 9)),
                                        test::event("same", "Same", at(year, 3, 22, 9))};
    auto after = std::vector<CalEvent>{test::event("new", "New", at(year, 3, 23, 9)), before[2], before[1], before[0]};
    after[2].summary = "Edited";
    const auto digest = ChangeDetector::digest(after);
    const auto report = PlainChanges::detect(after, remembered(before), 10, 7, today, &digest);
    // The digest only saves hashing the events a second time; the report has to equal the one made
    // without it.
    EXPECT_EQ(report, detect(after, remembered(before)));
    EXPECT_EQ(report.messages, (std::vector<std::string>{"Added: New (Mar23 09:00)", "Changed: Edited (Mar21 09:00)"}));
}

// The threshold applies to the sum: one added and nine removed make ten and are grouped, although
// neither kind reaches ten alone. Nine changes still get a line of their own.
TEST(PlainChangesTest, GroupsTheLinesFromTheThresholdOn) {
    struct Case {
        const char* name;
        int added;
        int removed;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"nine changes", 9, 0, {}},
        {"ten changes", 10, 0, {"10 events added (Mar20)"}},
        {"one added, nine removed", 1, 9, {"1 event added (Mar20)", "9 events removed (Mar20)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gone = numbered("gone", c.removed);
        const auto report = detect(numbered("new", c.added), remembered(gone));
        // An empty list of expected lines stands for ungrouped wording, where there is one line
        // per change.
        if (c.lines.empty()) {
            EXPECT_EQ(report.messages.size(), static_cast<std::size_t>(c.added + c.removed));
            EXPECT_TRUE(report.messages.front().starts_with("Added: "));
        } else {
            EXPECT_EQ(report.messages, c.lines);
        }
        EXPECT_EQ(report.messages.size(), report.categories.size());
    }
}

// "C" has no start, so it counts among the three added but does not affect the span. Only the
// January end lies outside the current year and gets its year; three removals on one day give a
// single date and not a span.
TEST(PlainChangesTest, GroupSpansNameTheYearOnlyOutsideTheCurrentOne) {
    std::vector<CalEvent> after{test::event("a", "A", at(year, 12, 30, 9)),
                                test::event("b", "B", at(year + 1, 1, 2, 9)), test::event("c", "C")};
    std::vector<CalEvent> before;
    for (int i = 0; i < 3; ++i) before.push_back(test::event("r" + std::to_string(i), "R", at(year, 4, 2, 8)));
    const auto report = detect(after, remembered(before), 2);
    EXPECT_EQ(report.messages,
              (std::vector<std::string>{"3 events added (Dec30 - Jan02 " + std::to_string(year + 1) + ")",
                                        "3 events removed (Apr02)"}));
}

TEST(PlainChangesTest, AnEventWithoutAStartIsWordedWithEmptyBrackets) {
    const auto report = detect({test::event("x", "Floating")}, remembered({}));
    EXPECT_EQ(report.messages, std::vector<std::string>{"Added: Floating ()"});

    const auto grouped = detect({test::event("x", "Floating"), test::event("y", "Other")}, remembered({}), 2);
    EXPECT_EQ(grouped.messages, std::vector<std::string>{"2 events added ()"});
}

// The limit itself is included: 00:00 on the 8th is worded, 23:59 on the 7th is not. Counts ignore
// the limit, so added and removed are 2 each, and the unworded "OldEdit" is the one kept.
TEST(PlainChangesTest, ChangesBeforeTheCutOffAreCountedButNotWorded) {
    // Cut-off: 00:00 seven days before today, the 8th of March.
    const std::vector<CalEvent> before{test::event("oldgone", "OldGone", at(year, 3, 7, 23, 59)),
                                       test::event("oldedit", "OldEdit", at(year, 3, 1, 9)),
                                       test::event("gone", "Gone", at(year, 3, 8, 0, 0))};
    auto edited = before[1];
    edited.summary = "OldEdited";
    const std::vector<CalEvent> after{test::event("oldnew", "OldNew", at(year, 3, 7, 23, 59)), edited,
                                      test::event("new", "New", at(year, 3, 8, 0, 30))};
    const auto report = detect(after, remembered(before));
    EXPECT_EQ(report.messages, (std::vector<std::string>{"Added: New (Mar08 00:30)", "Removed: Gone (Mar08 00:00)"}));
    EXPECT_EQ(report.added, 2);
    EXPECT_EQ(report.removed, 2);
    EXPECT_EQ(report.kept, 1);
}

TEST(PlainChangesTest, RemovedRecordsWithoutADateAreAlwaysWordedAndComeFirst) {
    SyncState old;
    // Must not match the current feed's hash, since equal hashes would end the comparison before
    // the records are looked at.
    old.feedHash = "different";
    // Builds stored records by hand to get sort keys that no real event would give. startLabel
    // supplies the text in the brackets.
    const auto record = [](std::string uid, std::string key) {
        StoredEvent e;
        e.uid = uid;
        e.code = uid;
        e.sortKey = std::move(key);
        e.startLabel = "L";
        return e;
    };
    // A full key is year, month, day, hour and minute in 12 digits. The empty key and the 10-digit
    // one give no such date and are worded anyway. "old" lies before the cut-off, so six are
    // removed and five worded. The expected order is the plain text order of the keys.
    old.events = {record("dated", std::to_string(year) + "03200900"), record("month13", std::to_string(year) + "13011000"),
                  record("hour24", std::to_string(year) + "03202400"), record("empty", ""),
                  record("short", "2025032009"), record("old", std::to_string(year) + "01010900")};
    const auto report = detect({}, old);
    EXPECT_EQ(report.messages,
              (std::vector<std::string>{"Removed: empty (L)", "Removed: short (L)", "Removed: dated (L)",
                                        "Removed: hour24 (L)", "Removed: month13 (L)"}));
    EXPECT_EQ(report.removed, 6);
}

// "s#2" has a new uid, but its series is already known through "s#1", so it is counted and gets no
// line. "t#1" belongs to a series not seen before and is worded, hence added is 2 with one
// message.
TEST(PlainChangesTest, TheNextInstanceOfAKnownSeriesIsNotNews) {
    auto known = test::event("s#1", "Weekly", at(year, 3, 20, 9));
    known.seriesUid = "s";
    auto next = test::event("s#2", "Weekly", at(year, 3, 27, 9));
    next.seriesUid = "s";
    auto otherSeries = test::event("t#1", "Other", at(year, 3, 27, 9));
    otherSeries.seriesUid = "t";
    const auto report = detect({known, next, otherSeries}, remembered({known}));
    EXPECT_TRUE(report.changed);
    EXPECT_EQ(report.messages, std::vector<std::string>{"Added: Other (Mar27 09:00)"});
    EXPECT_EQ(report.added, 2);
    EXPECT_EQ(report.kept, 1);
}

// 1 January lies before the cut-off. A caller must therefore not take an empty message list to
// mean that nothing changed.
TEST(PlainChangesTest, OnlyFilteredDifferencesGiveAChangeWithoutLines) {
    const auto report = detect({test::event("past", "Past", at(year, 1, 1, 9))}, remembered({}));
    EXPECT_TRUE(report.changed);
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(report.added, 1);
}

// "Late" comes first in both feeds, so the expected order can only come from sorting by start.
TEST(PlainChangesTest, ChangedLinesFollowTheStartNotTheFeedOrder) {
    const std::vector<CalEvent> before{test::event("late", "Late", at(year, 3, 30, 9)),
                                       test::event("early", "Early", at(year, 3, 20, 9))};
    auto after = before;
    after[0].description = "moved room";
    after[1].description = "moved room";
    const auto report = detect(after, remembered(before));
    EXPECT_EQ(report.messages,
              (std::vector<std::string>{"Changed: Early (Mar20 09:00)", "Changed: Late (Mar30 09:00)"}));
}

// The two descriptions differ only after the question mark. changed is false, so that part of a
// link does not enter the feed's hash; links whose query differs on each download would otherwise
// report a change each time.
TEST(PlainChangesTest, ALinkQueryAloneIsNoChange) {
    const std::vector<CalEvent> before{
        test::event("a", "A", at(year, 3, 20, 9), std::nullopt, "https://x.example/j?pwd=1")};
    auto after = before;
    after[0].description = "https://x.example/j?pwd=2";
    const auto report = detect(after, remembered(before));
    EXPECT_FALSE(report.changed);
}

// The three switches stand for trip, code and hotel. The event category has none and always
// passes, which is why "e" remains when only trips are on.
TEST(ChangeReportTest, LinesFilterByCategory) {
    ChangeReport report;
    report.messages = {"t", "c", "h", "e"};
    report.categories = {ChangeCategory::trip, ChangeCategory::code, ChangeCategory::hotel, ChangeCategory::event};
    EXPECT_EQ(report.lines(true, true, true), report.messages);
    EXPECT_EQ(report.lines(false, true, true), (std::vector<std::string>{"c", "h"}));
    EXPECT_EQ(report.lines(true, false, false), (std::vector<std::string>{"t", "e"}));
    // Now four messages face three categories and can no longer be paired. The filter is dropped
    // and the messages come back whole, even with the switches off.
    report.categories.pop_back();
    EXPECT_EQ(report.lines(false, false, false), report.messages);
}

// Checks the way from category to text and back for the four values. Matching is exact, so a
// capital letter or an empty text gives no category.
TEST(ChangeReportTest, CategoriesReadTheirRawTextsOnly) {
    for (const auto category : {ChangeCategory::trip, ChangeCategory::code, ChangeCategory::hotel,
                                ChangeCategory::event}) {
        EXPECT_EQ(changeCategoryFrom(rawValue(category)), category);
    }
    EXPECT_FALSE(changeCategoryFrom("Trip"));
    EXPECT_FALSE(changeCategoryFrom(""));
}

}  // namespace
}  // namespace zorvimate
