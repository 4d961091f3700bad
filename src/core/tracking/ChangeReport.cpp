/*
 * Converts change categories to and from text and filters a report's lines by them. The switch in
 * rawValue is the one table of spellings: parsing searches it in reverse, and both JSON functions
 * go through it.
 */
#include "core/tracking/ChangeReport.hpp"

#include <nlohmann/json.hpp>

namespace zorvimate {

std::string_view rawValue(ChangeCategory category) {
    switch (category) {
        case ChangeCategory::trip: return "trip";
        case ChangeCategory::code: return "code";
        case ChangeCategory::hotel: return "hotel";
        case ChangeCategory::event: return "event";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "event";
}

std::optional<ChangeCategory> changeCategoryFrom(std::string_view raw) {
    // A category missing from this list would still be written but could not be read back.
    for (const auto category : {ChangeCategory::trip, ChangeCategory::code, ChangeCategory::hotel,
                                ChangeCategory::event}) {
        if (rawValue(category) == raw) return category;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, ChangeCategory category) { json = std::string(rawValue(category)); }

void from_json(const nlohmann::json& json, ChangeCategory& category) {
    const auto found = changeCategoryFrom(json.get<std::string>());
    // Thrown before the assignment, so a failed read leaves the target unchanged.
    if (!found) throw nlohmann::json::other_error::create(501, "unknown change category", &json);
    category = *found;
}

std::vector<std::string> ChangeReport::lines(bool trips, bool codes, bool hotel) const {
    // Past this check, index i is valid in both lists.
    if (messages.size() != categories.size()) return messages;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto category = categories[i];
        const bool on = category == ChangeCategory::code    ? codes
                        : category == ChangeCategory::hotel ? hotel
                                                            : trips;
        if (on) kept.push_back(messages[i]);
    }
    return kept;
}

}  // namespace zorvimate
