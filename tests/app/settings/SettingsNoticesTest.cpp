/*
 * Checks the wording of the settings window's notices and of its about, keyring, data folder and
 * put-back parts. The results here follow from the arguments alone, so no fake is needed and the
 * tests can run in any order. Nearly all texts are compared in full, so a change of wording has to
 * be made here too.
 */
#include "app/settings/SettingsNotices.hpp"

#include <gtest/gtest.h>

#include "app/settings/SettingsPanels.hpp"

namespace zorvimate {
namespace {

// A notice needs the problem flag and a fix that this part handles. The status text comes first
// and the fix adds what to press and on which provider's row.
TEST(SettingsNoticesTest, CalendarProblemNoticePerFix) {
    struct Case {
        const char* name;
        SyncStatus status;
        const char* notice;
    };
    // A calendar fix without a provider replaces the status text altogether, so "Anything" does
    // not show up in the notice. Feed and terms fixes give an empty notice; the feed section has
    // its own warning for the former. The row without a problem still carries a fix, which proves
    // that the flag is tested as well.
    const Case cases[] = {
        {"sign-in google", {true, "Google needs you to sign in again", Fix::signIn("google"), false},
         "Google needs you to sign in again. Press Sign in\u2026 on the Google row below."},
        {"sign-in outlook", {true, "Outlook needs you to sign in again", Fix::signIn("outlook"), false},
         "Outlook needs you to sign in again. Press Sign in\u2026 on the Outlook row below."},
        {"no calendar on, whatever the text", {true, "Anything", Fix::calendar(""), false},
         "No calendar is switched on. Sign in to Outlook or Google below and choose a calendar - that switches it "
         "on."},
        {"google calendar gone", {true, "Your Google calendar is gone", Fix::calendar("google"), false},
         "Your Google calendar is gone. Press New calendar\u2026 (or Create calendar\u2026) on the Google row below."},
        {"outlook calendar gone", {true, "Your Outlook calendar is gone", Fix::calendar("outlook"), false},
         "Your Outlook calendar is gone. Press Change\u2026 (or Choose\u2026) on the Outlook row below."},
        {"feed fix says nothing here", {true, "Password rejected", Fix::feed(), false}, ""},
        {"terms fix says nothing here", {true, "Terms", Fix::terms(), false}, ""},
        {"no problem", {false, "Synced", Fix::calendar(""), false}, ""},
        {"a problem without a fix", {true, "Network down", std::nullopt, false}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsNotices::problemNotice(c.status), c.notice);
    }
}

TEST(SettingsNoticesTest, FixedTextsUseThePlatformWords) {
    EXPECT_EQ(SettingsNotices::notificationsDenied("Zorvimate"),
              "Your desktop has notifications for Zorvimate turned off, so none of these can appear. The system "
              "setting wins over the switches below.");
    EXPECT_FALSE(SettingsNotices::offersNotificationSettings);
    EXPECT_EQ(SettingsNotices::updateSwitchNote("Zorvimate"),
              "Look for a new version of Zorvimate once a day and offer it. Off, the menu's Check for Updates\u2026 "
              "still works whenever you choose.");
    // The log wording differs from the note beside the switch, and each position of the switch has
    // its own line.
    EXPECT_EQ(SettingsNotices::updateSwitchLogLine(true), "Checking for updates automatically, once a day.");
    EXPECT_EQ(SettingsNotices::updateSwitchLogLine(false),
              "Automatic update checks turned off - Check for Updates\u2026 in the menu still works.");
}

TEST(SettingsPanelsTest, AboutTexts) {
    const Product& p = Product::general();
    EXPECT_EQ(SettingsPanels::aboutTitle(p), "Zorvimate for Linux");
    EXPECT_EQ(SettingsPanels::versionLine("1.2", "34"), "Version 1.2 (34) - direct download");
    // Without a build number a question mark takes its place, so the line keeps its form.
    EXPECT_EQ(SettingsPanels::versionLine("1.2", std::nullopt), "Version 1.2 (?) - direct download");
    EXPECT_EQ(SettingsPanels::updateLine("1.3", "Faster sync."), "Version 1.3 is available: Faster sync.");
    // Empty release notes end the sentence after "available", leaving no colon with nothing behind
    // it.
    EXPECT_EQ(SettingsPanels::updateLine("1.3", ""), "Version 1.3 is available.");
    // Compares order as well as content. The mail entry shows the bare address as its label and
    // carries the mailto: scheme in its target.
    EXPECT_EQ(SettingsPanels::links(p),
              (std::vector<PanelLink>{{"zorvimate.app", "https://zorvimate.app"},
                                      {"support@zorvimate.app", "mailto:support@zorvimate.app"},
                                      {"Terms of Service", "https://zorvimate.app/terms"},
                                      {"Privacy Policy", "https://zorvimate.app/privacy"}}));
    EXPECT_EQ(SettingsPanels::keyringTestTitle(), "Test Keyring");
    EXPECT_EQ(SettingsPanels::dataFolderLine("/home/a/.local/share/Zorvimate"),
              "Data folder: /home/a/.local/share/Zorvimate");
}

TEST(SettingsPanelsTest, PutBackButtons) {
    EXPECT_EQ(SettingsPanels::putBackTitle(Providers::outlook), "Put back into my Outlook calendar\u2026");
    EXPECT_EQ(SettingsPanels::putBackTitle(Providers::google), "Put back into my Google calendar\u2026");
    struct Case {
        const char* name;
        std::size_t history;
        bool signedIn;
        SettingsSnapshot settings;
        bool enabled;
    };
    // Three conditions must hold together: a non-empty archive, a signed-in account and the
    // provider's own switch set to on. Each disabled row breaks exactly one of them, so dropping a
    // condition fails a row.
    const Case cases[] = {
        {"no archive yet", 0, true, {{"SyncGoogle", "1"}}, false},
        {"archive, signed in, on", 12, true, {{"SyncGoogle", "1"}}, true},
        {"switched off", 12, true, {{"SyncGoogle", "0"}}, false},
        {"on but not signed in", 12, false, {{"SyncGoogle", "1"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsPanels::putBackEnabled(c.history, c.signedIn, c.settings, Providers::google), c.enabled);
    }
    const std::string text = SettingsPanels::historyExplanation(Product::general());
    // Looks for two fragments instead of the whole text, so the rest of the explanation can be
    // reworded without touching this test.
    EXPECT_NE(text.find("keeps every event it has ever seen, here on this computer."), std::string::npos);
    EXPECT_NE(text.find("Put back writes the past events into"), std::string::npos);
}

}  // namespace
}  // namespace zorvimate
