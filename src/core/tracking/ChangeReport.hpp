#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zorvimate {

/// What a change line is about; the person's notification switches filter by it.
enum class ChangeCategory { trip, code, hotel, event };

/// "trip", "code", "hotel", "event".
[[nodiscard]] std::string_view rawValue(ChangeCategory category);
/// The category of a raw text; absent for any other text.
[[nodiscard]] std::optional<ChangeCategory> changeCategoryFrom(std::string_view raw);
/// As JSON a category is its raw text; reading another text throws nlohmann::json::exception.
void to_json(nlohmann::json& json, ChangeCategory category);
void from_json(const nlohmann::json& json, ChangeCategory& category);

/// What changed between a remembered feed state and the current events,
/// in lines for a person, each tagged with a category.
struct ChangeReport {
    /// False only when the feed fingerprint is unchanged.
    bool changed = false;
    /// The remembered fingerprint, or "(none)" without a remembered state.
    std::string oldHash;
    std::string newHash;
    /// The lines to announce, in order.
    std::vector<std::string> messages;
    /// One per line, same index as `messages`.
    std::vector<ChangeCategory> categories;
    /// Counted before any line filter: current events whose uid is remembered,
    /// current events whose uid is not, remembered uids no current event has.
    int kept = 0;
    int added = 0;
    int removed = 0;

    /// The lines whose category is switched on: trip and event lines by
    /// `trips`, code lines by `codes`, hotel lines by `hotel`. All lines when
    /// the two lists differ in length.
    [[nodiscard]] std::vector<std::string> lines(bool trips, bool codes, bool hotel) const;

    friend bool operator==(const ChangeReport&, const ChangeReport&) = default;
};

}  // namespace zorvimate
