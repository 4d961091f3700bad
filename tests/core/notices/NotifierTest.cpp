#include "core/notices/Notifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/FeedClock.hpp"
#include "support/LogCapture.hpp"
#include "support/RecordingSurface.hpp"

namespace zorvimate {
namespace {

std::vector<std::string> numberedLines(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

// The limit sits between 8 and 9. Eight lines pass unchanged, while nine become the first eight
// plus "and 1 more", and twenty become eight plus "and 12 more" (20 - 8). The counting line is
// extra, so a shortened notice has nine entries.
TEST(NotifierTest, LongNoticesShowEightLinesAndCountTheRest) {
    struct Case {
        int given;
        std::vector<std::string> shown;
    };
    std::vector<std::string> firstEight = numberedLines(8);
    std::vector<std::string> eightAndOne = firstEight;
    eightAndOne.push_back("\u2026and 1 more");
    std::vector<std::string> eightAndTwelve = firstEight;
    eightAndTwelve.push_back("\u2026and 12 more");
    const Case cases[] = {
        {1, numberedLines(1)},
        {8, firstEight},
        {9, eightAndOne},
        {20, eightAndTwelve},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        test::LogCapture log;
        test::InstalledSurface surface;
        Notifier::notice(numberedLines(c.given));
        // A fatal assertion, because the next line indexes the first notice. It also proves that a
        // long list arrives as one notice instead of being split into several.
        ASSERT_EQ(surface->notices().size(), 1u);
        EXPECT_EQ(surface->notices()[0], c.shown);
        std::string logged = "Notice: ";
        // The separator goes before each entry except the first. The expected log line is built
        // from the shortened list, so the log must carry the same "and N more" text as the surface
        // and not the full input.
        for (std::size_t i = 0; i < c.shown.size(); ++i) logged += (i ? "; " : "") + c.shown[i];
        EXPECT_EQ(log.lines(), std::vector<std::string>{logged});
    }
}

// With nowhere to show a message, the log is the fallback, and both kinds of message leave two
// entries: the usual one and one that says no surface was there.
TEST(NotifierTest, WithoutAnInstalledSurfaceEverythingReachesTheLog) {
    test::LogCapture log;
    Notifier::notice({"Added: Team meeting (Nov02 09:00)", "Removed: Lunch (Nov03 12:00)"});
    Notifier::alert(Notice{"Sign in to Outlook again", "Open it.", "Mon 3 Jun 14:05"});
    // For an alert the usual entry holds just the title. The fallback entry adds the body and the
    // last successful sync, because the log is then the one place where the user's instructions
    // survive.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Notice: Added: Team meeting (Nov02 09:00); Removed: Lunch (Nov03 12:00)",
                               "Notice (no notification surface): Added: Team meeting (Nov02 09:00); Removed: "
                               "Lunch (Nov03 12:00)",
                               "Alert: Sign in to Outlook again",
                               "Alert (no notification surface): Sign in to Outlook again. Open it. Last "
                               "successful sync: Mon 3 Jun 14:05",
                           }));
}

