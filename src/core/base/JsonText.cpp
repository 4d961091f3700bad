/*
 * Looks up a string member, testing its type first because get would throw on a number or null.
 */
#include "core/base/JsonText.hpp"

namespace zorvimate {

std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace zorvimate
