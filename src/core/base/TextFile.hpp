#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorvimate {

/// The whole content of a small state file; absent when it is missing, cannot
/// be read or is not a regular file (`AtomicFile::read`). Never throws.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace zorvimate
