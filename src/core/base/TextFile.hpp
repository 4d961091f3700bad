#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorvimate {

/// The whole content of a small file as bytes; absent when it is missing or
/// cannot be read. Never throws.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace zorvimate
