#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Clock.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/tracking/SyncState.hpp"

namespace zorvimate {

/// The feed fingerprint and every event's hash, taken in one pass over the
/// events' canonical texts.
struct FeedDigest {
    /// As `ChangeDetector::feedHash` gives it.
    std::string feedHash;
    /// Each event's hash, as `CalEvent::eventHash` gives it, in the list's order.
    std::vector<std::string> eventHashes;
};

/// Remembered feed states: the feed fingerprint, and loading and saving the
/// state files. The callers name the files; this composes no file name.
class ChangeDetector {
public:
    /// The feed fingerprint: the canonical texts of all events sorted by their
    /// bytes, joined with line feeds, SHA-256, first 12 hex digits. Independent
    /// of the events' order; an event listed twice counts twice.
    [[nodiscard]] static std::string feedHash(const std::vector<CalEvent>& events);
    /// The digest's fingerprint when the caller has a digest of these
    /// events, else the fingerprint taken here.
    [[nodiscard]] static std::string feedHash(const std::vector<CalEvent>& events, const FeedDigest* digest);
    /// The feed fingerprint and the event hashes together, reading each
    /// canonical text once: for a caller that is about to remember the state.
    /// A large list is hashed on a few threads, a small one on the calling
    /// thread alone.
    [[nodiscard]] static FeedDigest digest(const std::vector<CalEvent>& events);
    /// The same on exactly `threads` threads, the calling one among them
    /// (none counts as one), or on the calling one alone when a thread
    /// cannot be started.
    [[nodiscard]] static FeedDigest digest(const std::vector<CalEvent>& events, unsigned threads);

    /// "Nov02", or "Nov02 2026" when the key's year is not `year`; a key that
    /// does not read as YYYYMMDDHHMM is its own label.
    [[nodiscard]] static std::string dayLabel(std::string_view sortKey, std::int64_t year);
    /// The span of a group of sort keys: "" with no non-empty key, the one label
    /// when first and last agree, else "first - last".
    [[nodiscard]] static std::string spanLabel(const std::vector<std::string>& sortKeys, std::int64_t year);

    /// The state of these events with the fingerprint as given (not
    /// recomputed), made with the answers of the event model in force now.
    [[nodiscard]] static SyncState state(const std::string& feedHash, const std::vector<CalEvent>& events,
                                         Instant stamp);
    /// The same with the fingerprint and event hashes of a digest of these
    /// very events, which are not hashed again. Throws ZorvimateError when the
    /// digest holds a different number of events.
    [[nodiscard]] static SyncState state(const FeedDigest& digest, const std::vector<CalEvent>& events,
                                         Instant stamp);
    /// The same on exactly `threads` threads, the calling one among them
    /// (none counts as one), or on the calling one alone when a thread
    /// cannot be started. A large list takes a few, as for its digest.
    [[nodiscard]] static SyncState state(const FeedDigest& digest, const std::vector<CalEvent>& events,
                                         Instant stamp, unsigned threads);
    /// The state from the digest when the caller has one (its fingerprint is
    /// then `feedHash`), else with `feedHash` and the events hashed here.
    [[nodiscard]] static SyncState state(const std::string& feedHash, const FeedDigest* digest,
                                         const std::vector<CalEvent>& events, Instant stamp);
    /// Writes the state of these events with the fingerprint as given (not
    /// recomputed) and the clock's moment as the stamp, through AtomicFile;
    /// with a digest of these events, as `state` makes it from the digest.
    /// Throws FileError; the previous file is then untouched. Logs nothing.
    static void save(const std::filesystem::path& file, const std::string& feedHash,
                     const std::vector<CalEvent>& events, const Clock& clock, const FeedDigest* digest = nullptr);
    /// Writes a state made earlier; throws FileError like `save`.
    static void write(const std::filesystem::path& file, const SyncState& state);
    /// The state in the file; absent when it is missing, unreadable or malformed.
    /// Never throws, logs nothing.
    [[nodiscard]] static std::optional<SyncState> load(const std::filesystem::path& file);
};

}  // namespace zorvimate
