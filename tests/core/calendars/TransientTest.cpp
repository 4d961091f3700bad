/*
 * Pins down how failed calendar calls are retried and when a pass gives up writing. In the main
 * table a list of Outcome values scripts the operation: errorFor turns each into an exception or a
 * normal return, while a recording sleeper and a log capture collect the pauses and lines that
 * retry produces. The later tests call retryDelay, shouldStopWrites and the note builders
 * directly, so the limits they share with the loop can be checked at their edges.
 */
#include "core/calendars/Transient.hpp"

#include <cmath>
#include <typeinfo>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/net/URLFailure.hpp"
#include "support/FetchFakes.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate {
namespace {

using test::LogCapture;
using test::RecordingSleeper;

// One outcome of one call of the operation under retry.
struct Outcome {
    // The enumerators share their names with helper functions below, so they are written with
    // Outcome:: to tell, say, Outcome::ok from a call of ok().
    enum Kind { ok, status, urlError, signIn } kind = ok;
    // An HTTP status for status, a URLError code for urlError; errorFor does not read it for the
    // other two kinds.
    std::int64_t code = 0;
    std::optional<double> retryAfter;
};

Outcome ok() { return {Outcome::ok, 0, std::nullopt}; }
Outcome fails(std::int64_t status, std::optional<double> retryAfter = std::nullopt) {
    return {Outcome::status, status, retryAfter};
}
Outcome noReply(std::int64_t urlCode) { return {Outcome::urlError, urlCode, std::nullopt}; }
Outcome signIn() { return {Outcome::signIn, 0, std::nullopt}; }

// A null result means that the call succeeds, so the caller must test it before rethrowing.
std::exception_ptr errorFor(const Outcome& outcome) {
    switch (outcome.kind) {
        case Outcome::ok: return nullptr;
        case Outcome::status:
            return std::make_exception_ptr(CalendarWriteError("Update event", outcome.code, outcome.retryAfter, "busy"));
        case Outcome::urlError: return std::make_exception_ptr(URLFailure(URLError{outcome.code, "no answer", ""}));
        case Outcome::signIn:
            return std::make_exception_ptr(SignInRequiredError("outlook", "Outlook sign-in has expired"));
    }
    // Reached only if kind holds a value outside the enum, since each enumerator returns above.
    return nullptr;
}

// Exception pointers cannot be compared by content, so two errors are compared through this text.
// typeid on the caught reference gives the dynamic type, so a wrapper with the same message would
// still differ. The pointer must not be null, as rethrow_exception requires.
std::string textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
}

