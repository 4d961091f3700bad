/*
 * Checks how a snapshot of text settings becomes display options, a set of program-wide switches
 * and a signature string. Applying a snapshot writes the switches first-hand from the settings,
 * and the current feed model then adds its own part to the signature, so the same snapshot signs
 * differently under the general and crew models. Because model, product and switches are shared
 * static state, a test picks its model or product before it asks for a signature, and the fixture
 * resets the product and switches afterwards.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/edition/Product.hpp"
#include "core/calendars/DisplaySignature.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/GenericEventModel.hpp"
#include "core/feed/QvrPlusEventModel.hpp"
#include "core/feed/TripSplitter.hpp"

namespace zorvimate {
namespace {

class DisplaySignatureTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so one failure does not leak switches into the next test. The
    // midnight switch goes back to false here, although applying an empty snapshot turns it on:
    // the static starting value and the settings default differ.
    void TearDown() override {
        Product::setCurrent(Product::general());
        // The switches outlive a test; put back their starting values.
        GenericEventModel::midnightAllDay = false;
        QvrPlusEventModel::tripsOnly = false;
        QvrPlusEventModel::tripShape = TripShape::trip;
        TripFormatter::preset = DescriptionPreset::full;
        TripFormatter::codesAllDay = false;
    }
    // Replaces the shared current model, so call it before asking for a signature.
    static void useCrewModel() { FeedModel::setCurrent(std::make_shared<const QvrPlusEventModel>()); }
    static void useGeneralModel() { FeedModel::setCurrent(std::make_shared<const GenericEventModel>()); }
};

TEST_F(DisplaySignatureTest, GeneralSignatureFollowsTheSettingsThatChangeItsEvents) {
    useGeneralModel();
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        std::string signature;
        // Empty means no reminder. The signature still writes that case as 0, so text and option
        // are checked separately.
        std::optional<std::int64_t> reminder;
        std::string showAs;
    };
    // Parts run in a fixed order: show-as, reminder minutes, codes all-day, then the model's part
    // and the closing f1. Turning midnight off drops its word instead of writing another one. Four
    // weeks are 28 * 24 * 60 = 40320 minutes, so 50000 falls back to 240, as -5 does, while 0 is
    // kept as a real choice.
    const Case cases[] = {
        {"defaults", {}, "busy|240|False|plain|midnight|f1", 240, "busy"},
        {"midnight off", {{"MidnightAllDay", "0"}}, "busy|240|False|plain|f1", 240, "busy"},
        {"no reminder", {{"ReminderMin", "0"}}, "busy|0|False|plain|midnight|f1", std::nullopt, "busy"},
        {"free", {{"ShowAs", "free"}}, "free|240|False|plain|midnight|f1", 240, "free"},
        {"bad show-as reads as busy", {{"ShowAs", "Free"}}, "busy|240|False|plain|midnight|f1", 240, "busy"},
        {"negative reminder reads as default", {{"ReminderMin", "-5"}}, "busy|240|False|plain|midnight|f1", 240,
         "busy"},
        {"reminder past four weeks reads as default", {{"ReminderMin", "50000"}}, "busy|240|False|plain|midnight|f1",
         240, "busy"},
        {"codes all-day counts even with trips only",
         {{"CodesAllDay", "1"}, {"TripsOnly", "1"}},
         "busy|240|True|plain|midnight|f1",
         240,
         "busy"},
        // Only the crew model reads these; the general signature must not move.
        {"crew-only settings", {{"Preset", "Raw"}, {"TripShape", "Both"}}, "busy|240|False|plain|midnight|f1", 240,
         "busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh without a reset: a missing key gives its default, not the value
        // the case before left behind.
        const auto applied = DisplaySignature::apply(c.settings);
        EXPECT_EQ(applied.signature, c.signature);
        EXPECT_EQ(applied.options.reminderMinutes, c.reminder);
        EXPECT_EQ(applied.options.showAs, c.showAs);
    }
}

TEST_F(DisplaySignatureTest, CrewSignatureFollowsPresetAndShape) {
    useCrewModel();
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        std::string signature;
    };
    // The default trip shape adds no part, so only a departure from it lengthens the signature.
    // Preset text is matched by case, and an unknown one signs as Full.
    const Case cases[] = {
        {"defaults", {}, "busy|240|False|Full|f1"},
        {"midnight is not the crew's", {{"MidnightAllDay", "0"}}, "busy|240|False|Full|f1"},
        {"compact", {{"Preset", "Compact"}}, "busy|240|False|Compact|f1"},
        {"preset in the wrong case reads as Full", {{"Preset", "compact"}}, "busy|240|False|Full|f1"},
        {"per flight", {{"TripShape", "One per flight"}}, "busy|240|False|Full|flights|f1"},
        {"trips only", {{"TripsOnly", "1"}}, "busy|240|False|Full|trips-only|f1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplaySignature::apply(c.settings).signature, c.signature);
    }
}

TEST_F(DisplaySignatureTest, ApplySetsEverySwitchFromTheSnapshot) {
    DisplaySignature::apply({{"Preset", "FlightsOnly"},
                             {"CodesAllDay", "1"},
                             {"MidnightAllDay", "0"},
                             {"TripsOnly", "1"},
                             {"TripShape", "Both"}});
    EXPECT_EQ(TripFormatter::preset.load(), DescriptionPreset::flightsOnly);
    EXPECT_TRUE(TripFormatter::codesAllDay.load());
    EXPECT_FALSE(GenericEventModel::midnightAllDay.load());
    EXPECT_TRUE(QvrPlusEventModel::tripsOnly.load());
    EXPECT_EQ(QvrPlusEventModel::tripShape.load(), TripShape::both);

    // The first snapshot moved the switches off their settings defaults, so this empty one shows
    // that missing keys restore them.
    DisplaySignature::apply({});
    EXPECT_EQ(TripFormatter::preset.load(), DescriptionPreset::full);
    EXPECT_FALSE(TripFormatter::codesAllDay.load());
    EXPECT_TRUE(GenericEventModel::midnightAllDay.load());
    EXPECT_FALSE(QvrPlusEventModel::tripsOnly.load());
    EXPECT_EQ(QvrPlusEventModel::tripShape.load(), TripShape::trip);
}

TEST_F(DisplaySignatureTest, FeedOptionsSetOnlyTheParseSwitches) {
    // These start values oppose the Preset and CodesAllDay entries in the snapshot below, so a
    // stray write to either switch would fail the last two checks.
    TripFormatter::preset = DescriptionPreset::raw;
    TripFormatter::codesAllDay = true;
    DisplaySignature::applyFeedOptions({{"MidnightAllDay", "1"}, {"TripsOnly", "1"}, {"TripShape", "One per flight"},
                                        {"Preset", "Compact"}, {"CodesAllDay", "0"}});
    EXPECT_TRUE(GenericEventModel::midnightAllDay.load());
    EXPECT_TRUE(QvrPlusEventModel::tripsOnly.load());
    EXPECT_EQ(QvrPlusEventModel::tripShape.load(), TripShape::flights);
    EXPECT_EQ(TripFormatter::preset.load(), DescriptionPreset::raw);
    EXPECT_TRUE(TripFormatter::codesAllDay.load());
}

TEST_F(DisplaySignatureTest, PresetTextsMapExactly) {
    struct Case {
        std::string text;
        DescriptionPreset preset;
    };
    // The whole text must match: a lower-case letter or a trailing space is enough to give full.
    const Case cases[] = {
        {"Compact", DescriptionPreset::compact}, {"FlightsOnly", DescriptionPreset::flightsOnly},
        {"Raw", DescriptionPreset::raw},         {"Full", DescriptionPreset::full},
        {"raw", DescriptionPreset::full},        {"", DescriptionPreset::full},
        {"Compact ", DescriptionPreset::full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DisplaySignature::presetFromText(c.text), c.preset);
    }
}

// Settings stay empty throughout, so the change of product alone accounts for the different
// signatures.
TEST_F(DisplaySignatureTest, TheCurrentEditionsModelSignsItsPart) {
    Product::setCurrent(Product::crew());
    EXPECT_EQ(DisplaySignature::apply({}).signature, "busy|240|False|Full|f1");
    Product::setCurrent(Product::general());
    EXPECT_EQ(DisplaySignature::apply({}).signature, "busy|240|False|plain|midnight|f1");
}

TEST_F(DisplaySignatureTest, SignatureJoinsItsPartsWithoutEscaping) {
    useGeneralModel();
    GenericEventModel::midnightAllDay = false;
    // Values go in as given: -3 is not replaced by 240 as it is when a snapshot is applied, and
    // the bar inside a|b yields six fields instead of five. A signature is therefore fit for
    // comparing, not for splitting back into its parts.
    EXPECT_EQ(DisplaySignature::signature("a|b", -3, true), "a|b|-3|True|plain|f1");
}

}  // namespace
}  // namespace zorvimate
