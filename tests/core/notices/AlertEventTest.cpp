/*
 * Pins the exact wording and timing that AlertEvent produces for a calendar reminder about stopped
 * syncing. The text checks pass a kind and a Product, so one failure can be worded for either
 * edition; the expected strings are written out in full, and a changed word or line break fails
 * the test. The timing checks pass a WallTime and compare the slot and day key computed from it,
 * with no clock read here.
 */
#include "core/notices/AlertEvent.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

TEST(AlertEventTest, ThePasswordKindNamesTheServerEveryOtherKindIsGeneric) {
    const Product& general = Product::general();
    const Product& crew = Product::crew();
    EXPECT_EQ(AlertEvent::title(AlertEvent::passwordKind, crew),
              "\u26A0 Lumbrix: Ombrel rejected your sync password \u2014 your calendar has stopped updating");
    EXPECT_EQ(AlertEvent::title(AlertEvent::passwordKind, general),
              "\u26A0 Zorvimate: The feed server rejected your sync password \u2014 your calendar has stopped updating");
    // None of these equals passwordKind, so they fall back to the generic wording; the empty kind
    // is accepted like any unknown one.
    for (const std::string_view kind : {"", "disk-full", "QVR-PASSWORD"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(AlertEvent::title(kind, general), "\u26A0 Zorvimate needs attention \u2014 syncing has stopped");
        EXPECT_EQ(AlertEvent::headline(kind, general), "Syncing has stopped and needs your attention.");
    }
    EXPECT_EQ(AlertEvent::headline(AlertEvent::passwordKind, crew), crew.feed.passwordRejectedExplanation);
}

TEST(AlertEventTest, BodyIsFourParagraphsEndingWithoutALineFeed) {
    const Product& crew = Product::crew();
    const std::string body = AlertEvent::body("other", "Tue 4 Jun 09:05", crew);
    EXPECT_EQ(body,
              "Syncing has stopped and needs your attention.\n\n"
              "Open Lumbrix, go to Settings, and enter the new QVR+ sync password.\n\n"
              "Last successful sync: Tue 4 Jun 09:05\n\n"
              "This event was placed by Lumbrix and deletes itself as soon as syncing recovers. "
              "While the problem stands it will remind you once a day.");
    // rfind with position 0 can match only at the start, so a result of 0 means the body begins
    // with this text. Only the first paragraph changes with the kind; the Open paragraph still
    // follows it.
    EXPECT_EQ(AlertEvent::body(AlertEvent::passwordKind, "unknown", crew).rfind(
                  crew.feed.passwordRejectedExplanation + "\n\nOpen Lumbrix", 0),
              0U);
}

TEST(AlertEventTest, PausedMessageUsesTheEditionsPasswordWords) {
    EXPECT_EQ(AlertEvent::pausedMessage("Sync", Product::crew()),
              "Sync skipped: stored QVR+ password was rejected earlier. Polling is paused until it is updated. "
              "Open Lumbrix, go to Settings, and enter the new QVR+ sync password.");
}

TEST(AlertEventTest, SlotRunsHalfAnHourFromHalfAnHourAheadAcrossMidnight) {
    struct Case {
        WallTime now, start, end;
    };
    // The start is now plus 30 minutes and the end now plus 60, with seconds kept: 23:45:10 on 31
    // December gives 00:15:10 to 00:45:10 on 1 January, so day, month and year must all carry.
    const Case cases[] = {
        {{2024, 6, 3, 10, 0, 0}, {2024, 6, 3, 10, 30, 0}, {2024, 6, 3, 11, 0, 0}},
        {{2024, 6, 3, 23, 40, 0}, {2024, 6, 4, 0, 10, 0}, {2024, 6, 4, 0, 40, 0}},
        {{2024, 12, 31, 23, 45, 10}, {2025, 1, 1, 0, 15, 10}, {2025, 1, 1, 0, 45, 10}},
        // A wall time in a spring-forward gap moves by exactly half an hour.
        {{2024, 3, 31, 1, 45, 0}, {2024, 3, 31, 2, 15, 0}, {2024, 3, 31, 2, 45, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.description());
        EXPECT_EQ(AlertEvent::slotStart(c.now), c.start);
        EXPECT_EQ(AlertEvent::slotEnd(c.now), c.end);
    }
    // The key drops the time and pads month and day to two digits.
    EXPECT_EQ(AlertEvent::dayKey({2024, 6, 3, 23, 59, 0}), "2024-06-03");
}

}  // namespace
}  // namespace zorvimate
