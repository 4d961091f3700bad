#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvimate {

/// The most each kind of state file is read: far more than the app ever
/// writes there, so only a damaged or planted file reaches it.
namespace StateFileLimit {
/// Stamps, markers, fingerprints and other one-line records.
inline constexpr std::size_t marker = 16 * 1024;
/// The settings file.
inline constexpr std::size_t settings = 1024 * 1024;
/// The remembered sync state of a feed or a calendar.
inline constexpr std::size_t syncState = 64 * 1024 * 1024;
/// The history archive, which grows by years of past events.
inline constexpr std::size_t archive = 256 * 1024 * 1024;
}  // namespace StateFileLimit

/// The whole content of a small state file; absent when it is missing, cannot
/// be read, is not a regular file or holds more than `maxBytes`
/// (`AtomicFile::read`). A file past the limit is left as it is and named in
/// one log line. Never throws.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace zorvimate
