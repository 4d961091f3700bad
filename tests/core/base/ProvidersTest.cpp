/*
 * Checks how provider definitions are looked up and how sync switches, warning flags and advice
 * texts are read from a settings snapshot. The snapshots are built inline and passed as arguments,
 * so a test's whole input is visible next to its expected result. Lookup comes first because the
 * later questions build on it: an id or setting key that finds no definition reads as off or
 * unset. The table tests trace the row's name or stored text, so a failure shows which row broke.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/base/Providers.hpp"

namespace zorvimate {
namespace {

// Lookup is by exact text and covers the two cloud providers. The device entries exist as
// definitions, yet neither their ids nor their switch key can be found. The list from cloud() is
// compared as a vector, so its order, Outlook before Google, is part of the rule.
TEST(ProvidersTest, OnlyTheCloudProvidersAreFound) {
    EXPECT_EQ(Providers::def("outlook"), Providers::outlook);
    EXPECT_EQ(Providers::def("google"), Providers::google);
    EXPECT_EQ(Providers::def("device"), std::nullopt);
    EXPECT_EQ(Providers::def("device2"), std::nullopt);
    EXPECT_EQ(Providers::def("Outlook"), std::nullopt);
    EXPECT_EQ(Providers::defForSettingKey("SyncGoogle"), Providers::google);
    EXPECT_EQ(Providers::defForSettingKey("SyncDevice"), std::nullopt);
    EXPECT_EQ(Providers::cloud(), (std::vector<ProviderDef>{Providers::outlook, Providers::google}));
    EXPECT_EQ(Providers::device2.keyPrefix, "Device2");
}

TEST(ProvidersTest, ActiveProvidersFollowTheEffectiveSwitches) {
    // storedChoice is separate from the two switches: with both stored as "0" nothing is active,
    // but a choice has been made, unlike in the empty snapshot.
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        std::string names;
        bool outlookOn;
        bool googleOn;
        bool storedChoice;
    };
    const Case cases[] = {
        {"empty", {}, "nothing", false, false, false},
        {"outlook on, google not a boolean", {{"SyncOutlook", "1"}, {"SyncGoogle", "yes"}}, "Outlook", true, false,
         true},
        {"both on", {{"SyncOutlook", "1"}, {"SyncGoogle", "1"}}, "Outlook and Google Calendar", true, true, true},
        {"google only", {{"SyncGoogle", "1"}}, "Google Calendar", false, true, true},
        {"both stored off", {{"SyncOutlook", "0"}, {"SyncGoogle", "0"}}, "nothing", false, false, true},
        {"device switch is ignored", {{"SyncDevice", "1"}}, "nothing", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Providers::names(c.settings), c.names);
        EXPECT_EQ(Providers::isOn(c.settings, "outlook"), c.outlookOn);
        // The switch can be asked for by id or by definition; this loop uses one form for each
        // provider so that both are covered.
        EXPECT_EQ(Providers::isOn(c.settings, Providers::google), c.googleOn);
        EXPECT_EQ(Providers::anyActive(c.settings), c.outlookOn || c.googleOn);
        EXPECT_EQ(Providers::hasStoredChoice(c.settings), c.storedChoice);
    }
    EXPECT_FALSE(Providers::isOn({{"SyncDevice", "1"}}, "device"));
    // isSet asks whether a value is stored, not whether it is valid, so junk counts as set while
    // isOn would read it as off. The device switch is not seen even when it holds "1".
    EXPECT_TRUE(Providers::isSet({{"SyncGoogle", "junk"}}, "google"));
    EXPECT_FALSE(Providers::isSet({{"SyncGoogle", "1"}}, "outlook"));
    EXPECT_FALSE(Providers::isSet({{"SyncDevice", "1"}}, "device"));
}

// A flag's key is the provider's prefix followed by the flag's name. Only the exact text "1"
// raises a flag; an empty or absent value leaves it down.
TEST(ProvidersTest, FlagsAreRaisedOnlyByOne) {
    EXPECT_EQ(Providers::signInRequiredKey(Providers::outlook), "OutlookSignInRequired");
    EXPECT_EQ(Providers::calendarMissingKey(Providers::google), "GoogleCalendarMissing");
    struct Case {
        std::string stored;
        bool raised;
    };
    const Case cases[] = {{"1", true}, {"true", false}, {"yes", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(Providers::isSignInRequired({{"GoogleSignInRequired", c.stored}}, Providers::google), c.raised);
        EXPECT_EQ(Providers::isCalendarMissing({{"OutlookCalendarMissing", c.stored}}, Providers::outlook),
                  c.raised);
    }
    EXPECT_FALSE(Providers::isSignInRequired({}, Providers::google));
    // One provider's flag must not leak into the other's answer.
    EXPECT_FALSE(Providers::isSignInRequired({{"OutlookSignInRequired", "1"}}, Providers::google));
}

TEST(ProvidersTest, MissingCalendarAdvicePerProvider) {
    EXPECT_EQ(Providers::missingCalendarAdvice(Providers::outlook), "Rebuild it, or choose a different one.");
    EXPECT_EQ(Providers::missingCalendarAdvice(Providers::google), "Create a new one.");
    EXPECT_EQ(Providers::missingCalendarAdvice(Providers::device), "Create a new one.");
}

// wouldLeaveNone judges the state after a planned change: the snapshot is what is stored now, and
// key and value are the change, with nullopt meaning removal. With both on, setting SyncOutlook to
// "0" leaves Google, so the answer is false. With nothing on, switching Google off still answers
// true, since the result counts and not whether anything changed.
TEST(ProvidersTest, AtLeastOneCalendarStaysOn) {
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        std::string key;
        std::optional<std::string> value;
        bool leavesNone;
    };
    const SettingsSnapshot googleOnly = {{"SyncGoogle", "1"}};
    const SettingsSnapshot both = {{"SyncOutlook", "1"}, {"SyncGoogle", "1"}};
    const Case cases[] = {
        {"switching the only one off", googleOnly, "SyncGoogle", "0", true},
        {"switching the other off", googleOnly, "SyncOutlook", "0", false},
        {"removing the only one", googleOnly, "SyncGoogle", std::nullopt, true},
        {"a junk value counts as off", googleOnly, "SyncGoogle", "yes", true},
        {"switching on", {}, "SyncOutlook", "1", false},
        {"one of two off", both, "SyncOutlook", "0", false},
        {"not a provider switch", googleOnly, "CheckEvery", "0", false},
        {"device switch finds nothing", googleOnly, "SyncDevice", "0", false},
        {"other one stored as junk", {{"SyncOutlook", "true"}, {"SyncGoogle", "1"}}, "SyncGoogle", "0", true},
        {"nothing on, switching off", {}, "SyncGoogle", "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view refers to the string held in the row, which outlives the call. Both branches
        // need the same optional type, hence the explicit conversion.
        const std::optional<std::string_view> value =
            c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(Providers::wouldLeaveNone(c.settings, c.key, value), c.leavesNone);
    }
}

}  // namespace
}  // namespace zorvimate
