#pragma once

#include <optional>
#include <string>

namespace zorvimate {

/// A text file shipped inside the program: looked up at the top of its
/// resources first, then in `subfolder`. Absent when neither place has it.
[[nodiscard]] std::optional<std::string> bundledText(const std::string& fileName, const std::string& subfolder);

}  // namespace zorvimate
