#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvimate {

/// The member of that name when it is text; absent when the value is no
/// object, lacks the member, or holds anything else there.
[[nodiscard]] std::optional<std::string> textMember(const nlohmann::json& object, const char* name);

}  // namespace zorvimate
