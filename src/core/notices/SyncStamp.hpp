#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/AppPaths.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {

/// When each calendar last synced successfully: last_sync_<provider>.txt per
/// cloud provider, and last_sync.txt as the older single stamp and fallback.
/// Each holds "2024-06-03T14:05:00Z" without a line end. No state of its own.
class SyncStamp {
public:
    /// Writes the moment to the provider's stamp, then the same text to
    /// last_sync.txt. Write errors are ignored.
    static void write(std::string_view provider, Instant date, const AppPaths& paths);
    /// The moment in a stamp file; absent when missing, unreadable or not in the form.
    [[nodiscard]] static std::optional<Instant> readFile(const std::filesystem::path& path);
    /// The provider's own stamp; only while no provider stamp exists at all,
    /// the moment in last_sync.txt.
    [[nodiscard]] static std::optional<Instant> read(std::string_view provider, const AppPaths& paths);
    /// The latest provider stamp that reads; else last_sync.txt's moment.
    [[nodiscard]] static std::optional<Instant> newest(const AppPaths& paths);
    /// The newest moment in the machine's zone, "Tue 4 Jun 09:05", or "unknown".
    [[nodiscard]] static std::string lastSyncText(const AppPaths& paths);
};

}  // namespace zorvimate
