#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/base/AppPaths.hpp"
#include "core/base/Clock.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedCheck.hpp"
#include "core/feed/IcsParser.hpp"
#include "core/fetch/CredentialStore.hpp"
#include "core/fetch/FeedFetcher.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {

/// Why the keyring cannot be read now, in the words the status, the panel,
/// Settings and the log use: "The keyring is locked", "The keyring did not
/// answer", "The keyring is not running", "The program is stopping".
[[nodiscard]] std::string keyringUnavailableText(KeyringUnavailable reason);
/// The same state as the log words it after "could not be read from the
/// keyring now: ": "the keyring is locked", "the keyring did not answer in
/// time", "no keyring service is running", "the program is stopping".
[[nodiscard]] std::string keyringLogReason(KeyringUnavailable reason);

/// What one feed pass came to. Only `ok` carries a count and the changed
/// flag, only `failed` a reason (and `keyring` when the keyring could not be
/// read now: the credential may well be stored).
struct FeedOutcome {
    enum class Kind {
        ok,            // the feed was read and recorded
        failed,        // no feed this time; `reason` says why
        noCredential,  // no feed credential is stored
        paused,        // polling is paused: the stored password was rejected earlier
        empty,         // the feed held no event records; nothing was recorded
    };
    Kind kind = Kind::empty;
    /// Events after the reading options.
    int events = 0;
    /// The feed's fingerprint differs from the one seen before.
    bool changed = false;
    std::string reason;
    std::optional<KeyringUnavailable> keyring;

    [[nodiscard]] static FeedOutcome ok(int events, bool changed) { return {Kind::ok, events, changed, {}, {}}; }
    [[nodiscard]] static FeedOutcome failed(std::string reason) {
        return {Kind::failed, 0, false, std::move(reason), {}};
    }
    /// The credential could not be read now; says nothing of what is stored.
    [[nodiscard]] static FeedOutcome keyringUnavailable(KeyringUnavailable why) {
        return {Kind::failed, 0, false, keyringUnavailableText(why), why};
    }
    [[nodiscard]] static FeedOutcome noCredential() { return {Kind::noCredential, 0, false, {}, {}}; }
    [[nodiscard]] static FeedOutcome paused() { return {Kind::paused, 0, false, {}, {}}; }
    [[nodiscard]] static FeedOutcome empty() { return {Kind::empty, 0, false, {}, {}}; }
    friend bool operator==(const FeedOutcome&, const FeedOutcome&) = default;
};

/// The feed half of every sync: checks the credential, fetches and reads the
/// feed, refuses to act on an empty one, records it (fingerprint, history,
/// snapshot) and keeps the pass stamps last_sync.txt (last good pass) and
/// last_pass.txt (last attempt). Never touches a calendar. One instance lives
/// as long as the app; passes never overlap, so its fields need no lock and
/// are read only between passes.
class SyncInvocation {
public:
    /// The collaborators must outlive the invocation. A feed with more than
    /// `eventCeiling` events in the window is refused (tests pass a small one).
    SyncInvocation(AppPaths paths, SettingsStore& settings, CredentialStore& credentials, FeedFetcher& fetcher,
                   const Clock& clock, Product product, std::size_t eventCeiling = IcsParser::eventCeiling);
    SyncInvocation(const SyncInvocation&) = delete;
    SyncInvocation& operator=(const SyncInvocation&) = delete;

    /// One feed pass, blocking. Never throws: every way it ends is an outcome,
    /// a failure of the disk or of memory included.
    [[nodiscard]] FeedOutcome runFeedPass();

    /// last_sync.txt; absent when missing, unreadable or not a stamp.
    [[nodiscard]] std::optional<Instant> lastSyncDate() const;
    /// Writes last_pass.txt (also when a sync is refused before it starts).
    void recordPass(Instant moment) const;
    /// last_pass.txt: the last run the schedule measures from.
    [[nodiscard]] std::optional<Instant> lastPassDate() const;
    /// Writes last_sync.txt.
    void recordSync(Instant moment) const;

    [[nodiscard]] const AppPaths& paths() const { return paths_; }
    /// Events of the last non-empty feed, after the reading options.
    [[nodiscard]] const std::vector<CalEvent>& lastEvents() const { return lastEvents_; }
    /// The feed fingerprint and event hashes of `lastEvents()`, taken once as
    /// that feed arrived, so no step of a sync hashes the same events again.
    [[nodiscard]] const FeedDigest& lastDigest() const { return lastDigest_; }
    /// Text of the last non-empty feed.
    [[nodiscard]] const std::optional<std::string>& lastRaw() const { return lastRaw_; }
    /// Completeness of the last non-empty feed.
    [[nodiscard]] const FeedCheck& lastCheck() const { return lastCheck_; }
    /// True after a pass that read a non-empty feed, false after one that found
    /// it empty; other outcomes leave it as it was.
    [[nodiscard]] bool lastFeedArrived() const { return lastFeedArrived_; }
    /// The last fetch line written to the log.
    [[nodiscard]] const std::string& lastVia() const { return lastVia_; }

private:
    [[nodiscard]] FeedOutcome feedPass();
    [[nodiscard]] FeedOutcome readFeed(const FetchResult& fetched, const SettingsSnapshot& snapshot, bool withLogin);
    [[nodiscard]] FeedOutcome fetchFailed(const FetchResult& fetched);
    void logFetchLine(const FetchResult& fetched, bool withLogin);
    void stampPass() const;

    AppPaths paths_;
    SettingsStore& settings_;
    CredentialStore& credentials_;
    FeedFetcher& fetcher_;
    const Clock& clock_;
    Product product_;
    std::size_t eventCeiling_;
    std::vector<CalEvent> lastEvents_;
    FeedDigest lastDigest_;
    std::optional<std::string> lastRaw_;
    FeedCheck lastCheck_ = FeedCheck::empty();
    bool lastFeedArrived_ = false;
    std::string lastVia_;
};

}  // namespace zorvimate