TEST(TransientTest, RetriesPassingFailuresWithPausesAndOneLinePerPause) {
    struct Case {
        const char* name;
        std::vector<Outcome> outcomes;
        int expectedCalls;
        bool succeeds;
        std::vector<double> pauses;
        std::vector<std::string> lines;
    };
    // The base pauses are 1 s and then 4 s, which allows three calls at most. A Retry-After counts
    // only when it is longer than the base: 10 replaces 1, but 2.5 on the second retry leaves 4. A
    // wish of 21 or infinity is too long to wait for, so the error is raised with no pause and no
    // line. NaN and negative values are treated as if the header were absent.
    const Case cases[] = {
        {"two 503s then success", {fails(503), fails(503), ok()}, 3, true, {1, 4},
         {"  Update: 503 - retrying in 1s (1 of 2).", "  Update: 503 - retrying in 4s (2 of 2)."}},
        {"three 500s raise the third", {fails(500), fails(500), fails(500)}, 3, false, {1, 4},
         {"  Update: 500 - retrying in 1s (1 of 2).", "  Update: 500 - retrying in 4s (2 of 2)."}},
        {"Retry-After 10 is longer than the base", {fails(429, 10), ok()}, 2, true, {10},
         {"  Update: 429 - retrying in 10s (1 of 2)."}},
        {"Retry-After 2.5 on the second try is shorter than 4 s", {fails(500), fails(429, 2.5), ok()}, 3, true, {1, 4},
         {"  Update: 500 - retrying in 1s (1 of 2).", "  Update: 429 - retrying in 4s (2 of 2)."}},
        {"Retry-After 7.5 shows its fraction", {fails(503, 7.5), ok()}, 2, true, {7.5},
         {"  Update: 503 - retrying in 7.5s (1 of 2)."}},
        {"Retry-After 21 is raised at once", {fails(429, 21)}, 1, false, {}, {}},
        {"infinite Retry-After is raised at once", {fails(429, std::numeric_limits<double>::infinity())}, 1, false, {},
         {}},
        {"not-a-number Retry-After counts as none", {fails(429, std::nan("")), ok()}, 2, true, {1},
         {"  Update: 429 - retrying in 1s (1 of 2)."}},
        {"negative Retry-After counts as none", {fails(503, -3), ok()}, 2, true, {1},
         {"  Update: 503 - retrying in 1s (1 of 2)."}},
        {"404 is raised at once", {fails(404)}, 1, false, {}, {}},
        {"409 is raised at once", {fails(409)}, 1, false, {}, {}},
        {"400 is raised at once", {fails(400)}, 1, false, {}, {}},
        {"a lost sign-in is raised at once", {signIn()}, 1, false, {}, {}},
        {"a cancelled request is raised at once", {noReply(URLError::cancelled)}, 1, false, {}, {}},
        {"a time-out is retried as no reply", {noReply(URLError::timedOut), ok()}, 2, true, {1},
         {"  Update: no reply - retrying in 1s (1 of 2)."}},
        {"a lost connection is retried as no reply",
         {noReply(URLError::networkConnectionLost), noReply(URLError::networkConnectionLost), ok()}, 3, true, {1, 4},
         {"  Update: no reply - retrying in 1s (1 of 2).", "  Update: no reply - retrying in 4s (2 of 2)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, like the sleeper, so that lines and pauses of an earlier case are
        // not counted again.
        LogCapture log;
        RecordingSleeper sleeper;
        int calls = 0;
        std::exception_ptr raised;
        std::optional<int> value;
        try {
            value = Transient::retry(sleeper, "Update", [&] {
                // Each call takes the next outcome. A call too many makes at() throw instead of
                // reading past the end, and calls has already been raised by then, so the count
                // below shows it.
                const auto error = errorFor(c.outcomes.at(calls++));
                if (error) std::rethrow_exception(error);
                return 42;
            });
        } catch (...) {
            raised = std::current_exception();
        }
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(sleeper.pauses, c.pauses);
        // Whole lists are compared, so the cases with an empty list also prove that an error
        // raised at once logs nothing.
        EXPECT_EQ(log.lines(), c.lines);
        if (c.succeeds) {
            // An empty optional is unequal to 42, so this also fails if retry never returned.
            EXPECT_EQ(value, 42);
            EXPECT_FALSE(raised);
        } else {
            // The caller gets the last error itself, not a wrapper.
            EXPECT_EQ(textOf(raised), textOf(errorFor(c.outcomes.back())));
        }
    }
}

// The lambda returns nothing, so this also checks that retry compiles for a void operation. The
// first call throws 502 and the second returns, which leaves one pause of the first base length.
TEST(TransientTest, OperationsWithoutAValueAreRetriedToo) {
    RecordingSleeper sleeper;
    int calls = 0;
    Transient::retry(sleeper, "Delete", [&] {
        if (++calls == 1) throw CalendarWriteError("Delete event", 502, std::nullopt, "");
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sleeper.pauses, std::vector<double>{1});
}

TEST(TransientTest, ACancelledPauseEndsTheRetriesAtOnce) {
    RecordingSleeper sleeper;
    // Cancels the very first pause. The caller then gets PauseCancelled in place of the 503 that
    // led to the pause, and the operation is not called again.
    sleeper.cancelAt = 0;
    int calls = 0;
    EXPECT_THROW(Transient::retry(sleeper, "Update",
                                  [&] {
                                      ++calls;
                                      throw CalendarWriteError("Update event", 503, std::nullopt, "");
                                  }),
                 PauseCancelled);
    EXPECT_EQ(calls, 1);
    // Were a cancelled pause transient, a retry around this one would start the work again.
    EXPECT_FALSE(Transient::isTransient(std::make_exception_ptr(PauseCancelled())));
}

TEST(TransientTest, RetryDelayFollowsTheBaseOrTheServersWish) {
    struct Case {
        int retry;
        std::optional<double> retryAfter;
        std::optional<double> pause;
    };
    // Retries are numbered from 1, and a number outside 1 to 2 has no pause, which is what ends
    // the loop. The limit of 20 s is inclusive: 20 is waited for, 20.5 gives none. A wish of 0 is
    // shorter than the base, so 1 stays.
    const Case cases[] = {
        {1, std::nullopt, 1}, {2, std::nullopt, 4}, {0, std::nullopt, std::nullopt}, {3, std::nullopt, std::nullopt},
        {1, 10, 10},          {2, 2.5, 4},          {1, 20, 20},                    {1, 20.5, std::nullopt},
        {2, -1, 4},           {1, std::nan(""), 1}, {1, 0, 1},
    };
    for (const auto& c : cases) {
        // The -99 only marks an absent Retry-After in the trace; no case uses it as a value.
        SCOPED_TRACE(testing::Message() << c.retry << " / " << c.retryAfter.value_or(-99));
        EXPECT_EQ(Transient::retryDelay(c.retry, c.retryAfter), c.pause);
    }
}

TEST(TransientTest, StopsWritingOnTheFifthFailureOrALongWait) {
    const auto plain = std::make_exception_ptr(CalendarWriteError("Update event", 500, std::nullopt, ""));
    const auto longWait = std::make_exception_ptr(CalendarWriteError("Update event", 429, 21, ""));
    const auto shortWait = std::make_exception_ptr(CalendarWriteError("Update event", 429, 20, ""));
    const auto noAnswer = std::make_exception_ptr(URLFailure(URLError{URLError::timedOut, "timed out", ""}));
    // Two separate reasons stop the writes: a count of five failures, with or without an HTTP
    // status, or a requested pause above 20 s, which needs just one failure. The pair 21 and 20
    // shows the same inclusive limit as in retryDelay.
    EXPECT_FALSE(Transient::shouldStopWrites(plain, 4));
    EXPECT_TRUE(Transient::shouldStopWrites(plain, 5));
    EXPECT_TRUE(Transient::shouldStopWrites(noAnswer, 5));
    EXPECT_TRUE(Transient::shouldStopWrites(longWait, 1));
    EXPECT_FALSE(Transient::shouldStopWrites(shortWait, 1));
    // A null pointer is accepted and, at this count, does not stop anything.
    EXPECT_FALSE(Transient::shouldStopWrites(nullptr, 1));
}

TEST(TransientTest, NotesSayWhyWritingStoppedOrTheServiceIsNotAnswering) {
    const auto status = [](std::int64_t code, std::optional<double> retryAfter = std::nullopt) {
        return std::make_exception_ptr(CalendarWriteError("Find calendar", code, retryAfter, ""));
    };
    // The long pause decides the wording here, since the count is only 1; 25.5 is shown as the
    // whole number 26.
    EXPECT_EQ(Transient::stopNote("Outlook", 1, status(429, 25.5)),
              "Outlook asked for a 26-second pause - stopping this pass's writes; the rest goes in next pass.");
    EXPECT_EQ(Transient::stopNote("Google", 5, status(503)),
              "5 writes failed in a row - Google is not answering; stopping this pass's writes. "
              "The rest goes in next pass.");
    // Infinity has no integer form, so the note must cope with it as text.
    EXPECT_EQ(Transient::stopNote("Google", 1, status(429, std::numeric_limits<double>::infinity())),
              "Google asked for a inf-second pause - stopping this pass's writes; the rest goes in next pass.");

    EXPECT_EQ(Transient::notAnsweringNote(status(503), "Google"), "Google is not answering (503) - trying again next pass");
    EXPECT_EQ(Transient::notAnsweringNote(status(429), "Outlook"),
              "Outlook asked for fewer requests (429) - trying again next pass");
    // No note for 403, nor for a transport failure below, so the caller has to handle an empty
    // result.
    EXPECT_EQ(Transient::notAnsweringNote(status(403), "Google"), std::nullopt);
    EXPECT_EQ(Transient::notAnsweringNote(std::make_exception_ptr(URLFailure(URLError{URLError::timedOut, "", ""})),
                                          "Google"),
              std::nullopt);
    // Only an error that carries an HTTP status yields one; a lost sign-in gives none.
    EXPECT_EQ(Transient::status(status(410)), 410);
    EXPECT_EQ(Transient::status(std::make_exception_ptr(SignInRequiredError("google", "x"))), std::nullopt);
}

TEST(CalendarWriteErrorTest, ItsTextCarriesTheWholeBody) {
    // Long enough to show that the message does not shorten the body.
    const std::string body(5000, 'x');
    const CalendarWriteError error("Create calendar", 403, 3.0, body);
    EXPECT_EQ(std::string(error.what()), "Create calendar failed: 403 - " + body);
    EXPECT_EQ(error.label(), "Create calendar");
    EXPECT_EQ(error.retryAfter(), 3.0);
}

}  // namespace
}  // namespace zorvimate
