/*
 * Checks which tabs, banner and footer the settings window shows, all worked out by static
 * functions from plain values, without a window or a settings file. Each table pairs a sync status
 * with the expected texts, and for the banner the tab in view matters as well. Button titles for
 * fixes come from a function that the caller passes in, so the tests bring their own.
 */
#include "app/settings/SettingsWindowPresenter.hpp"

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

// Passed to banner() to name the button of a fix. The provider id goes in unchanged, so outlook
// gives "Sign in to outlook…" in lower case. The switch has no default branch; the empty text
// after it covers a value outside the listed kinds.
std::string title(const Fix& fix) {
    switch (fix.kind) {
        case Fix::Kind::signIn: return "Sign in to " + fix.provider + "\u2026";
        case Fix::Kind::calendar: return "Choose calendar\u2026";
        case Fix::Kind::terms: return "Review terms\u2026";
        case Fix::Kind::feed: return "Enter feed\u2026";
        case Fix::Kind::unlock: return "Unlock\u2026";
    }
    return {};
}

TEST(SettingsWindowPresenterTest, TabsInOrderWithTheEditionsFeedName) {
    std::vector<std::string> tags;
    for (const auto& t : SettingsWindowPresenter::tabs(FeedProvider::general())) tags.push_back(t.tag);
    // Comparing the whole list pins both the order and the set of tabs, and the label checks below
    // rely on that order for their indexes.
    EXPECT_EQ(tags, (std::vector<std::string>{"general", "feed", "sync", "events", "notifications", "history"}));
    EXPECT_EQ(SettingsWindowPresenter::tabs(FeedProvider::general())[1].label, "Feed");
    EXPECT_EQ(SettingsWindowPresenter::tabs(FeedProvider::crew())[1].label, "QVR+");
    EXPECT_EQ(SettingsWindowPresenter::tabs(FeedProvider::general())[2].label, "Calendars");
}

