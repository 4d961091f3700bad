/*
 * Checks how QvrChanges::detect compares a new list of events with a stored feed state: which
 * differences become message lines, in what wording and order, and which are only counted. The
 * helpers build events whose uids follow from their code and start, and stateOf turns the earlier
 * list into the stored state. Tests usually go through the fixture's detect, which adds the window
 * and the clock, and linesOf then joins the report's parallel message and category lists for
 * comparison. Results depend on the fixture's dayStart and now, so a test that needs another day
 * must set both before calling detect.
 */
#include "core/tracking/QvrChanges.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/feed/CrewEditionTest.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {
namespace {

// Dates in the year of `now`, so that span labels carry no year; a fixed
// one, so the cases read the same in any year they run.
std::int64_t thisYear() {
    return 2025;
}

WallTime at(std::int64_t month, std::int64_t day, std::int64_t hour = 5, std::int64_t minute = 10) {
    return {thisYear(), month, day, hour, minute, 0};
}

std::string dateDigits(const WallTime& day) {
    return day.dateText();
}

// The uid is derived from the code and start, so two calls with the same arguments give events
// that detect matches as kept.
CalEvent tripOn(const std::string& code, const WallTime& start, const std::string& description = "") {
    return crewEvent("E1-" + code + "-" + dateDigits(start), code, description, start, start.addingHours(30));
}

CalEvent codeOn(const std::string& code, const WallTime& start) {
    return crewEvent("E1-" + code + "-" + dateDigits(start) + "-CalendarReserve", code, "", start,
                     start.addingHours(10));
}

// Replaces the builder's uid, so occurrences of one series differ in the start after the '#' while
// seriesUid ties them together. Moving an occurrence therefore takes a new uid as well as a new
// start.
CalEvent occurrence(const std::string& series, const std::string& code, const WallTime& start, bool trip = false) {
    CalEvent event = trip ? tripOn(code, start) : codeOn(code, start);
    event.uid = series + "#" + start.description();
    event.seriesUid = series;
    return event;
}

SyncState stateOf(const std::vector<CalEvent>& events) {
    SyncState state;
    state.feedHash = ChangeDetector::feedHash(events);
    for (const auto& event : events) state.events.emplace_back(event);
    return state;
}

struct Line {
    std::string text;
    ChangeCategory category;
    friend bool operator==(const Line&, const Line&) = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << "[" << rawValue(line.category) << "] " << line.text;
}

std::vector<Line> linesOf(const ChangeReport& report) {
    std::vector<Line> lines;
    // ASSERT_EQ cannot be used in a function that returns a value, so a length mismatch does not
    // stop here. The loop is bounded by both lists to avoid reading past the shorter one.
    EXPECT_EQ(report.messages.size(), report.categories.size());
    for (std::size_t i = 0; i < report.messages.size() && i < report.categories.size(); ++i) {
        lines.push_back({report.messages[i], report.categories[i]});
    }
    return lines;
}

class QvrChangesTest : public CrewEditionTest {
protected:
    // An empty `before` still makes a stored state, unlike std::nullopt, so events missing from it
    // are announced as added.
    ChangeReport detect(const std::vector<CalEvent>& events, const std::vector<CalEvent>& before,
                        int bulkThreshold = 10) {
        return QvrChanges::detect(events, stateOf(before), bulkThreshold, 7, dayStart, now);
    }

    WallTime dayStart = at(7, 20, 0, 0);
    WallTime now = at(7, 20, 12, 0);
};

TEST_F(QvrChangesTest, TheSameFeedIsNoChange) {
    const std::vector<CalEvent> events = {tripOn("W5ABC", at(7, 22)), codeOn("RSV", at(7, 24))};
    const auto report = detect(events, events);
    EXPECT_FALSE(report.changed);
    EXPECT_EQ(report.oldHash, report.newHash);
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(report.kept, 2);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.removed, 0);
}

TEST_F(QvrChangesTest, WithoutAStoredStateEverythingIsNewButUnannounced) {
    const std::vector<CalEvent> events = {tripOn("W5ABC", at(7, 22))};
    // Calls QvrChanges::detect directly because the fixture's wrapper always supplies a state.
    const auto report = QvrChanges::detect(events, std::nullopt, 10, 7, dayStart, now);
    EXPECT_TRUE(report.changed);
    EXPECT_EQ(report.oldHash, "(none)");
    EXPECT_EQ(report.newHash, ChangeDetector::feedHash(events));
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(report.kept + report.added + report.removed, 0);
}