TEST(NotifierTest, AlertTextsFollowTheEdition) {
    const Product& general = Product::general();
    const Product& crew = Product::crew();
    const date::time_zone* paris = FeedClock::findZone("Europe/Paris");
    ASSERT_NE(paris, nullptr);
    // 2024-06-03 12:05 UTC is 14:05 in Paris, a Monday.
    const Instant since = WallTime{2024, 6, 3, 12, 5, 0}.utcDate();
    // Pairs a builder's result with the full Notice expected from it. The last-sync texts "x",
    // "y", "z" and "w" are arbitrary on purpose: builders must pass that text through without
    // parsing or reformatting it.
    struct Case {
        std::string name;
        Notice built;
        Notice expected;
    };
    const Case cases[] = {
        {"password, general", Notifier::passwordRejected(general, "Mon 3 Jun 14:05"),
         {"Your feed password was rejected",
          "The feed server rejected your feed password, so your calendar is no longer updating. Open Zorvimate to "
          "enter the new password.",
          "Mon 3 Jun 14:05"}},
        {"password, crew", Notifier::passwordRejected(crew, "x"),
         {"Your QVR+ password was rejected",
          "Ombrel rejected your QVR+ sync password, so your calendar is no longer updating. Open Lumbrix to enter "
          "the new password.",
          "x"}},
        {"failing, in the given zone", Notifier::failing(since, "The server did not answer.", "y", *paris),
         {"Syncing has been failing", "Failing since Mon 3 Jun 14:05. The server did not answer.", "y"}},
        {"missing calendar with a name", Notifier::calendarMissing(general, "Google", "Work", "Pick another.", "z"),
         {"Your calendar no longer exists",
          "Your Google calendar 'Work' no longer exists, so nothing is being updated. Open Zorvimate. Pick another.",
          "z"}},
        {"missing calendar without a name has no quotes",
         Notifier::calendarMissing(general, "Outlook", "", "Pick another.", "z"),
         {"Your calendar no longer exists",
          "Your Outlook calendar no longer exists, so nothing is being updated. Open Zorvimate. Pick another.", "z"}},
        {"sign-in", Notifier::signInRequired(crew, "Outlook", "w"),
         {"Sign in to Outlook again",
          "Lumbrix can no longer sign in to Outlook, so your schedule is not being written there. Open Lumbrix, go "
          "to Settings, and press Sign in on the Outlook row.",
          "w"}},
    };
    // The notices were already built while the table was initialised, so the trace names the case
    // for a failed comparison but not for an exception thrown by a builder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
}

// The sample failure is dated three hours before the given time: now is 17:05 UTC and the alert
// says 14:05. Passing both the instant and the zone keeps that text independent of the machine
// running it.
TEST(NotifierTest, TheTestShowsTheEditionsSamplesAndFourMarkedAlerts) {
    const date::time_zone* utc = FeedClock::findZone("UTC");
    ASSERT_NE(utc, nullptr);
    const Instant now = WallTime{2024, 6, 3, 17, 5, 0}.utcDate();
    struct Case {
        const Product& product;
        std::vector<std::string> lines;
        std::string calendarName;
    };
    const Case cases[] = {
        {Product::general(),
         {"Added: Team meeting (Nov02 09:00)", "Changed: Dentist (Nov03 14:30)", "Removed: Team meeting (Nov05 09:00)",
          "(this is a TEST notification)"},
         "My calendar"},
        {Product::crew(),
         {"Added trip: W5TEST (Aug01 08:00)", "Removed schedule code: LSR (Aug02 00:01)",
          "Hotel/transportation change: W5TEST (Aug01 08:00)", "(this is a TEST notification)"},
         "Ombrel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product.name);
        test::LogCapture log;
        test::InstalledSurface surface;
        Notifier::sendTest(c.product, "Google", now, *utc);
        // The samples must come as one notice holding four lines in this order. Four is below the
        // limit of eight, so nothing is shortened.
        EXPECT_EQ(surface->notices(), std::vector<std::vector<std::string>>{c.lines});
        const std::vector<Notice> alerts = surface->alerts();
        ASSERT_EQ(alerts.size(), 4u);
        // Starts with a space because it is appended to a title. In the notice above, the same
        // words stand as a separate last line.
        const std::string mark = " (this is a TEST notification)";
        EXPECT_EQ(alerts[0].title, "Your " + c.product.feed.passwordShort + " was rejected" + mark);
        EXPECT_EQ(alerts[1], (Notice{"Syncing has been failing" + mark, "Failing since Mon 3 Jun 14:05. This is a test.",
                                     "just now"}));
        // The expected alert comes from the real builder, and the mark is then added to the title
        // alone. The body must therefore be exactly what a genuine alert would say for this
        // edition's calendar name.
        Notice missing = Notifier::calendarMissing(c.product, "Google", c.calendarName, "Create a new one.", "just now");
        missing.title += mark;
        EXPECT_EQ(alerts[2], missing);
        EXPECT_EQ(alerts[3].title, "Sign in to Google again" + mark);
        for (const auto& alert : alerts) EXPECT_EQ(alert.lastSync, "just now");
        // Alerts are logged even when a surface took them, so four shown alerts mean four log
        // entries as well.
        EXPECT_EQ(log.startingWith("Alert: ").size(), 4u);
    }
}

}  // namespace
}  // namespace zorvimate
