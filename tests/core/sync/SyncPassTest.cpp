#include "core/sync/SyncPass.hpp"

#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/net/URLFailure.hpp"
#include "support/FetchFakes.hpp"
#include "support/LogCapture.hpp"
#include "support/MemoryCalendar.hpp"

namespace zorvimate {
namespace {

using test::LogCapture;
using test::MemoryCalendarService;
using test::MemoryCalendarWriter;
using test::RecordingSleeper;

CalEvent ev(std::string uid, std::string summary, WallTime start) {
    return test::timedEvent(std::move(uid), std::move(summary), start);
}

const WallTime kCut{2024, 5, 27, 0, 0, 0};  // today 2024-06-03 minus seven days

class SyncPassTest : public ::testing::Test {
protected:
    SyncPassTest() { reset(); }

    // A fresh account holding one empty calendar, with the writer pointed at it.
    void reset() {
        service = std::make_shared<MemoryCalendarService>();
        service->calendars["cal"].name = "Work";
        writer = MemoryCalendarWriter(service);
        writer.setCalendarId("cal");
        progress.clear();
    }

    ReconcileResult run(const std::vector<CalEvent>& events, const FeedCheck& check = complete(),
                        WriteTest needsWrite = SyncPass::needsWriteFromOwned(false)) {
        owned = writer.listOwned();
        service->calls.clear();
        const SyncPass::Inputs in{events,
                                  owned,
                                  writer,
                                  std::move(needsWrite),
                                  kCut,
                                  check,
                                  "Google Calendar",
                                  [this](int done, int total) { progress.emplace_back(done, total); },
                                  [this] {
                                      ++goneQuestions;
                                      return service->calendars.count("cal") == 0;
                                  },
                                  sleeper,
                                  {}};
        return SyncPass::reconcile(in);
    }

    static FeedCheck complete() { return FeedCheck(1, 1, 0, 0, true, false, {}); }

    // Fails every call of that kind whose target passes the test.
    void failWhen(const std::string& op, std::function<bool(const std::string&)> target,
                  std::function<void()> raise) {
        service->beforeCall = [op, target = std::move(target), raise = std::move(raise)](
                                  const MemoryCalendarService::Call& call) {
            if (call.op == op && target(call.target)) raise();
        };
    }

    std::vector<std::string> targets(const std::string& op) const {
        std::vector<std::string> found;
        for (const auto& c : service->calls) {
            if (c.op == op) found.push_back(c.target);
        }
        return found;
    }