TEST_F(QvrChangesTest, WordsEachKindOfChange) {
    const auto kept = tripOn("W5KEP", at(7, 21), "Hotel: A");
    // The copy keeps its uid, so the event counts as kept and its new hotel line gives one hotel
    // message instead of an add and a remove.
    auto keptChanged = kept;
    keptChanged.description = "Hotel: B";
    const std::vector<CalEvent> before = {kept, tripOn("W5OLD", at(7, 23)), codeOn("RSV", at(7, 25))};
    const std::vector<CalEvent> after = {keptChanged, tripOn("W5NEW", at(7, 22)), codeOn("VAC", at(7, 26))};
    const auto report = detect(after, before);
    EXPECT_TRUE(report.changed);
    // Lines are grouped by kind, not by date: W5KEP starts first, on Jul21, yet its hotel line
    // comes last.
    EXPECT_EQ(linesOf(report), (std::vector<Line>{
                                   {"Added trip: W5NEW (Jul22 05:10)", ChangeCategory::trip},
                                   {"Removed trip: W5OLD (Jul23 05:10)", ChangeCategory::trip},
                                   {"Added schedule code: VAC (Jul26 05:10)", ChangeCategory::code},
                                   {"Removed schedule code: RSV (Jul25 05:10)", ChangeCategory::code},
                                   {"Hotel/transportation change: W5KEP (Jul21 05:10)", ChangeCategory::hotel},
                               }));
    EXPECT_EQ(report.kept, 1);
    EXPECT_EQ(report.added, 2);
    EXPECT_EQ(report.removed, 2);
}

TEST_F(QvrChangesTest, HotelLinesAreComparedTrimmed) {
    const auto kept = tripOn("W5KEP", at(7, 21), "OB 1 21Jul IAD 07:00 SLC 09:00\nHotel: A");
    struct Case {
        std::string name;
        std::string description;
        bool line;
    };
    const Case cases[] = {
        {"hotel changed", "OB 1 21Jul IAD 07:00 SLC 09:00\nHotel: B", true},
        {"a leg changed", "OB 1 21Jul IAD 08:00 SLC 10:00\nHotel: A", false},
        {"trailing spaces only", "OB 1 21Jul IAD 07:00 SLC 09:00\nHotel: A   ", false},
    };
    // Each description differs from the stored one, so the report says changed every time, but
    // only the move from hotel A to B earns a message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = kept;
        changed.description = c.description;
        const auto report = detect({changed}, {kept});
        EXPECT_TRUE(report.changed);
        EXPECT_EQ(report.messages.size(), c.line ? 1U : 0U);
    }
}

TEST_F(QvrChangesTest, PairsNewTripVersionsInStartOrder) {
    const std::vector<CalEvent> before = {tripOn("W5ABC", at(7, 22))};
    // W5ABCA is the old code plus one letter, so the pair folds into one line. The counts do not
    // fold: one event is still added and one removed.
    const auto single = detect({tripOn("W5ABCA", at(7, 22))}, before);
    EXPECT_EQ(linesOf(single),
              (std::vector<Line>{{"New trip version: W5ABCA (Jul22 05:10)", ChangeCategory::trip}}));
    EXPECT_EQ(single.added, 1);
    EXPECT_EQ(single.removed, 1);

    // Both could replace W5ABC; the one that starts first takes it.
    const auto two = detect({tripOn("W5ABCA", at(7, 23)), tripOn("W5ABCB", at(7, 22))}, before);
    EXPECT_EQ(linesOf(two), (std::vector<Line>{
                                {"New trip version: W5ABCB (Jul22 05:10)", ChangeCategory::trip},
                                {"Added trip: W5ABCA (Jul23 05:10)", ChangeCategory::trip},
                            }));
}

TEST_F(QvrChangesTest, RecomputedReleasesOfEndedTripsAreLoggedNotAnnounced) {
    // On Jul26 the Jul25 release is past, while the seven-day window, now opening on Jul19, still
    // covers the Jul22 start. The silence therefore comes from the trip having ended, not from the
    // window.
    dayStart = at(7, 26, 0, 0);
    now = at(7, 26, 12, 0);
    // The release time is part of the uid, so a shift from 14:00 to 15:10 turns one trip into a
    // removed and an added event.
    const std::string prefix = "E1-W5ABC-" + dateDigits(at(7, 22)) + "-07/22/" + std::to_string(thisYear()) +
                               " 05:00:00-07/25/" + std::to_string(thisYear()) + " ";
    CalEvent old = crewEvent(prefix + "14:00:00", "W5ABC", "", at(7, 22, 5, 0), at(7, 25, 14, 0));
    CalEvent recomputed = crewEvent(prefix + "15:10:00", "W5ABC", "", at(7, 22, 5, 0), at(7, 25, 15, 10));

    const auto report = detect({recomputed}, {old});
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(logLinesWith("Release recomputed"),
              std::vector<std::string>{
                  "Release recomputed for W5ABC (Jul22 05:00) - not announcing the add/remove pair it produced."});

    // A trip still under way is real news.
    recomputed.end = at(7, 27, 15, 10);
    // The uids are unchanged; only the end moved, to Jul27 15:10, which is after now. Equal codes
    // are worded as an add and a remove, not as a new version.
    EXPECT_EQ(linesOf(detect({recomputed}, {old})), (std::vector<Line>{
                                                       {"Added trip: W5ABC (Jul22 05:00)", ChangeCategory::trip},
                                                       {"Removed trip: W5ABC (Jul22 05:00)", ChangeCategory::trip},
                                                   }));
}

