/*
 * Expands raw feed events into the dated events that fall in a window around a given day. Small
 * builders make masters, all-day masters and overrides; the tests pass them to expand and mostly
 * compare uids, because an instance's uid joins the series uid with the start it was generated
 * for. Rule starts are joined by RDATEs, thinned by EXDATEs and then replaced or cancelled by
 * overrides, while events without a usable rule or RDATE pass through as they are. The fixture
 * sets the feed zone and captures log lines, both held outside the test object, so they are reset
 * after each test.
 */
#include "core/feed/Recurrence.hpp"

#include <gtest/gtest.h>

#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"

namespace zorvimate {
namespace {

// The hour defaults to 9, so a bare date means 09:00 and appears as T090000 in the expected uids.
// Midnight has to be asked for with an explicit 0.
WallTime at(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h = 9, std::int64_t mi = 0,
            std::int64_t s = 0) {
    return {y, m, d, h, mi, s};
}

const WallTime kToday = at(2025, 3, 15, 14, 30);  // window: 8 March 2025 to 15 March 2026

RawEvent event(std::string uid, std::optional<WallTime> start, std::optional<WallTime> end = std::nullopt,
               std::optional<std::string> rrule = std::nullopt) {
    RawEvent raw;
    raw.event.uid = std::move(uid);
    raw.event.summary = "Stand-up";
    raw.event.description = "Room 4";
    raw.event.start = start;
    raw.event.end = end;
    raw.rrule = std::move(rrule);
    return raw;
}

RawEvent allDay(std::string uid, WallTime date, std::optional<std::string> rrule) {
    // The end is the midnight after the last day, so an all-day event on 10 March ends at 00:00 on
    // 11 March. The date is used as given, so callers pass hour 0.
    RawEvent raw = event(std::move(uid), date, date.addingDays(1), std::move(rrule));
    raw.event.allDay = true;
    return raw;
}

// The recurrenceId names the instance by its original start, and start is where it moves to.
// Without a start there is no end either, which the tests use as a cancellation. A moved instance
// lasts one hour whatever its master's length.
RawEvent override(std::string uid, WallTime recurrenceId, std::optional<WallTime> start,
                  std::string summary = "Moved") {
    RawEvent raw = event(std::move(uid), start, start ? std::optional(start->addingHours(1)) : std::nullopt);
    raw.event.summary = std::move(summary);
    raw.recurrenceId = recurrenceId;
    return raw;
}

// Marks the master's start as written in UTC, at the given UTC wall time.
void writtenInUtc(RawEvent& raw, WallTime utc) {
    // The event's own start stays in feed-zone time, so callers must pass the same instant twice:
    // 09:00 in Berlin on 24 March goes with 08:00 UTC.
    raw.startZone = FeedClock::findZone("UTC");
    raw.writtenStart = utc;
}

std::vector<std::string> uids(const std::vector<CalEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.uid);
    return out;
}

// Berlin moves its clocks forward on 30 March 2025, inside the window of kToday, so a series that
// runs past that date crosses the change.
class RecurrenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        FeedClock::set(*FeedClock::findZone("Europe/Berlin"));
        CoreLog::set([this](const std::string& line) { logged.push_back(line); });
    }
    void TearDown() override {
        // The sink holds a pointer to this test object, so it has to be removed before the object
        // is destroyed.
        CoreLog::set({});
        FeedClock::clear();
    }

    std::vector<CalEvent> expand(const std::vector<RawEvent>& events, WallTime today = kToday) {
        return Recurrence::expand(events, today);
    }

    std::vector<std::string> logged;
};