    std::shared_ptr<MemoryCalendarService> service = std::make_shared<MemoryCalendarService>();
    MemoryCalendarWriter writer{service};
    OwnedEvents owned;
    RecordingSleeper sleeper;
    LogCapture log;
    std::vector<std::pair<int, int>> progress;
    int goneQuestions = 0;
};

const WallTime kSoon{2024, 6, 10, 9, 0, 0};

TEST_F(SyncPassTest, CreatesInUidOrderAndTheLaterOfTwoEventsWithOneUidWins) {
    const auto result = run({ev("c", "C", kSoon), ev("a", "first", kSoon), ev("b", "B", kSoon), ev("a", "A", kSoon)});
    EXPECT_EQ(result, ReconcileResult(3, 0, 0, 0, 0));
    EXPECT_EQ(targets("create"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(service->ownedByUid("cal").at("a")->event.summary, "A");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(result.summary("Google Calendar", 0), "Google Calendar sync complete - created 3, updated 0, deleted 0.");
}

TEST_F(SyncPassTest, RewritesChangedEventsDeletesDepartedOnesAndKeepsHistory) {
    service->addOwned("cal", ev("same", "Same", kSoon));
    service->addOwned("cal", ev("edit", "Old", kSoon));
    service->addOwned("cal", ev("gone", "Gone", kSoon));
    service->addOwned("cal", ev("old", "Old trip", {2024, 5, 26, 23, 59, 0}));       // the day before the cut
    service->addOwned("cal", ev("cutday", "Cut day", {2024, 5, 27, 10, 0, 0}));      // on the cut's date
    service->addForeign("cal", "Dentist");
    const auto result = run({ev("same", "Same", kSoon), ev("edit", "New", kSoon), ev("new", "New", kSoon)});
    EXPECT_EQ(result, ReconcileResult(1, 1, 2, 1, 0));
    EXPECT_EQ(targets("update").size(), 1U);
    EXPECT_EQ(service->ownedByUid("cal").at("edit")->event.summary, "New");
    EXPECT_EQ(service->ownedByUid("cal").count("old"), 1U);
    EXPECT_EQ(service->calendars["cal"].events.size(), 5U);  // same, edit, new, old, the foreign one
    EXPECT_EQ(result.summary("Google Calendar", 5),
              "Google Calendar sync complete - created 1, updated 1, deleted 2 (of 5 owned), kept 1 past as history.");
    EXPECT_TRUE(log.startingWith("  ").empty());
}

TEST_F(SyncPassTest, NoFeedEventsDeletesEveryOwnedEventButThePastAndUnreadable) {
    service->addOwned("cal", ev("future", "F", kSoon));
    service->addOwned("cal", ev("past", "P", {2024, 1, 1, 8, 0, 0}));
    service->addOwned("cal", ev("u#20240610", "U", kSoon));
    service->addOwned("cal", ev("ux", "X", kSoon));
    CalEvent noStart = ev("nostart", "N", kSoon);
    noStart.start.reset();
    service->addOwned("cal", noStart);
    const auto result = run({}, FeedCheck(2, 0, 1, 1, true, false, {"u"}));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(result.deleted, 3);  // future, ux and the one without a start (no date: never past)
    EXPECT_EQ(result.keptPast, 1);
    EXPECT_EQ(result.keptUnreadable, 1);
    EXPECT_EQ(result.summary("Outlook", 5),
              "Outlook sync complete - created 0, updated 0, deleted 3 (of 5 owned), kept 1 past as history, kept 1 "
              "whose record could not be read.");
}

TEST_F(SyncPassTest, ACutShortFeedWritesAdditionsAndHoldsEveryRemoval) {
    service->addOwned("cal", ev("edit", "Old", kSoon));
    service->addOwned("cal", ev("gone1", "G", kSoon));
    service->addOwned("cal", ev("gone2", "G", kSoon));
    service->addOwned("cal", ev("past", "P", {2024, 1, 1, 8, 0, 0}));
    const FeedCheck cut(40, 38, 0, 0, false, true, {});
    const auto result = run({ev("edit", "New", kSoon), ev("add", "A", kSoon)}, cut);
    EXPECT_EQ(result.created, 1);
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.held, 2);
    EXPECT_EQ(result.keptPast, 1);
    EXPECT_EQ(result.deleted, 0);
    EXPECT_TRUE(targets("delete").empty());
    EXPECT_EQ(SyncPass::cutShortNote(cut, result.held),
              "FEED CUT SHORT (no END:VCALENDAR; a record left open; 40 records, 38 accounted for) - 2 removal(s) "
              "HELD and nothing deleted; additions and updates went in. The next complete feed clears this.");
}

CalendarWriteError serverError(int status, std::optional<double> retryAfter = std::nullopt) {
    return CalendarWriteError("Update event", status, retryAfter, "oops");
}

TEST_F(SyncPassTest, FiveFailedWritesInARowStopTheWritingAndHoldRemovals) {
    for (const char* uid : {"a", "b", "c", "d", "e", "f"}) service->addOwned("cal", ev(uid, "Old", kSoon));
    service->addOwned("cal", ev("gone", "G", kSoon));
    failWhen("update", [](const std::string&) { return true; }, [] { throw serverError(500); });
    std::vector<CalEvent> events;
    for (const char* uid : {"a", "b", "c", "d", "e", "f"}) events.push_back(ev(uid, "New", kSoon));
    const auto result = run(events);
    EXPECT_EQ(result.failed, 5);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.held, 1);
    EXPECT_EQ(targets("update").size(), 15U);  // five events, three tries each
    EXPECT_EQ(sleeper.pauses.size(), 10U);
    EXPECT_EQ(log.startingWith("  write failed for ").size(), 3U);
    EXPECT_EQ(log.containing("5 writes failed in a row - Google Calendar is not answering").size(), 1U);
    EXPECT_EQ(progress.back(), std::make_pair(5, 6));
    EXPECT_EQ(result.summary("Google Calendar", 7),
              "Google Calendar sync complete - created 0, updated 0, deleted 0, HELD 1 removal(s), FAILED 5.");
}

TEST_F(SyncPassTest, OnlyAnUnbrokenRunOfFailuresStopsAndSkippedEventsDoNotBreakIt) {
    struct Case {
        const char* why;
        std::string pattern;  // per event in UID order: f fails, o succeeds, s needs no write
        bool stopped;
        int failed;
    };
    const Case cases[] = {
        {"four, a success, four", "ffffoffff", false, 8},
        {"four, a skipped event, one", "ffffsf", true, 5},
        {"four only", "ffff", false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset();
        std::vector<CalEvent> events;
        std::set<std::string> failing;
        for (std::size_t i = 0; i < c.pattern.size(); ++i) {
            const std::string uid = "e" + std::to_string(10 + i);
            const auto id = service->addOwned("cal", ev(uid, "Old", kSoon));
            events.push_back(ev(uid, c.pattern[i] == 's' ? "Old" : "New", kSoon));
            if (c.pattern[i] == 'f') failing.insert(id);
        }
        failWhen("update", [failing](const std::string& id) { return failing.count(id) != 0; },
                 [] { throw serverError(400); });
        const auto result = run(events);
        EXPECT_EQ(result.stopped, c.stopped);
        EXPECT_EQ(result.failed, c.failed);
    }
}

TEST_F(SyncPassTest, AWaitOfMoreThanTwentySecondsStopsAtOnceTwentyIsWaitedOut) {
    service->addOwned("cal", ev("a", "Old", kSoon));
    service->addOwned("cal", ev("b", "Old", kSoon));
    failWhen("update", [](const std::string&) { return true; }, [] { throw serverError(429, 21); });
    auto result = run({ev("a", "New", kSoon), ev("b", "New", kSoon)});
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(sleeper.pauses.empty());
    EXPECT_EQ(log.containing("Google Calendar asked for a 21-second pause").size(), 1U);

    int tries = 0;
    failWhen("update", [](const std::string&) { return true; }, [&tries] {
        if (++tries == 1) throw serverError(429, 20);
    });
    result = run({ev("a", "New", kSoon), ev("b", "New", kSoon)});
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.updated, 2);
    EXPECT_EQ(sleeper.pauses, std::vector<double>{20});
}

TEST_F(SyncPassTest, ACreateAnsweredNotFoundAsksWhetherTheCalendarIsGone) {
    // Three failures logged first; the not-found line still shows.
    for (const char* uid : {"a", "b", "c"}) service->addOwned("cal", ev(uid, "Old", kSoon));
    service->addOwned("cal", ev("zz-gone", "G", kSoon));
    service->beforeCall = [this](const MemoryCalendarService::Call& call) {
        if (call.op == "update") throw serverError(400);
        if (call.op == "create") {
            service->calendars.erase("cal");
            throw CalendarWriteError("Create event", 404, std::nullopt, "gone");
        }
    };
    const auto result = run({ev("a", "N", kSoon), ev("b", "N", kSoon), ev("c", "N", kSoon), ev("d", "N", kSoon),
                             ev("e", "N", kSoon)});
    EXPECT_TRUE(result.calendarGone);
    EXPECT_EQ(result.failed, 4);
    EXPECT_EQ(result.deleted, 0);
    EXPECT_EQ(log.containing("  write failed for N (Jun10 09:00): the calendar was not found (404).").size(), 1U);
    EXPECT_EQ(progress.back(), std::make_pair(4, 5));
    EXPECT_TRUE(targets("delete").empty());
}

TEST_F(SyncPassTest, ThreeNotFoundCreatesWhileTheCalendarAnswersEndThePass) {
    struct Case {
        const char* why;
        std::string pattern;  // per event in UID order: n create answered 404, c create ok, u update ok
        int failed;
        bool endedEarly;
    };
    const Case cases[] = {
        {"an update between does not reset", "nnun", 3, true},
        {"a good create between restarts the count", "nncnn", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset();
        std::vector<CalEvent> events;
        std::set<std::string> failing;
        for (std::size_t i = 0; i < c.pattern.size(); ++i) {
            const std::string uid = "e" + std::to_string(10 + i);
            if (c.pattern[i] == 'u') service->addOwned("cal", ev(uid, "Old", kSoon));
            if (c.pattern[i] == 'n') failing.insert(uid);
            events.push_back(ev(uid, "New", kSoon));
        }
        service->addOwned("cal", ev("zz-gone", "G", kSoon));
        failWhen("create", [failing](const std::string& uid) { return failing.count(uid) != 0; },
                 [] { throw CalendarWriteError("Create event", 404, std::nullopt, "nope"); });
        goneQuestions = 0;
        const auto result = run(events);
        EXPECT_FALSE(result.calendarGone);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(goneQuestions, c.failed);
        EXPECT_EQ(result.deleted, c.endedEarly ? 0 : 1);
        EXPECT_EQ(log.containing("three creates in a row were answered \"not found\"").size(), c.endedEarly ? 1U : 0U);
        log.clear();
    }
}

TEST_F(SyncPassTest, AnUpdateAnsweredNotFoundIsAnOrdinaryFailure) {
    service->addOwned("cal", ev("a", "Old", kSoon));
    failWhen("update", [](const std::string&) { return true; },
             [] { throw CalendarWriteError("Update event", 404, std::nullopt, "gone"); });
    const auto result = run({ev("a", "New", kSoon)});
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(goneQuestions, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"  write failed for New (Jun10 09:00): Update event failed: 404 - gone"});
}

TEST_F(SyncPassTest, FailedDeletesAreCountedAndTheRestGoOn) {
    for (const char* uid : {"a", "b", "c", "d", "e"}) service->addOwned("cal", ev(uid, "G", kSoon));
    failWhen("delete", [](const std::string& id) { return id != "evt-5"; },
             [] { throw CalendarWriteError("Delete event", 403, std::nullopt, "no"); });
    const auto result = run({});
    EXPECT_EQ(result.failed, 4);
    EXPECT_EQ(result.deleted, 1);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(log.startingWith("  delete failed for ").size(), 3U);
}

// After the program's stop every call ends at once as cancelled, as the
// real client's do. None of that is the service failing: the writing ends at
// the first, nothing more is sent, nothing counts as failed, and the
// removals still to come are held.
TEST_F(SyncPassTest, TheProgramsStopEndsTheWritingWithoutCountingAFailure) {
    struct Case {
        const char* where;
        std::string op;
        std::string target;
        ReconcileResult expected;
    };
    const auto ended = [](int created, int deleted, int held) {
        ReconcileResult result(created, 0, deleted, 0, 0);
        result.held = held;
        result.endedByStop = true;
        return result;
    };
    const Case cases[] = {
        {"a create", "create", "b", ended(1, 0, 3)},
        {"a delete", "delete", "evt-2", ended(6, 1, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        reset();
        sleeper.stop = std::stop_source();
        log.clear();
        for (const char* uid : {"x1", "x2", "x3"}) service->addOwned("cal", ev(uid, "Left", kSoon));
        std::size_t sentAfterStop = 0;
        service->beforeCall = [&](const MemoryCalendarService::Call& call) {
            if (sleeper.stop.stop_requested()) {
                ++sentAfterStop;
            } else if (call.op == c.op && call.target == c.target) {
                sleeper.stop.request_stop();
            }
            if (sleeper.stop.stop_requested()) throw URLFailure(URLError::fromCode(URLError::cancelled));
        };
        std::vector<CalEvent> events;
        for (const char* uid : {"a", "b", "c", "d", "e", "f"}) events.push_back(ev(uid, "New", kSoon));
        const auto result = run(events);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(sentAfterStop, 0U);
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
}

TEST_F(SyncPassTest, ALostSignInEndsTheReconcileWithoutAResult) {
    service->addOwned("cal", ev("b", "Old", kSoon));
    failWhen("update", [](const std::string&) { return true; },
             [] { throw SignInRequiredError("google", "Google sign-in has expired or was revoked (401)."); });
    try {
        (void)run({ev("a", "A", kSoon), ev("b", "New", kSoon), ev("c", "C", kSoon)});
        FAIL() << "expected the sign-in error";
    } catch (const SignInRequiredError& e) {
        EXPECT_EQ(e.provider(), "google");
        EXPECT_EQ(e.message(), "Google sign-in has expired or was revoked (401).");
    }
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(targets("create"), std::vector<std::string>{"a"});
}

TEST_F(SyncPassTest, TheTwoWriteTests) {
    const CalEvent event = ev("a", "A", kSoon);
    const OwnedEvent stale{"id", "000000000000", std::nullopt};
    const OwnedEvent fresh{"id", event.eventHash(), std::nullopt};
    EXPECT_TRUE(SyncPass::needsWriteFromOwned(false)(event, stale));
    EXPECT_FALSE(SyncPass::needsWriteFromOwned(false)(event, fresh));
    EXPECT_TRUE(SyncPass::needsWriteFromOwned(true)(event, fresh));

    SyncState state;
    StoredEvent first(event);
    StoredEvent second(event);
    second.hash = "ffffffffffff";
    state.events = {first, second};
    EXPECT_FALSE(SyncPass::needsWriteFromState(state, false)(event, stale));  // the first entry counts
    EXPECT_TRUE(SyncPass::needsWriteFromState(state, true)(event, stale));
    EXPECT_TRUE(SyncPass::needsWriteFromState(state, false)(ev("b", "B", kSoon), fresh));
    EXPECT_TRUE(SyncPass::needsWriteFromState(std::nullopt, false)(event, fresh));
}

TEST_F(SyncPassTest, OwnedSuffixNeedsBothCounts) {
    EXPECT_EQ(ReconcileResult::ownedSuffix(1, 1), " (of 1 owned)");
    EXPECT_EQ(ReconcileResult::ownedSuffix(0, 4), "");
    EXPECT_EQ(ReconcileResult::ownedSuffix(2, 0), "");
}

}  // namespace
}  // namespace zorvimate
