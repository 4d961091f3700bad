#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorvimate {

/// The whole content of a regular file, or absent when it is missing, is not
/// a regular file, or any read fails. A partial read never passes for a
/// whole one.
[[nodiscard]] std::optional<std::string> readFileBytes(const std::filesystem::path& path);

}  // namespace zorvimate
