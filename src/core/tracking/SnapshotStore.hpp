#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// Diagnostic snapshots: a full copy of each changed feed in the snapshots
/// folder, named after the moment and the old and new fingerprints, pruned by
/// the retention text ("30d" keeps thirty days, "5" the five newest). They
/// hold the person's schedule, so the folder is private (0700) and every file
/// 0600. Stateless; every failure is absorbed.
class SnapshotStore {
public:
    static constexpr bool defaultEnabled = true;
    static constexpr std::string_view defaultRetain = "30d";

    /// One snapshot file as listed.
    struct Listed {
        std::filesystem::path url;
        /// The distant past when the modification date cannot be read.
        Instant modified;
        /// 0 when the size cannot be read.
        std::uintmax_t size = 0;
    };

    struct Usage {
        std::size_t count = 0;
        std::uintmax_t bytes = 0;
        friend bool operator==(const Usage&, const Usage&) = default;
    };

    using Log = std::function<void(const std::string&)>;

    /// Exactly 12 lower-case hex digits, the form of a feed fingerprint.
    [[nodiscard]] static bool isFingerprint(std::string_view text);

    /// "2024-06-03_1405-30__none_to_abc123def456__42events.ics": the moment in
    /// the machine's zone, the old fingerprint ("none" unless it is a
    /// fingerprint, so no other text ever reaches a file name), the new one
    /// and the event count.
    [[nodiscard]] static std::string fileName(Instant now, std::string_view oldHash, std::string_view newHash,
                                              std::size_t count);

    /// Creates the folder, writes the feed text under `fileName`, prunes with
    /// the retention text and logs "Snapshot saved: <name>" (with the number
    /// of old copies removed), or "Snapshot save failed (continuing): ..." and
    /// no prune. Never throws.
    static void save(const std::filesystem::path& folder, std::string_view text, std::string_view oldHash,
                     std::string_view newHash, std::size_t count, std::string_view retain, Instant now,
                     const Log& log);

    /// The files named "*.ics" in the folder, in the file system's order;
    /// none when the folder is missing or unreadable.
    [[nodiscard]] static std::vector<Listed> list(const std::filesystem::path& folder);

    /// Removes the snapshots the retention text no longer keeps; answers how
    /// many were removed. A text that is not "<n>d" or "<n>" with n above 0 removes nothing.
    static int prune(const std::filesystem::path& folder, std::string_view retain, Instant now);

    [[nodiscard]] static Usage usage(const std::filesystem::path& folder);
};

}  // namespace zorvimate
