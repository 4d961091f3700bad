/*
 * Translates the settings snapshot into process-wide formatter and model switches, the writers'
 * options and a signature that changes with them. Since the switches are statics, applying one
 * snapshot affects every later parse and format in the process, not just one calendar.
 */
#include "core/calendars/DisplaySignature.hpp"

#include "core/feed/FeedModel.hpp"
#include "core/feed/GenericEventModel.hpp"
#include "core/feed/QvrPlusEventModel.hpp"
#include "core/feed/TripSplitter.hpp"

namespace zorvimate {

namespace {

bool isOn(const SettingsSnapshot& settings, std::string_view key) {
    return SettingsSchema::effectiveValue(settings, key) == "1";
}

}  // namespace

DescriptionPreset DisplaySignature::presetFromText(std::string_view text) {
    if (text == "Compact") return DescriptionPreset::compact;
    if (text == "FlightsOnly") return DescriptionPreset::flightsOnly;
    if (text == "Raw") return DescriptionPreset::raw;
    return DescriptionPreset::full;
}

// Callable on its own before a feed is parsed; the description preset and `codesAllDay` stay
// untouched.
void DisplaySignature::applyFeedOptions(const SettingsSnapshot& settings) {
    GenericEventModel::midnightAllDay = isOn(settings, "MidnightAllDay");
    QvrPlusEventModel::tripsOnly = isOn(settings, "TripsOnly");
    QvrPlusEventModel::tripShape = tripShapeFromText(SettingsSchema::effectiveValue(settings, "TripShape"));
}

DisplaySignature::Applied DisplaySignature::apply(const SettingsSnapshot& settings) {
    const std::string showAs = SettingsSchema::effectiveValue(settings, "ShowAs");
    const std::int64_t reminder = SettingsSchema::intValue(settings, "ReminderMin");
    TripFormatter::preset = presetFromText(SettingsSchema::effectiveValue(settings, "Preset"));
    const bool codesAllDay = isOn(settings, "CodesAllDay");
    TripFormatter::codesAllDay = codesAllDay;
    // Must come before `signature`, which asks the current model for its part.
    applyFeedOptions(settings);

    Applied applied;
    applied.signature = signature(showAs, reminder, codesAllDay);
    // Zero or a negative number means no reminder, yet the signature keeps the number as set.
    applied.options.reminderMinutes = reminder > 0 ? std::optional<std::int64_t>(reminder) : std::nullopt;
    applied.options.showAs = showAs;
    return applied;
}

// With "busy", 30 and true the text is "busy|30|True|", the model's part, then "|f1". Changing the
// order or spelling makes every stored signature differ.
std::string DisplaySignature::signature(std::string_view showAs, std::int64_t reminder, bool codesAllDay) {
    return std::string(showAs) + "|" + std::to_string(reminder) + "|" + (codesAllDay ? "True" : "False") + "|" +
           FeedModel::current()->signature() + "|" + std::string(formatTag);
}

}  // namespace zorvimate