TEST_F(RecurrenceTest, WindowRunsFromAWeekBackToTwelveMonthsAhead) {
    struct Case {
        WallTime today;
        WallTime start;
        WallTime end;
    };
    // Both edges are midnights, so the time of day in today has no effect. The start is seven days
    // back, across a month or year if needed: 3 January 2025 gives 27 December 2024.
    const Case cases[] = {
        {at(2025, 3, 15, 14, 30), at(2025, 3, 8, 0), at(2026, 3, 15, 0)},
        {at(2024, 2, 29, 0), at(2024, 2, 22, 0), at(2025, 2, 28, 0)},  // end clamped to February's length
        {at(2025, 1, 3, 23, 59), at(2024, 12, 27, 0), at(2026, 1, 3, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.today.description());
        EXPECT_EQ(Recurrence::window(c.today), std::make_pair(c.start, c.end));
    }
}

TEST_F(RecurrenceTest, TheStartAloneDecidesWhetherAnInstanceIsInTheWindow) {
    // RDATEs place instances exactly on the edges.
    RawEvent raw = event("edge", at(2025, 3, 7, 23), at(2025, 3, 8, 1));
    // The window includes its first moment and excludes its last: 00:00 on 8 March 2025 is in,
    // 00:00 on 15 March 2026 is out, and one second earlier is in. The master runs past midnight
    // into the window but starts at 23:00 the day before, so it gives no instance.
    raw.rDates = {at(2025, 3, 8, 0), at(2026, 3, 15, 0), at(2026, 3, 14, 23, 59, 59)};
    EXPECT_EQ(uids(expand({raw})),
              (std::vector<std::string>{"edge#20250308T000000", "edge#20260314T235959"}));
}

TEST_F(RecurrenceTest, InstancesCarryTheMastersFieldsAndAStableUid) {
    RawEvent raw = event("evt-17", at(2025, 3, 10, 9, 30), at(2025, 3, 10, 10, 15), "FREQ=DAILY;COUNT=2");
    raw.event.noReminder = true;
    const auto events = expand({raw});
    ASSERT_EQ(events.size(), 2u);
    // Starting from a copy of the master means that only the four fields set below may differ;
    // noReminder, for one, has to be carried over. The end keeps the master's 45 minutes, from
    // 09:30 to 10:15.
    CalEvent expected = raw.event;
    expected.uid = "evt-17#20250311T093000";
    expected.seriesUid = "evt-17";
    expected.start = at(2025, 3, 11, 9, 30);
    expected.end = at(2025, 3, 11, 10, 15);
    EXPECT_EQ(events[1], expected);
    // Even the instance at the master's own start is named by its start.
    EXPECT_EQ(events[0].uid, "evt-17#20250310T093000");

    // An all-day instance is named by its date alone, with no time part after it.
    const auto days = expand({allDay("evt-18", at(2025, 3, 10, 0), "FREQ=DAILY;COUNT=1")});
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].uid, "evt-18#20250310");
}