TEST(SettingsWindowPresenterTest, FixesLeadToTheirTab) {
    struct Case {
        Fix fix;
        const char* tab;
    };
    // Calendar and sign-in fixes lead to the sync tab whichever provider they name, even an empty
    // one. Only the unlock depends on its provider: without one it leads to the feed, with
    // "google" to sync.
    const Case cases[] = {
        {Fix::calendar(""), "sync"}, {Fix::calendar("google"), "sync"}, {Fix::signIn("outlook"), "sync"},
        {Fix::terms(), "general"},   {Fix::feed(), "feed"},
        // The unlock is offered where what waits for it would show.
        {Fix::unlock(), "feed"},     {Fix::unlock("google"), "sync"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        EXPECT_EQ(SettingsWindowPresenter::fixTab(c.fix), c.tab);
    }
    EXPECT_EQ(SettingsWindowPresenter::tabForFocus(std::nullopt), std::nullopt);
    EXPECT_EQ(SettingsWindowPresenter::tabForFocus("sync"), "sync");
    EXPECT_EQ(SettingsWindowPresenter::tabForFocus("nowhere"), "nowhere");  // kept as it is
}

TEST(SettingsWindowPresenterTest, BannerHintAndButtonPerStatus) {
    using A = BannerButton::Action;
    struct Case {
        const char* name;
        SyncStatus status;
        // The tab in view, not the tab where the fix belongs. Whether the two match decides the
        // hint for most fixes and whether a button is needed.
        const char* tab;
        std::string headline;
        std::string hint;
        // An empty value means that the banner must show no button, not that the button goes
        // unchecked.
        std::optional<BannerButton> button;
    };
    // Builds a status with a problem. The default text lets each case state only what matters to
    // it, and settingUp stays false unless the case is about the first setup.
    const auto problem = [](std::optional<Fix> fix, std::string text = "Something is wrong", bool settingUp = false) {
        return SyncStatus{true, std::move(text), std::move(fix), settingUp};
    };
    // Two calendar fixes behave differently on the sync tab: one that names google keeps its
    // "Choose calendar…" button, while one with an empty provider has none, as the hint already
    // points to the buttons below. On another tab the empty one turns into "Show me". The feed fix
    // follows the same pattern, whereas terms and unlock have a button of their own.
    const Case cases[] = {
        {"no fix", problem(std::nullopt), "general", "Something is wrong",
         "Zorvimate keeps trying. Open log has the details.", BannerButton{"Open log", A::openLog}},
        {"calendar fix on its tab", problem(Fix::calendar("google")), "sync", "Something is wrong",
         "Use the buttons below.", BannerButton{"Choose calendar\u2026", A::perform}},
        {"sign-in fix elsewhere", problem(Fix::signIn("outlook")), "feed", "Something is wrong",
         "Zorvimate is not syncing until this is fixed.", BannerButton{"Sign in to outlook\u2026", A::perform}},
        {"no calendar on, on its tab", problem(Fix::calendar("")), "sync", "Something is wrong",
         "Use the buttons below.", std::nullopt},
        {"no calendar on, elsewhere", problem(Fix::calendar("")), "general", "Something is wrong",
         "Zorvimate is not syncing until this is fixed.", BannerButton{"Show me", A::perform}},
        {"terms on every tab", problem(Fix::terms()), "history", "Something is wrong",
         "Zorvimate starts once you agree.", BannerButton{"Review terms\u2026", A::perform}},
        {"feed on its tab", problem(Fix::feed()), "feed", "Something is wrong",
         "Enter it below and press Check and save.", std::nullopt},
        {"feed elsewhere", problem(Fix::feed()), "sync", "Something is wrong", "Zorvimate cannot sync until it is.",
         BannerButton{"Show me", A::perform}},
        // A locked keyring's fix is the unlock itself, on every tab.
        {"unlock", problem(Fix::unlock(), "The keyring is locked"), "feed", "The keyring is locked",
         "What is stored in it stays as it is; Zorvimate reads it once it is unlocked.",
         BannerButton{"Unlock\u2026", A::perform}},
        {"setting up lower-cases the first letter only", problem(Fix::feed(), "Your Feed is not set up", true),
         "feed", "Getting set up: your Feed is not set up", "Enter it below and press Check and save.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Banner b = SettingsWindowPresenter::banner(c.status, c.tab, "Zorvimate", title);
        EXPECT_TRUE(b.shown);
        EXPECT_EQ(b.settingUp, c.status.settingUp);
        EXPECT_EQ(b.headline, c.headline);
        EXPECT_EQ(b.hint, c.hint);
        EXPECT_EQ(b.button, c.button);
    }
    // A default status carries no problem, so there is nothing to show.
    EXPECT_FALSE(SettingsWindowPresenter::banner(SyncStatus{}, "general", "Zorvimate", title).shown);
}

TEST(SettingsWindowPresenterTest, FooterState) {
    using S = Footer::State;
    struct Case {
        const char* name;
        bool syncing;
        const char* progress;
        SyncStatus status;
        const char* note;
        // In these cases the third value is true only when there is a note and no sync is running,
        // and the fourth is false only during a sync.
        Footer expected;
    };
    // The last two statuses both carry a problem with the same feed fix. Their final flag,
    // settingUp, is what separates "Not set up yet" from "Not syncing".
    const SyncStatus fine{false, "Synced", std::nullopt, false};
    const SyncStatus broken{true, "Broken", Fix::feed(), false};
    const SyncStatus setup{true, "Feed not set", Fix::feed(), true};
    const Case cases[] = {
        {"all well", false, "", fine, "", {S::ok, "Synced at 09:14", false, true}},
        {"syncing without progress", true, "", fine, "", {S::syncing, "Syncing\u2026", false, false}},
        {"syncing with progress", true, "Outlook 3 of 9", fine, "", {S::syncing, "Syncing\u2026  Outlook 3 of 9", false, false}},
        {"not set up", false, "", setup, "", {S::notSetUp, "Not set up yet", false, true}},
        {"not syncing", false, "", broken, "", {S::notSyncing, "Not syncing", false, true}},
        {"what's new while idle", false, "", fine, "New things", {S::ok, "Synced at 09:14", true, true}},
        {"what's new hides while syncing", true, "", fine, "New things", {S::syncing, "Syncing\u2026", false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text of the last sync is passed in ready-made, so no clock is involved. Each case
        // gets it, but only the ok state may show it.
        EXPECT_EQ(SettingsWindowPresenter::footer(c.syncing, c.progress, c.status, "Synced at 09:14", c.note),
                  c.expected);
    }
}

}  // namespace
}  // namespace zorvimate
