/*
 * Pins down what a fetch result says about itself: status names that survive a trip through text,
 * equality that notices a change in a single field, and the questions callers ask of a finished
 * fetch. Those answers come from the status, the HTTP code and curl's exit code read together, so
 * they are tested as tables, one hand-built result to a row. A row states the answer to each
 * question it asks, the negative ones too, so a change that widens one class shows up where it
 * begins to overlap another. No network is involved.
 */
#include "core/fetch/FetchResult.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvimate {
namespace {

TEST(FetchResultTest, StatusTextsReadBackExactly) {
    for (FetchStatus status : {FetchStatus::ok, FetchStatus::unauthorized, FetchStatus::notCalendar,
                               FetchStatus::networkError}) {
        SCOPED_TRACE(std::string(fetchStatusText(status)));
        EXPECT_EQ(parseFetchStatus(fetchStatusText(status)), status);
    }
    EXPECT_EQ(fetchStatusText(FetchStatus::notCalendar), "notCalendar");
    EXPECT_EQ(parseFetchStatus("OK"), std::nullopt);  // case matters
    EXPECT_EQ(parseFetchStatus("notcalendar"), std::nullopt);
    EXPECT_EQ(parseFetchStatus(""), std::nullopt);
}

TEST(FetchResultTest, ResultsDifferingInAnyFieldAreNotEqual) {
    // In order: status, ics, error, curlRan, httpCode, curlExit, urlErrorCode. via and rung are
    // not constructor arguments and start as "" and 0.
    const FetchResult base(FetchStatus::ok, "BEGIN:VCALENDAR", std::nullopt, true, 200, -1, std::nullopt);
    EXPECT_EQ(base.via, "");
    EXPECT_EQ(base.rung, 0);

    FetchResult via = base;
    via.via = "curl";
    EXPECT_NE(via, base);
    FetchResult rung = base;
    rung.rung = 2;
    EXPECT_NE(rung, base);
    FetchResult urlCode = base;
    urlCode.urlErrorCode = 0;  // present zero differs from absent
    EXPECT_NE(urlCode, base);
    FetchResult noIcs = base;
    noIcs.ics.reset();
    EXPECT_NE(noIcs, base);
    EXPECT_EQ(FetchResult(base), base);
}

// The HTTP code decides throttling whatever the status says, so unauthorized with 403 is a
// throttle and not a refusal. Silence needs both networkError and code 0: notCalendar with code 0
// is a refusal, and a 500 is an ordinary failure that was heard.
TEST(FetchResultTest, ClassifiesThrottleSilenceAndSignInRefusal) {
    struct Case {
        const char* name;
        FetchStatus status;
        std::int64_t code;
        bool throttle;
        bool heardNothing;
        bool signInRefusal;
    };
    const Case cases[] = {
        {"401 refuses the sign-in", FetchStatus::unauthorized, 401, false, false, true},
        {"login page with 200 refuses the sign-in", FetchStatus::notCalendar, 200, false, false, true},
        {"notCalendar from curl without a code", FetchStatus::notCalendar, 0, false, false, true},
        {"403 is throttling, not a refusal", FetchStatus::networkError, 403, true, false, false},
        {"429 is throttling", FetchStatus::networkError, 429, true, false, false},
        {"unauthorized with 403 is still throttling", FetchStatus::unauthorized, 403, true, false, false},
        {"no reply at all", FetchStatus::networkError, 0, false, true, false},
        {"500 was heard", FetchStatus::networkError, 500, false, false, false},
        {"success", FetchStatus::ok, 200, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result(c.status, std::nullopt, "x", true, c.code, -1, std::nullopt);
        EXPECT_EQ(result.isThrottle(), c.throttle);
        // The static form sees only the code, so the member must reach the same answer without
        // help from the status.
        EXPECT_EQ(FetchResult::isThrottle(c.code), c.throttle);
        EXPECT_EQ(result.heardNothing(), c.heardNothing);
        EXPECT_EQ(result.isSignInRefusal(), c.signInRefusal);
    }
}

TEST(FetchResultTest, AFeedPastTheSizeLimitWasHeard) {
    // 64 * 1024 * 1024 is a whole number of binary megabytes and is worded as 64 MB, while 1000 is
    // not and is given in bytes.
    EXPECT_THAT(FetchResult::tooLargeText(64 * 1024 * 1024), ::testing::HasSubstr("the feed is larger than 64 MB"));
    EXPECT_THAT(FetchResult::tooLargeText(1000), ::testing::HasSubstr("the feed is larger than 1000 bytes"));
    struct Case {
        const char* name;
        FetchResult result;
        bool tooLarge;
        bool heardNothing;
    };
    // curl exits with 63 when a transfer passes the maximum size and with 28 on a time-out. Both
    // can come with HTTP code 0, so the exit code has to keep an oversized feed from being counted
    // as silence.
    const Case cases[] = {
        {"curl stopped without a status line", FetchResult::tooLarge(1000, 0, 63, std::nullopt), true, false},
        {"the URL session stopped it", FetchResult::tooLarge(1000, 200, -1, URLError::dataLengthExceedsMaximum),
         true, false},
        {"curl's own exit 63 with no status",
         FetchResult(FetchStatus::networkError, std::nullopt, "x", true, 0, 63, std::nullopt), true, false},
        {"a time-out heard nothing", FetchResult(FetchStatus::networkError, std::nullopt, "x", true, 0, 28, {}), false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.isTooLarge(), c.tooLarge);
        EXPECT_EQ(c.result.heardNothing(), c.heardNothing);
    }
}

}  // namespace
}  // namespace zorvimate