TEST_F(QvrChangesTest, ChangesBeforeTheWindowAreNotAnnounced) {
    // dayStart Jul20 with 7 days: the window opens on Jul13 00:00.
    const auto report = detect({codeOn("LATE", at(7, 13, 23, 0)), codeOn("EARLY", at(7, 12, 23, 59))},
                               {tripOn("W5OLD", at(7, 12)), tripOn("W5IN", at(7, 13, 0, 0))});
    // W5IN at exactly Jul13 00:00 is announced, so the window includes its first moment; EARLY
    // falls one minute before it.
    EXPECT_EQ(linesOf(report), (std::vector<Line>{
                                   {"Removed trip: W5IN (Jul13 00:00)", ChangeCategory::trip},
                                   {"Added schedule code: LATE (Jul13 23:00)", ChangeCategory::code},
                               }));
    // The counts ignore the window: W5OLD and EARLY are included although they have no line.
    EXPECT_EQ(report.removed, 2);
    EXPECT_EQ(report.added, 2);
}

TEST_F(QvrChangesTest, ManyChangesBecomeSummaryLines) {
    const std::vector<CalEvent> before = {tripOn("W5ABC", at(7, 22))};
    std::vector<CalEvent> after = {tripOn("W5ABCA", at(7, 22))};
    const WallTime firstAdded = at(7, 28);
    // Adds W6TA to W6TH, one a day from Jul28 to Aug04. With the W5ABC to W5ABCA pair, which
    // counts once, that makes nine changes.
    for (int i = 0; i < 8; ++i) after.push_back(tripOn("W6T" + std::string(1, char('A' + i)), firstAdded.addingDays(i)));

    // Nine changes stay single lines under a threshold of 10.
    EXPECT_EQ(detect(after, before).messages.size(), 9U);

    // The tenth change equals the threshold, and that is enough to summarise. W6TZ is appended
    // last but starts first, so the span runs from the earliest to the latest start whatever the
    // list order.
    after.push_back(tripOn("W6TZ", at(7, 25)));
    EXPECT_EQ(linesOf(detect(after, before)), (std::vector<Line>{
                                                  {"1 new trip version (Jul22)", ChangeCategory::trip},
                                                  {"9 trips added (Jul25 - Aug04)", ChangeCategory::trip},
                                              }));

    // A threshold of 0 or below always summarises.
    EXPECT_EQ(linesOf(detect({tripOn("W5ABCA", at(7, 22))}, before, 0)),
              (std::vector<Line>{{"1 new trip version (Jul22)", ChangeCategory::trip}}));
    EXPECT_EQ(linesOf(detect({codeOn("RSV", at(7, 22))}, {}, -3)),
              (std::vector<Line>{{"1 schedule code added (Jul22)", ChangeCategory::code}}));
}

TEST_F(QvrChangesTest, SeriesAreReportedOncePerSeries) {
    const std::vector<CalEvent> series = {occurrence("S1", "RSV", at(7, 22)), occurrence("S1", "RSV", at(7, 29))};
    struct Case {
        std::string name;
        std::vector<CalEvent> before;
        std::vector<CalEvent> after;
        std::vector<Line> lines;
    };
    // Both occurrences get a new start and uid but keep seriesUid S1. Matched by uid alone they
    // would be two removals and two additions; matched by series they give one line.
    auto moved = series;
    for (auto& event : moved) {
        event.start = event.start->addingHours(1);
        event.uid = "S1#" + event.start->description();
    }
    // A repeating trip keeps the trip form in its occurrences' uids.
    const std::string tripSeries = "E9-W5REP-" + dateDigits(at(7, 23));
    auto gained = series;
    gained.push_back(occurrence("S1", "RSV", at(8, 5)));
    const Case cases[] = {
        {"every occurrence moved", series, moved, {{"Trip changed: RSV (Jul22 06:10)", ChangeCategory::trip}}},
        {"a known series gains an occurrence", series, gained,
         {{"Trip changed: RSV (Jul22 05:10)", ChangeCategory::trip}}},
        {"a series lost an occurrence", gained, series, {{"Trip changed: RSV (Jul22 05:10)", ChangeCategory::trip}}},
        {"a new series", {}, series, {{"Added schedule code: RSV (Jul22 05:10)", ChangeCategory::code}}},
        {"a vanished series", series, {}, {{"Removed schedule code: RSV (Jul22 05:10)", ChangeCategory::code}}},
        {"a vanished trip series",
         {occurrence(tripSeries, "W5REP", at(7, 30), true), occurrence(tripSeries, "W5REP", at(7, 23), true)},
         {},
         {{"Removed trip: W5REP (Jul23 05:10)", ChangeCategory::trip}}},
        {"a vanished series from before the window",
         {occurrence("S3", "RSV", at(7, 1)), occurrence("S3", "RSV", at(7, 25))},
         {},
         {}},
    };
    // A series is dated by its earliest occurrence: W5REP is listed with Jul30 first but reported
    // under Jul23. The same rule silences S3, whose Jul01 start precedes the Jul13 window although
    // Jul25 is inside it. A changed series reads "Trip changed" with the trip category even for
    // the code RSV.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(detect(c.after, c.before)), c.lines);
    }
}

}  // namespace
}  // namespace zorvimate
