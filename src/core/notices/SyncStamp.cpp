/*
 * Stores the moment of the last successful sync once per provider and once in a shared stamp that
 * each write overwrites. Readers prefer the provider stamps and turn to the shared one only as a
 * fallback.
 */
#include "core/notices/SyncStamp.hpp"

#include <system_error>

#include "core/base/FeedClock.hpp"
#include "core/base/Providers.hpp"
#include "core/base/StampFile.hpp"

namespace zorvimate {

void SyncStamp::write(std::string_view provider, Instant date, const AppPaths& paths) {
    StampFile::write(paths.lastSyncFile(provider), date);
    StampFile::write(paths.lastSyncFile(), date);
}

std::optional<Instant> SyncStamp::readFile(const std::filesystem::path& path) {
    return StampFile::read(path);
}

std::optional<Instant> SyncStamp::read(std::string_view provider, const AppPaths& paths) {
    if (const auto own = readFile(paths.lastSyncFile(provider))) return own;
    std::error_code ignored;
    for (const auto& def : Providers::cloud()) {
        // A provider stamp that merely exists, even an unreadable one, means the shared moment may
        // be another provider's, so this provider counts as having none.
        if (std::filesystem::exists(paths.lastSyncFile(def.id), ignored)) return std::nullopt;
    }
    return readFile(paths.lastSyncFile());
}

std::optional<Instant> SyncStamp::newest(const AppPaths& paths) {
    std::optional<Instant> latest;
    for (const auto& def : Providers::cloud()) {
        const auto moment = readFile(paths.lastSyncFile(def.id));
        if (moment && (!latest || *moment > *latest)) latest = moment;
    }
    // Unlike read(), stamps that exist but cannot be parsed still let the shared one answer here.
    return latest ? latest : readFile(paths.lastSyncFile());
}

std::string SyncStamp::lastSyncText(const AppPaths& paths) {
    const auto moment = newest(paths);
    if (!moment) return "unknown";
    return WallTime::inZone(*moment, FeedClock::machineZone()).displayText();
}

}  // namespace zorvimate
