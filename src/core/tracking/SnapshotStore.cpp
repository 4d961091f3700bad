/*
 * Writes dated copies of the feed text into a private folder and deletes old ones by a retention
 * rule. Saving creates the folder, builds the name, writes the file, prunes and then logs the
 * outcome, in that order. Pruning and the usage count both read the folder afresh through list, so
 * no index is kept that could disagree with the disk. Age is judged by the file's modification
 * time, not by the moment in its name.
 */
#include "core/tracking/SnapshotStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <sys/stat.h>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/PrivateFolder.hpp"

namespace zorvimate {

namespace {

constexpr double secondsPerDay = 86400;

// Lies before any real file time, so a snapshot with an unreadable date ranks as the oldest.
Instant distantPast() {
    return Instant(std::chrono::duration<double>(-std::numeric_limits<double>::max()));
}

// "30d" or "30D": a number of days; otherwise a number of newest copies.
struct Retention {
    bool byDays = false;
    std::int64_t count = 0;
};

// "30D" is read as thirty days and "5" as five copies. "0" and "0d" give no value, which prune
// takes as an order to delete nothing.
std::optional<Retention> readRetention(std::string_view text) {
    const std::string lowered = asciiLowered(text);
    Retention retention;
    std::string_view number = lowered;
    if (number.ends_with('d')) {
        retention.byDays = true;
        number.remove_suffix(1);
    }
    const auto value = readInteger(number);
    if (!value || *value <= 0) return std::nullopt;
    retention.count = *value;
    return retention;
}

}  // namespace

bool SnapshotStore::isFingerprint(std::string_view text) {
    return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string SnapshotStore::fileName(Instant now, std::string_view oldHash, std::string_view newHash,
                                    std::size_t count) {
    const std::string moment =
        WallTime::inZone(now, FeedClock::machineZone()).formatted("%04lld-%02lld-%02lld_%02lld%02lld-%02lld");
    // The "(none)" that a change report carries when there was no earlier state is not a
    // fingerprint, so it becomes "none" here.
    const std::string_view older = isFingerprint(oldHash) ? oldHash : std::string_view("none");
    // The new fingerprint is ours (computed from the events), never read from a file.
    return moment + "__" + std::string(older) + "_to_" + std::string(newHash) + "__" +
           std::to_string(count) + "events.ics";
}

void SnapshotStore::save(const std::filesystem::path& folder, std::string_view text, std::string_view oldHash,
                         std::string_view newHash, std::size_t count, std::string_view retain, Instant now,
                         const Log& log) {
    const auto report = [&](const std::string& line) {
        if (log) log(line);
    };
    std::string name;
    try {
        createPrivateFolder(folder);
        // A folder made before it was private keeps no wider mode than ours.
        if (::chmod(folder.c_str(), 0700) != 0) {
            throw FileError("Could not make the folder " + folder.string() + " private: " + systemErrorText(errno) +
                                ".",
                            errno);
        }
        name = fileName(now, oldHash, newHash, count);
        AtomicFile::writeText(text, folder / name);
    } catch (const std::exception& error) {
        // Returning before the prune means that a failed save does not cost any older copies.
        report(std::string("Snapshot save failed (continuing): ") + error.what());
        return;
    }
    // The new file is already in the folder at this point, so under a retention of "5" it competes
    // for one of the five places.
    const int removed = prune(folder, retain, now);
    std::string line = "Snapshot saved: " + name;
    if (removed > 0) line += " (" + std::to_string(removed) + " old removed)";
    report(line);
}

std::vector<SnapshotStore::Listed> SnapshotStore::list(const std::filesystem::path& folder) {
    std::vector<Listed> found;
    std::error_code error;
    // The error_code form turns a missing or unreadable folder into an empty list instead of an
    // exception.
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return found;
    for (const auto& entry : entries) {
        if (entry.path().extension() != ".ics") continue;
        Listed listed{entry.path(), distantPast(), 0};
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file is listed while a directory
        // named "*.ics" is skipped. When stat fails the entry is still listed, with the distant
        // past and size 0.
        if (::stat(entry.path().c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) continue;
            listed.modified = Instant(std::chrono::duration<double>(static_cast<double>(info.st_mtim.tv_sec) +
                                                                    info.st_mtim.tv_nsec / 1e9));
            listed.size = static_cast<std::uintmax_t>(info.st_size);
        }
        found.push_back(std::move(listed));
    }
    return found;
}

int SnapshotStore::prune(const std::filesystem::path& folder, std::string_view retain, Instant now) {
    const auto retention = readRetention(retain);
    if (!retention) return 0;
    std::vector<Listed> listed = list(folder);
    // Newest first, because the branch that keeps a number of copies deletes by position.
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.modified > b.modified; });
    std::vector<std::filesystem::path> doomed;
    if (retention->byDays) {
        // For "30d" the cutoff lies 2,592,000 seconds before `now`; a file dated exactly then is
        // kept. Multiplying as doubles avoids integer overflow with a very large day count.
        const Instant cutoff = now - std::chrono::duration<double>(static_cast<double>(retention->count) *
                                                                   secondsPerDay);
        for (const auto& snapshot : listed) {
            if (snapshot.modified < cutoff) doomed.push_back(snapshot.url);
        }
    } else {
        // The start index is capped at the list size. Keeping 5 of 8 files deletes indexes 5 to 7;
        // keeping 5 of 3 starts at 3 and deletes nothing.
        for (std::size_t i = static_cast<std::size_t>(std::min<std::int64_t>(
                 retention->count, static_cast<std::int64_t>(listed.size())));
             i < listed.size(); ++i) {
            doomed.push_back(listed[i].url);
        }
    }
    int removed = 0;
    for (const auto& path : doomed) {
        std::error_code error;
        // remove answers false without an error when the file is already gone, so only files
        // deleted by this call are counted.
        if (std::filesystem::remove(path, error) && !error) ++removed;
    }
    return removed;
}

SnapshotStore::Usage SnapshotStore::usage(const std::filesystem::path& folder) {
    Usage usage;
    for (const auto& snapshot : list(folder)) {
        ++usage.count;
        // A snapshot with an unreadable size still counts as a file but adds 0 bytes.
        usage.bytes += snapshot.size;
    }
    return usage;
}

}  // namespace zorvimate
