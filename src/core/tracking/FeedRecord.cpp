/*
 * Compares the fingerprint of the events with the marker left by the previous run and decides from
 * that what to store. An unchanged feed stops after the archive check and the first-time snapshot
 * defaults; a changed one goes on to a snapshot and a new marker. Failures caught in the helpers
 * become log lines, so the later steps still run.
 */
#include "core/tracking/FeedRecord.hpp"

#include <system_error>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/base/TextFile.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/EventArchive.hpp"
#include "core/tracking/SnapshotStore.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

constexpr std::string_view snapshotsKey = "Snapshots";
constexpr std::string_view retainKey = "SnapshotRetain";

// A false answer makes `record` merge even when the feed is unchanged, so a deleted archive gets
// the feed's past events again.
bool archiveExists(const std::filesystem::path& archive) {
    std::error_code error;
    const bool exists = std::filesystem::exists(archive, error);
    // When we cannot even tell, let the merge look: it refuses to touch a
    // file it cannot read.
    return exists && !error;
}

// Merges the feed into the archive; answers whether the merge ran.
bool updateArchive(const std::filesystem::path& archive, const std::vector<CalEvent>& events, const WallTime& now,
                   Instant moment, const Product& product) {
    try {
        const auto merged = EventArchive::merge(archive, events, now, product.archiveProdId, moment);
        if (merged.added > 0) {
            CoreLog::log("Archive: +" + std::to_string(merged.added) + " now history, " +
                         std::to_string(merged.total) + " events held.");
        }
        // A merge that added nothing logs no line here but still counts as run.
        return merged.ran;
    } catch (const std::exception& error) {
        CoreLog::log(std::string("Archive update failed (continuing): ") + error.what());
        return false;
    }
}

}  // namespace

void FeedRecord::applySnapshotDefaults(SettingsSnapshot& settings, std::string_view value) {
    settings[std::string(snapshotsKey)] = std::string(value);
    settings[std::string(retainKey)] = std::string(SnapshotStore::defaultRetain);
}

void FeedRecord::writeMarker(const std::filesystem::path& file, std::string_view text) {
    try {
        AtomicFile::writeText(text, file);
    } catch (const std::exception& error) {
        CoreLog::log(std::string("Feed marker write failed (continuing): ") + error.what());
    }
}

std::string FeedRecord::readMarker(const std::filesystem::path& file) {
    const auto bytes = readWholeFile(file, StateFileLimit::marker);
    if (!bytes) return {};
    const std::string_view text = trimmedWhitespace(*bytes);
    // An empty answer does not match the new fingerprint in `record`, so a damaged marker makes
    // the feed count as changed.
    return SnapshotStore::isFingerprint(text) ? std::string(text) : std::string();
}

FeedRecordResult FeedRecord::record(const std::vector<CalEvent>* events, const std::string* raw,
                                    SettingsStore& store, const AppPaths& paths, const std::filesystem::path& seen,
                                    const WallTime& now, Instant moment, bool arrived, const Product& product,
                                    const FeedDigest* digest) {
    // An empty list passes only with `arrived` set. Otherwise the default result goes back with
    // `ran` false, and the marker keeps the last recorded fingerprint.
    if (events == nullptr || raw == nullptr || (events->empty() && !arrived)) return {};

    FeedRecordResult result;
    result.ran = true;
    result.newHash = ChangeDetector::feedHash(*events, digest);
    result.oldHash = readMarker(seen);
    const bool same = result.oldHash == result.newHash;
    SettingsSnapshot settings = store.all();

    const std::filesystem::path archive = paths.archiveFile();
    if (!same || !archiveExists(archive)) result.archived = updateArchive(archive, *events, now, moment, product);

    // The test is for the key being present, not for its value, so a stored choice to turn
    // snapshots off is never overwritten.
    if (!settings.contains(std::string(snapshotsKey))) {
        (void)store.mutate([](SettingsSnapshot& stored) { applySnapshotDefaults(stored, "1"); });
        // `settings` was copied before the store changed, so it needs the same defaults, or the
        // check further down would work on settings without them.
        applySnapshotDefaults(settings, "1");
        CoreLog::log("Diagnostic snapshots ON by default (keeping " + std::string(SnapshotStore::defaultRetain) +
                     "), in " + paths.snapshotsFolder().string() + " - kept on this " +
                     std::string(PlatformWords::computer) + ", never transmitted. Turn off in " + product.name +
                     "'s Settings.");
    }
    // The exit for an unchanged feed comes this late so that a missing archive and missing
    // snapshot settings are still dealt with.
    if (same) return result;

    if (SettingsSchema::effectiveValue(settings, snapshotsKey) == "1") {
        result.snapshotted = true;
        SnapshotStore::save(paths.snapshotsFolder(), *raw, result.oldHash, result.newHash, events->size(),
                            SettingsSchema::effectiveValue(settings, retainKey), moment,
                            [](const std::string& line) { CoreLog::log(line); });
    }
    // Written last: if the program stops earlier, the next run still finds the old fingerprint and
    // repeats the steps for this feed.
    writeMarker(seen, result.newHash);
    return result;
}

}  // namespace zorvimate
