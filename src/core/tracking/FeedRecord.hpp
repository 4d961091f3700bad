#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/AppPaths.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/base/WallTime.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {

/// What recording one feed did.
struct FeedRecordResult {
    /// False when the record returned at once (no events or no text).
    bool ran = false;
    /// A snapshot of this feed was attempted, whether or not it was saved.
    bool snapshotted = false;
    /// The archive merge ran and said so.
    bool archived = false;
    /// The fingerprint last recorded (feed_seen.txt); empty when there was none.
    std::string oldHash;
    /// The fingerprint of the events given.
    std::string newHash;
    friend bool operator==(const FeedRecordResult&, const FeedRecordResult&) = default;
};

/// Records each fetched feed: compares its fingerprint with the one last
/// seen, merges it into the history archive, turns snapshots on the first
/// time, snapshots a changed feed and remembers the new fingerprint. Every
/// step that fails is logged and skipped; recording never throws.
class FeedRecord {
public:
    /// `events` and `raw` may be null (nothing to record). `now` is the feed
    /// zone's wall time for the archive, `moment` the same instant (snapshot
    /// names, archive stamps). `arrived` says the feed held event records, so
    /// an empty list after the reading options is still recorded. `digest`:
    /// the events' fingerprint and event hashes when the caller has taken them.
    [[nodiscard]] static FeedRecordResult record(const std::vector<CalEvent>* events, const std::string* raw,
                                                 SettingsStore& store, const AppPaths& paths,
                                                 const std::filesystem::path& seen, const WallTime& now,
                                                 Instant moment, bool arrived, const Product& product,
                                                 const FeedDigest* digest = nullptr);

    /// Snapshots set to `value`, kept for thirty days.
    static void applySnapshotDefaults(SettingsSnapshot& settings, std::string_view value);

    /// Writes the text atomically, creating the folder; a failure is logged, not thrown.
    static void writeMarker(const std::filesystem::path& file, std::string_view text);

    /// The fingerprint stored in the file, or "" when it is missing, unreadable
    /// or not a fingerprint (its text ends up in file names and log lines).
    [[nodiscard]] static std::string readMarker(const std::filesystem::path& file);
};

}  // namespace zorvimate
