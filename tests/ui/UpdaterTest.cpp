/*
 * Drives the updater through whole checks without network, screen or real waiting. A test sets the
 * reply that the fetch callback will return, starts a check or moves the virtual time, lets the
 * dispatcher run, and then looks at the addresses fetched, the questions asked, the pages opened
 * and the update announced. The configuration is a real file in a temporary directory, which the
 * updater and the tests both read and write.
 */
#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "ShellFakes.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"
#include "ui/Updater.hpp"

namespace zorvimate {
namespace {

class UpdaterTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the updater is constructed while its
    // configuration file does not exist yet. The tests count on it reading the file later, when it
    // checks.
    UpdaterTest() {
        UpdaterConfig{"https://updates.example/feed.json", true}.save(configFile());
        updater.onFound = [this](const std::string& version, const std::string& note) {
            found.emplace_back(version, note);
        };
    }

    std::filesystem::path configFile() const { return dir / "updates.json"; }

    FeedProbe answer(std::string body) { return {true, std::move(body)}; }

    // The order of these members matters: the dispatcher takes the clock, and the updater takes
    // the directory, the fakes and a callback that uses the two members just above it, so it comes
    // after them.
    test::TempDir dir;
    test::VirtualClock clock{Instant{}};
    test::VirtualDispatcher dispatcher{clock};
    test::RecordingPrompter prompter;
    test::RecordingOpener opener;
    std::vector<std::string> fetched;
    // Left as it is, this stands for a feed that did not answer. It is returned for each fetch
    // until a test replaces it.
    FeedProbe reply;
    Updater updater{dispatcher, prompter, opener, BuildInfo{"2.0", "200"}, configFile(),
                    [this](const std::string& address) {
                        fetched.push_back(address);
                        return reply;
                    }};
    std::vector<std::pair<std::string, std::string>> found;
};

constexpr std::string_view newer =
    R"({"releases":[{"displayVersion":"2.1","version":"214","notes":"<p>Quicker sync</p>","downloadPage":"https://example.org/get"}]})";

TEST_F(UpdaterTest, AnnouncesANewerReleaseAndOpensItsPage) {
    reply = answer(std::string(newer));
    updater.checkForUpdatesNow();
    dispatcher.runUntilIdle();

    EXPECT_EQ(fetched, std::vector<std::string>{"https://updates.example/feed.json"});
    EXPECT_EQ(updater.available.get(), (AvailableUpdate{"2.1 (214)", "Quicker sync"}));
    // The callback gets the bare display version, while the available update carries the build as
    // well. Both get the note with its tags removed.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"2.1", "Quicker sync"}}));
    ASSERT_EQ(prompter.asked.size(), 1u);
    const auto& shown = prompter.asked[0].question;
    EXPECT_EQ(shown.title, "A new version of Zorvimate is available");
    EXPECT_NE(shown.message.find("Version 2.1 (214) is available; you have 2.0 (200)."), std::string::npos);
    EXPECT_NE(shown.message.find("Quicker sync"), std::string::npos);
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Open Download Page", "Later"}));
    // The answer is an index into the buttons, so 0 is "Open Download Page". The page opens within
    // this call, with no further run of the dispatcher.
    prompter.asked[0].answer(0);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.org/get"});
}

TEST_F(UpdaterTest, AFailedCheckShowsTheAlertThenLogsAndChangesNothing) {
    struct Case {
        const char* name;
        FeedProbe reply;
    };
    // The last two replies did arrive, but a body that is not a feed ends in the same alert and
    // log line as silence.
    const Case cases[] = {
        {"no answer", FeedProbe{}},
        {"not JSON", answer("<html>maintenance</html>")},
        {"JSON of another shape", answer(R"({"version":"2.1"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so earlier questions are dropped to let each row count
        // exactly one.
        prompter.asked.clear();
        reply = c.reply;
        test::LogCapture log;
        updater.checkForUpdatesNow();
        dispatcher.runUntilIdle();
        ASSERT_EQ(prompter.asked.size(), 1u);
        const auto& shown = prompter.asked[0].question;
        EXPECT_EQ(shown.title, "Could not check for updates just now");
        EXPECT_EQ(shown.message,
                  "Zorvimate could not reach zorvimate.app to look for a newer version. Nothing is wrong with Zorvimate - "
                  "it carries on syncing - and it checks again by itself once a day. You have version 2.0 (200).");
        EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
        EXPECT_TRUE(log.lines().empty()) << "the line follows the alert";
        prompter.asked[0].answer(0);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Check for updates: the update feed did not answer; nothing changed."});
        EXPECT_FALSE(updater.available.get());
        EXPECT_TRUE(found.empty());
    }
}

TEST_F(UpdaterTest, NoNewerReleaseClearsTheAnnouncedOne) {
    reply = answer(std::string(newer));
    updater.checkForUpdatesNow();
    dispatcher.runUntilIdle();
    ASSERT_TRUE(updater.available.get());

    // Build 200 is the running one, so it is not newer, and the update announced before must go.
    reply = answer(R"({"releases":[{"displayVersion":"2.0","version":"200"}]})");
    updater.checkForUpdatesNow();
    dispatcher.runUntilIdle();
    EXPECT_FALSE(updater.available.get());
    EXPECT_EQ(prompter.asked.back().question.title, "You're up to date");
}

TEST_F(UpdaterTest, WithoutAFeedAddressNothingIsFetched) {
    // Overwrites the file the fixture saved, after the updater was built; the check still sees
    // that the address is gone.
    UpdaterConfig{std::nullopt, true}.save(configFile());
    updater.checkForUpdatesNow();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(fetched.empty());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].question.title, "No update feed is set up");
}

TEST_F(UpdaterTest, ChecksDailyOnItsOwnWhileTheSwitchIsOn) {
    reply = answer(std::string(newer));
    updater.start();
    // The first automatic check comes 60 seconds after the start: nothing at 59, one fetch a
    // second later.
    dispatcher.advance(59);
    EXPECT_TRUE(fetched.empty());
    dispatcher.advance(1);
    EXPECT_EQ(fetched.size(), 1u);
    EXPECT_TRUE(updater.available.get());
    EXPECT_TRUE(prompter.asked.empty()) << "an automatic check asks nothing";

    updater.setAutomaticChecks(false);
    EXPECT_FALSE(UpdaterConfig::load(configFile()).automaticChecks);
    // Storing the switch must keep the feed address that shares the file with it.
    EXPECT_EQ(UpdaterConfig::load(configFile()).feedAddress, "https://updates.example/feed.json");
    dispatcher.advance(24 * 60 * 60);
    EXPECT_EQ(fetched.size(), 1u);

    updater.setAutomaticChecks(true);
    // A day after the switch is back on brings exactly one more fetch; the day spent switched off
    // is not made up for.
    dispatcher.advance(24 * 60 * 60);
    EXPECT_EQ(fetched.size(), 2u);
}

TEST_F(UpdaterTest, AMissingOrDamagedConfigurationGivesTheDefaults) {
    // Values of the wrong type are ignored, not converted: the number 7 gives no address, and
    // "yes" leaves the switch at its default, which is on.
    for (const std::string_view text : {"", "not json", R"({"FeedURL": 7, "AutomaticChecks": "yes"})"}) {
        SCOPED_TRACE(text);
        test::writeFile(configFile(), text);
        const auto config = UpdaterConfig::load(configFile());
        EXPECT_FALSE(config.feedAddress);
        EXPECT_TRUE(config.automaticChecks);
    }
    EXPECT_TRUE(UpdaterConfig::load(dir / "absent.json").automaticChecks);
}

}  // namespace
}  // namespace zorvimate