TEST_F(RecurrenceTest, AppliesRdatesAndExdates) {
    struct Case {
        std::string_view name;
        RawEvent master;
        std::vector<std::string> expected;
    };
    // Takes the master by value, so fiveDays can be reused from case to case. Excluded dates come
    // first, added dates second.
    auto withDates = [](RawEvent raw, std::vector<WallTime> ex, std::vector<WallTime> r) {
        raw.exDates = std::move(ex);
        raw.rDates = std::move(r);
        return raw;
    };
    const RawEvent fiveDays = event("d", at(2025, 3, 10), at(2025, 3, 10, 10), "FREQ=DAILY;COUNT=5");
    // COUNT is used up by the rule's own starts before any date is added or removed. For fiveDays
    // that is 10 to 14 March, so excluding the 12th leaves four and the 15th does not step in.
    // Added dates are merged in time order: 25 and 22 March come out as 22, 25.
    const Case cases[] = {
        {"an EXDATE removes one instance and COUNT does not refill it", withDates(fiveDays, {at(2025, 3, 12)}, {}),
         {"d#20250310T090000", "d#20250311T090000", "d#20250313T090000", "d#20250314T090000"}},
        {"an EXDATE on the master's start removes the first instance",
         withDates(event("d", at(2025, 3, 10), {}, "FREQ=DAILY;COUNT=2"), {at(2025, 3, 10)}, {}),
         {"d#20250311T090000"}},
        // Not RFC: EXDATE matches to the minute, seconds never count.
        {"an EXDATE matches to the minute", withDates(fiveDays, {at(2025, 3, 11, 9, 0, 30), at(2025, 3, 12, 9, 1)}, {}),
         {"d#20250310T090000", "d#20250312T090000", "d#20250313T090000", "d#20250314T090000"}},
        {"an all-day EXDATE matches the date whatever its time",
         withDates(allDay("a", at(2025, 3, 10, 0), "FREQ=DAILY;COUNT=3"), {at(2025, 3, 11, 17)}, {}),
         {"a#20250310", "a#20250312"}},
        {"an RDATE on a generated start gives one instance", withDates(fiveDays, {}, {at(2025, 3, 11)}),
         {"d#20250310T090000", "d#20250311T090000", "d#20250312T090000", "d#20250313T090000",
          "d#20250314T090000"}},
        {"an RDATE past COUNT or UNTIL still counts", withDates(fiveDays, {}, {at(2025, 4, 1, 18)}),
         {"d#20250310T090000", "d#20250311T090000", "d#20250312T090000", "d#20250313T090000",
          "d#20250314T090000", "d#20250401T180000"}},
        {"an EXDATE removes an RDATE too", withDates(fiveDays, {at(2025, 4, 1, 18)}, {at(2025, 4, 1, 18)}),
         {"d#20250310T090000", "d#20250311T090000", "d#20250312T090000", "d#20250313T090000",
          "d#20250314T090000"}},
        {"RDATE without a rule gives the start and each date",
         withDates(event("r", at(2025, 3, 20), at(2025, 3, 20, 10)), {}, {at(2025, 3, 25), at(2025, 3, 22)}),
         {"r#20250320T090000", "r#20250322T090000", "r#20250325T090000"}},
        {"an all-day RDATE loses its time of day",
         withDates(allDay("a", at(2025, 3, 10, 0), "FREQ=DAILY;COUNT=1"), {}, {at(2025, 3, 20, 13)}),
         {"a#20250310", "a#20250320"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uids(expand({c.master})), c.expected);
    }
}

TEST_F(RecurrenceTest, OverridesReplaceMoveOrCancelInstances) {
    const RawEvent weekly = event("w", at(2025, 3, 10), at(2025, 3, 10, 10), "FREQ=WEEKLY;COUNT=3");
    struct Case {
        std::string_view name;
        std::vector<RawEvent> feed;
        std::vector<std::string> expected;
        std::vector<std::string> summaries;
    };
    RawEvent exdated = weekly;
    // With 17 March excluded, its override has no place in the series to fill. It is still kept,
    // but behind the last instance, which gives the order 10, 24, 17.
    exdated.exDates = {at(2025, 3, 17)};
    // The rule reaches Monday 16 March 2026, one day past the window's end, so that instance is
    // not listed although an override may still name it.
    const RawEvent ending = event("e", at(2025, 3, 10), at(2025, 3, 10, 10), "FREQ=WEEKLY;UNTIL=20260401");
    // A replaced instance keeps the uid of its original start: moved to 18 March at 15:00, it is
    // still w#20250317T090000. An override that cannot be shown removes the instance instead of
    // letting the original reappear.
    const Case cases[] = {
        {"an override replaces its instance in place",
         {weekly, override("w", at(2025, 3, 17), at(2025, 3, 18, 15))},
         {"w#20250310T090000", "w#20250317T090000", "w#20250324T090000"},
         {"Stand-up", "Moved", "Stand-up"}},
        {"an override moved out of the window cancels the instance",
         {weekly, override("w", at(2025, 3, 17), at(2026, 6, 1))},
         {"w#20250310T090000", "w#20250324T090000"},
         {"Stand-up", "Stand-up"}},
        {"an override without a start cancels the instance",
         {weekly, override("w", at(2025, 3, 17), std::nullopt)},
         {"w#20250310T090000", "w#20250324T090000"},
         {"Stand-up", "Stand-up"}},
        {"the later of two overrides of one instance wins",
         {weekly, override("w", at(2025, 3, 17), at(2025, 3, 18), "First"),
          override("w", at(2025, 3, 17), at(2025, 3, 19), "Second")},
         {"w#20250310T090000", "w#20250317T090000", "w#20250324T090000"},
         {"Stand-up", "Second", "Stand-up"}},
        {"an override of an EXDATE'd instance comes after the series",
         {exdated, override("w", at(2025, 3, 17), at(2025, 3, 17, 11))},
         {"w#20250310T090000", "w#20250324T090000", "w#20250317T090000"},
         {"Stand-up", "Stand-up", "Moved"}},
        {"an override past the window end moving into it keeps the RECURRENCE-ID in its uid",
         {ending, override("e", at(2026, 3, 16), at(2026, 3, 1, 8))},
         {},
         {}},
        {"overrides of a missing series are all kept as orphans, after everything else",
         {override("gone", at(2025, 3, 17), at(2025, 3, 18), "First"),
          override("gone", at(2025, 3, 17), at(2025, 3, 19), "Second"), event("single", at(2025, 3, 12))},
         {"single", "gone#20250317T090000", "gone#20250317T090000"},
         {"Stand-up", "First", "Second"}},
        {"an orphan override outside the window is dropped",
         {override("gone", at(2025, 3, 17), at(2025, 1, 1)), event("single", at(2025, 3, 12))},
         {"single"},
         {"Stand-up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = expand(c.feed);
        // This case has 53 weekly instances before the moved one, so it leaves its expected lists
        // empty and checks the last event here. The match is on the case's name: if the name
        // changes, the general checks run against those empty lists and fail.
        if (c.name.starts_with("an override past the window end")) {
            // Weekly to the window end: the last instance is followed by the moved one.
            ASSERT_FALSE(events.empty());
            // The moved event comes last although it starts on 1 March, before the instances of 2
            // and 9 March: leftover overrides follow the series and are not sorted into it.
            EXPECT_EQ(events.back().uid, "e#20260316T090000");
            EXPECT_EQ(events.back().start, at(2026, 3, 1, 8));
            EXPECT_EQ(events.back().seriesUid, "e");
            continue;
        }
        EXPECT_EQ(uids(events), c.expected);
        // An override shares the uid of the instance it replaces, so only the summary tells which
        // of the two was kept.
        std::vector<std::string> summaries;
        for (const auto& e : events) summaries.push_back(e.summary);
        EXPECT_EQ(summaries, c.summaries);
    }
}

TEST_F(RecurrenceTest, AnAllDayOverrideMatchesByDate) {
    const auto events = expand({allDay("a", at(2025, 3, 10, 0), "FREQ=DAILY;COUNT=2"),
                                override("a", at(2025, 3, 11, 8, 30), at(2025, 3, 11, 12))});
    // Two events, not three: the override at 08:30 took the place of the 11 March instance, though
    // an all-day start has no such time.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].summary, "Moved");
    EXPECT_EQ(events[1].uid, "a#20250311T000000");  // the date key, written in the override's own (timed) form
}

TEST_F(RecurrenceTest, KeepsFeedOrderWithEachSeriesAsOneRun) {
    // The event of 1 January lies before the window yet is kept, because a single event is not
    // filtered by date here. An empty rule text counts as no rule, so the last event keeps its
    // empty uid and is not logged as unreadable.
    const auto events = expand({event("one", at(2025, 3, 9)), event("s", at(2025, 3, 10), {}, "FREQ=DAILY;COUNT=2"),
                                event("two", at(2025, 1, 1)), event("", at(2025, 3, 20), {}, "")});
    EXPECT_EQ(uids(events), (std::vector<std::string>{"one", "s#20250310T090000", "s#20250311T090000", "two", ""}));
}

// Not RFC: a rule outside the supported subset leaves its event single.
TEST_F(RecurrenceTest, AnUnreadableRuleLeavesTheEventSingleAndDropsItsOverrides) {
    RawEvent master = event("bad", at(2025, 3, 10), at(2025, 3, 10, 10), "FREQ=DAILY;BYSETPOS=1");
    // The added date falls in the window but is ignored along with the rule. The override is
    // dropped rather than kept as an orphan, since its series does exist in the feed.
    master.rDates = {at(2025, 3, 20)};
    const auto events = expand({master, override("bad", at(2025, 3, 11), at(2025, 3, 11, 12))});
    ASSERT_EQ(events.size(), 1u);
    // Equal to the master in every field, so its uid gains no date and no series uid is set.
    EXPECT_EQ(events[0], master.event);
    EXPECT_EQ(logged, (std::vector<std::string>{"  a repeating event's rule could not be read (FREQ=DAILY;BYSETPOS=1)"
                                                " - 'Stand-up' is kept as a single event on its first date."}));
}

TEST_F(RecurrenceTest, LogsThreeUnreadableRulesThenASummary) {
    // Three is the last total without a summary line. Four gives three lines and a summary
    // counting 1, six gives three lines and a summary counting 3.
    for (int total : {3, 4, 6}) {
        SCOPED_TRACE(total);
        // The sink keeps adding to the same list, so lines of the previous total would spoil the
        // count. The limit of three also has to start afresh with each expansion for these totals
        // to hold.
        logged.clear();
        std::vector<RawEvent> feed;
        for (int i = 0; i < total; ++i) feed.push_back(event("u" + std::to_string(i), at(2025, 3, 10), {}, "FREQ=HOURLY"));
        EXPECT_EQ(expand(feed).size(), static_cast<std::size_t>(total));
        ASSERT_EQ(logged.size(), total > 3 ? 4u : 3u);
        if (total > 3) {
            EXPECT_EQ(logged.back(), "  ...and " + std::to_string(total - 3) +
                                         " more repeating events whose rules could not be read.");
        }
    }
}

TEST_F(RecurrenceTest, InstancesKeepWallTimeAndDurationAcrossDaylightSaving) {
    const auto events =
        expand({event("w", at(2025, 3, 24), at(2025, 3, 24, 10, 30), "FREQ=WEEKLY;COUNT=3"),
                event("open", at(2025, 3, 24), std::nullopt, "FREQ=DAILY;COUNT=2")});
    ASSERT_EQ(events.size(), 5u);
    // The first instance after the clock change: still 09:00 to 10:30 by the wall clock, not
    // shifted by the hour.
    EXPECT_EQ(events[1].start, at(2025, 3, 31));
    EXPECT_EQ(events[1].end, at(2025, 3, 31, 10, 30));
    // Index 4 is the second instance of the open series, which follows the three weekly ones.
    EXPECT_EQ(events[4].start, at(2025, 3, 25));
    EXPECT_EQ(events[4].end, std::nullopt);  // a master without an end gives instances without one
}

TEST_F(RecurrenceTest, ASeriesWhoseStartWasUtcRecursInUtc) {
    // 08:00Z is 09:00 in Berlin before 30 March and 10:00 after it.
    RawEvent utc = event("u", at(2025, 3, 24), at(2025, 3, 24, 10), "FREQ=WEEKLY;UNTIL=20250407T080000Z");
    writtenInUtc(utc, at(2025, 3, 24, 8));
    // Same start, end and rule as the series above but without the UTC mark, so any difference in
    // the result comes from that mark alone.
    RawEvent floating = event("f", at(2025, 3, 24), at(2025, 3, 24, 10), "FREQ=WEEKLY;UNTIL=20250407T080000Z");
    RawEvent utcAllDay = allDay("a", at(2025, 3, 24, 0), "FREQ=WEEKLY;COUNT=2");
    // Stepping this one in UTC would go wrong: 23:00 UTC a week later is 01:00 on 31 March in
    // Berlin, no longer midnight.
    writtenInUtc(utcAllDay, at(2025, 3, 23, 23));
    // The instance is named by its Berlin time after the clock change, 10:00, so 09:00 would not
    // match it. The builder's one hour makes it end at 13:00.
    RawEvent moved = override("u", at(2025, 4, 7, 10), at(2025, 4, 7, 12));
    const auto events = expand({utc, floating, utcAllDay, moved});
    std::vector<std::pair<std::string, std::optional<WallTime>>> got;
    for (const auto& e : events) got.emplace_back(e.uid, e.end);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::optional<WallTime>>>{
                       {"u#20250324T090000", at(2025, 3, 24, 10)},
                       {"u#20250331T100000", at(2025, 3, 31, 11)},
                       {"u#20250407T100000", at(2025, 4, 7, 13)},  // the override, matched in the feed zone
                       // Floating: UNTIL 10:00 Berlin on 7 April still admits the 09:00 instance.
                       {"f#20250324T090000", at(2025, 3, 24, 10)},
                       {"f#20250331T090000", at(2025, 3, 31, 10)},
                       {"f#20250407T090000", at(2025, 4, 7, 10)},
                       // All-day series step by date whatever their start was written as.
                       {"a#20250324", at(2025, 3, 25, 0)},
                       {"a#20250331", at(2025, 4, 1, 0)},
                   }));
}

TEST_F(RecurrenceTest, AUtcSeriesUsesTheZoneItIsGiven) {
    // 14:00 UTC is 10:00 in New York but 16:00 in Berlin, so falling back on the fixture's feed
    // zone would show in the uids.
    RawEvent utc = event("u", at(2025, 10, 20, 10), {}, "FREQ=WEEKLY;COUNT=2");
    writtenInUtc(utc, at(2025, 10, 20, 14));
    const auto events = Recurrence::expand({utc}, kToday, *FeedClock::findZone("America/New_York"));
    // New York leaves daylight saving on 2 November: 14:00Z is 10:00, then 09:00.
    EXPECT_EQ(uids(events), (std::vector<std::string>{"u#20251020T100000", "u#20251027T100000"}));
    RawEvent later = utc;
    // The first two starts both come before the clock change, so a third, on 3 November, is needed
    // to see the hour move.
    later.rrule = "FREQ=WEEKLY;COUNT=3";
    EXPECT_EQ(uids(Recurrence::expand({later}, kToday, *FeedClock::findZone("America/New_York"))).back(),
              "u#20251103T090000");
}

TEST_F(RecurrenceTest, ARuleThatMeetsTheWindowOnlyAtItsStartStillNamesTheInstance) {
    // The next start would be in 2030, far past the window. A series left with one instance still
    // gets the dated uid, not the plain y of a single event.
    const auto events = expand({event("y", at(2025, 3, 10), {}, "FREQ=YEARLY;INTERVAL=5")});
    EXPECT_EQ(uids(events), (std::vector<std::string>{"y#20250310T090000"}));
}

TEST_F(RecurrenceTest, AStartInYearZeroCostsOnlyTheWindow) {
    const auto daily = expand({event("old", at(0, 1, 1), at(0, 1, 1, 10), "FREQ=DAILY")});
    ASSERT_EQ(daily.size(), 372u);  // 8 March 2025 to 14 March 2026
    EXPECT_EQ(daily.front().uid, "old#20250308T090000");
    // With COUNT every start is counted from the first, but none is kept.
    const auto counted = expand({event("old", at(0, 1, 1), {}, "FREQ=DAILY;COUNT=739686")});
    ASSERT_EQ(counted.size(), 3u);  // 8, 9 and 10 March: the last start COUNT allows
    EXPECT_EQ(counted.back().start, at(2025, 3, 10));
}

}  // namespace
}  // namespace zorvimate
