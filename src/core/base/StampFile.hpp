#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// A stamp file: one moment as an ISO 8601 internet date-time in UTC
/// ("2024-06-03T14:05:30Z": whole seconds, no line end). Stamps are
/// bookkeeping, not data: a write that fails is ignored and a file that
/// cannot be read or parsed counts as no stamp.
class StampFile {
public:
    /// "2024-06-03T14:05:30Z"; a fraction of a second is dropped (rounded down).
    [[nodiscard]] static std::string text(Instant moment);
    /// An internet date-time with "Z" or a "+hh:mm"/"-hh:mm" offset and no
    /// fractional seconds; absent for anything else.
    [[nodiscard]] static std::optional<Instant> parse(std::string_view text);
    /// The moment in the file, white space and line ends around it ignored;
    /// absent when the file is missing, unreadable or not a stamp.
    [[nodiscard]] static std::optional<Instant> read(const std::filesystem::path& path);
    /// Writes `text(moment)` atomically; every failure is ignored.
    static void write(const std::filesystem::path& path, Instant moment) noexcept;
};

}  // namespace zorvimate
