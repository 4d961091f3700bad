#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"

namespace zorvimate {

/// How much of a trip the calendar body shows.
enum class DescriptionPreset { full, compact, flightsOnly, raw };

/// Every preset, in declaration order.
[[nodiscard]] const std::array<DescriptionPreset, 4>& allDescriptionPresets();
/// The serialised form: "full", "compact", "flightsOnly", "raw".
[[nodiscard]] std::string_view descriptionPresetRawValue(DescriptionPreset preset);
/// The preset of an exact, case-sensitive raw value; absent for any other text.
[[nodiscard]] std::optional<DescriptionPreset> descriptionPresetFromRawValue(std::string_view raw);
/// What the Preset setting stores: "Full", "Compact", "FlightsOnly", "Raw".
[[nodiscard]] std::string_view descriptionPresetSettingText(DescriptionPreset preset);

/// JSON as the raw value; reading any other value throws nlohmann::json::exception.
void to_json(nlohmann::json& json, DescriptionPreset preset);
void from_json(const nlohmann::json& json, DescriptionPreset& preset);

/// Reads a crew trip's portal lines (flight legs, layovers and their hotel and
/// pickup details) and writes the calendar title and body of trip events.
/// Whether an event is a trip, and its code, come from the event model in force.
class TripFormatter {
public:
    /// One flight leg as the portal writes it. Times are station-local texts.
    struct Leg {
        std::string carrier;
        std::string number;
        /// The portal day of the departure, at 00:00:00.
        WallTime date;
        std::string from;
        /// "HH:MM" as written; not range-checked.
        std::string dep;
        std::string to;
        std::string arr;

        friend bool operator==(const Leg&, const Leg&) = default;
    };

    /// One overnight stop and its details, each detail absent when not given.
    struct Layover {
        std::string station;
        std::optional<WallTime> start;
        std::optional<WallTime> end;
        std::optional<std::string> pickup;
        std::optional<std::string> pickupTime;
        std::optional<std::string> hotel;
        std::optional<std::string> address;
        std::optional<std::string> note;

        friend bool operator==(const Layover&, const Layover&) = default;
    };

    /// A parsed trip: its code, and its legs and layovers in line order.
    struct Trip {
        std::string code;
        std::vector<Leg> legs;
        std::vector<Layover> layovers;
    };

    /// The body preset in force; written from the settings before a pass.
    static inline std::atomic<DescriptionPreset> preset{DescriptionPreset::full};
    /// When on, schedule codes (events that are no trip) are written all-day.
    static inline std::atomic<bool> codesAllDay{false};

    /// The event's description read as a trip; absent when it is empty or a
    /// leg's day cannot be read. Portal days take their year from the event's
    /// start, or, for an event without one, from `today` (feed zone).
    [[nodiscard]] static std::optional<Trip> parse(const CalEvent& event, const WallTime& today);
    /// The same for an event with a start: one without gives no trip, since
    /// nothing tells the year of its days. Every event the feed gives has one.
    [[nodiscard]] static std::optional<Trip> parse(const CalEvent& event);

    /// The calendar title under the preset in force.
    [[nodiscard]] static std::string title(const CalEvent& event);
    /// The calendar title under the given preset.
    [[nodiscard]] static std::string title(const CalEvent& event, DescriptionPreset preset);
    /// The calendar body under the preset in force.
    [[nodiscard]] static std::string body(const CalEvent& event);
    /// The calendar body under the given preset.
    [[nodiscard]] static std::string body(const CalEvent& event, DescriptionPreset preset);

    /// Title, a blank line and body of the sample trip in the given preset.
    /// Leaves the preset in force alone, so it may run beside a pass.
    [[nodiscard]] static std::string preview(DescriptionPreset preset);
    /// The built-in sample trip the preview shows.
    [[nodiscard]] static const CalEvent& sampleTrip();

    /// Words joined into lines of at most `width` user-perceived characters;
    /// a longer word stands alone. An empty text gives no lines.
    [[nodiscard]] static std::vector<std::string> wrap(std::string_view text, std::size_t width);

    /// A portal day such as "22Jul" in the year that puts it within 181 days of the anchor.
    [[nodiscard]] static std::optional<WallTime> readDay(std::string_view text, const WallTime& anchor);
    /// The first "22Jul (10:01)" form in the text: its day and its time text.
    [[nodiscard]] static std::pair<std::optional<WallTime>, std::optional<std::string>> readStamp(
        std::string_view text, const WallTime& anchor);
    /// The day at the "HH:MM" time; absent unless both are given and the time is 00:00-23:59.
    [[nodiscard]] static std::optional<WallTime> stampTime(const std::optional<WallTime>& day,
                                                           const std::optional<std::string>& time);
    /// The layover with a "Pickup"/"Transportation" value applied.
    [[nodiscard]] static Layover applyPickup(Layover layover, std::string_view value);
    /// "IAD → SLC": the first departure, then every layover station.
    [[nodiscard]] static std::string route(const std::vector<Leg>& legs, const std::vector<Layover>& layovers);
    /// "22 Jul", "22–23 Jul" or "30 Jul – 1 Aug" from the first and last leg.
    [[nodiscard]] static std::string dateRange(const std::vector<Leg>& legs);
    /// "Wed 22 Jul".
    [[nodiscard]] static std::string dayText(const WallTime& day);
    /// " · from Wed 22 Jul 10:01" and the like; empty without start and end.
    [[nodiscard]] static std::string layoverSpan(const Layover& layover);
    /// "06:00 - 07:30 LBT" and two line breaks; empty without a start.
    [[nodiscard]] static std::string timePrefix(const CalEvent& event);

    /// Written all-day: all-day in the feed, or a schedule code while codes-all-day is on.
    [[nodiscard]] static bool writtenAllDay(const CalEvent& event);
    /// A timed schedule code that is written all-day only because codes-all-day is on.
    [[nodiscard]] static bool forcedAllDay(const CalEvent& event);

    /// Month abbreviation of a month number, clamped to "Jan".."Dec".
    [[nodiscard]] static std::string_view monthName(std::int64_t month);
};

}  // namespace zorvimate
