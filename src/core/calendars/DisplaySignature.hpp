#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/SettingsSchema.hpp"
#include "core/calendars/WriterOptions.hpp"
#include "core/feed/TripFormatter.hpp"

namespace zorvimate {

/// Puts the display settings (ShowAs, ReminderMin, Preset, CodesAllDay,
/// MidnightAllDay, TripsOnly, TripShape) to work: the writers' options, the
/// event models' process-wide switches, and a short signature text. A calendar
/// whose stored signature differs from the new one has every event rewritten.
class DisplaySignature {
public:
    /// The last component of every signature; change it to force one full rewrite everywhere.
    static constexpr std::string_view formatTag = "f1";

    struct Applied {
        WriterOptions options;
        std::string signature;
    };

    /// Sets all five switches from the snapshot's effective values, then builds
    /// the options and the signature (so the model's part reflects this snapshot).
    static Applied apply(const SettingsSnapshot& settings);
    /// Sets only the switches the feed parse reads: midnight all-day, trips only, trip shape.
    static void applyFeedOptions(const SettingsSnapshot& settings);
    /// showAs|reminder|True or False|the current model's signature|formatTag. No escaping.
    [[nodiscard]] static std::string signature(std::string_view showAs, std::int64_t reminder, bool codesAllDay);
    /// "Compact", "FlightsOnly", "Raw" exactly; anything else is `full`.
    [[nodiscard]] static DescriptionPreset presetFromText(std::string_view text);
};

}  // namespace zorvimate
