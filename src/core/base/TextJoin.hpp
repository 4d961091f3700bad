#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvimate {

/// The pieces with the separator between each two; "" for no pieces.
[[nodiscard]] std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace zorvimate
