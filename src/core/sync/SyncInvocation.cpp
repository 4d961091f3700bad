/*
 * Runs one feed pass from stored credential to recorded feed and turns each ending into a
 * FeedOutcome. runFeedPass wraps feedPass, which checks the pause flag, loads the credential and
 * fetches; a good result goes to readFeed, a bad one to fetchFailed. Early endings stamp only the
 * pass, while a recorded feed stamps both sync and pass. The last* fields change only once a feed
 * has got past the size and empty checks, except that an empty feed clears lastFeedArrived_.
 */
#include "core/sync/SyncInvocation.hpp"

#include <algorithm>

#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/Sleeper.hpp"
#include "core/base/StampFile.hpp"
#include "core/calendars/DisplaySignature.hpp"
#include "core/feed/IcsParser.hpp"
#include "core/notices/AlertEvent.hpp"
#include "core/sync/FeedGuard.hpp"
#include "core/tracking/FeedRecord.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

// Set to "1" by fetchFailed and tested at the start of feedPass. This class never clears it, so
// the pause outlasts a restart as long as the setting does.
constexpr std::string_view credentialsBadKey = "CredentialsBad";
constexpr std::string_view feedZoneKey = "FeedZoneId";

// A missing key and an empty value look the same to the caller.
std::string valueOr(const SettingsSnapshot& settings, std::string_view key) {
    const auto found = settings.find(std::string(key));
    return found == settings.end() ? std::string() : found->second;
}

// 50000 -> "50,000", as a person reads it.
std::string groupedNumber(std::size_t number) {
    std::string digits = std::to_string(number);
    // Going from right to left keeps the positions still to come valid after each insert. For
    // 1234567 the commas go in at 4 and then at 1, giving 1,234,567. The index is signed because a
    // two-digit number starts at -1, and the test against 0 keeps 100 from getting a leading
    // comma.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

}  // namespace

std::string keyringLogReason(KeyringUnavailable reason) {
    const std::string keyring(PlatformWords::keyring);
    switch (reason) {
        case KeyringUnavailable::locked: return "the " + keyring + " is locked";
        case KeyringUnavailable::noAnswer: return "the " + keyring + " did not answer in time";
        case KeyringUnavailable::gone: return "no " + keyring + " service is running";
        case KeyringUnavailable::stopped: return "the program is stopping";
    }
    // Reached only by a value that none of the cases names.
    return "the " + keyring + " cannot be read";
}

std::string keyringUnavailableText(KeyringUnavailable reason) {
    const std::string keyring(PlatformWords::keyring);
    switch (reason) {
        case KeyringUnavailable::locked: return "The " + keyring + " is locked";
        case KeyringUnavailable::noAnswer: return "The " + keyring + " did not answer";
        case KeyringUnavailable::gone: return "The " + keyring + " is not running";
        case KeyringUnavailable::stopped: return "The program is stopping";
    }
    return "The " + keyring + " cannot be read now";
}

SyncInvocation::SyncInvocation(AppPaths paths, SettingsStore& settings, CredentialStore& credentials,
                               FeedFetcher& fetcher, const Clock& clock, Product product, std::size_t eventCeiling)
    : paths_(std::move(paths)),
      settings_(settings),
      credentials_(credentials),
      fetcher_(fetcher),
      clock_(clock),
      product_(std::move(product)),
      eventCeiling_(eventCeiling) {}

std::optional<Instant> SyncInvocation::lastSyncDate() const { return StampFile::read(paths_.lastSyncFile()); }

void SyncInvocation::recordPass(Instant moment) const { StampFile::write(paths_.lastPassFile(), moment); }

std::optional<Instant> SyncInvocation::lastPassDate() const { return StampFile::read(paths_.lastPassFile()); }

void SyncInvocation::recordSync(Instant moment) const { StampFile::write(paths_.lastSyncFile(), moment); }

void SyncInvocation::stampPass() const { recordPass(clock_.now()); }

FeedOutcome SyncInvocation::runFeedPass() {
    try {
        return feedPass();
    } catch (const std::exception& error) {
        // A damaged state file, a full disk or no memory left ends this pass
        // as a failure; the next pass starts afresh.
        CoreLog::log(std::string("Feed pass failed: ") + error.what());
        stampPass();
        return FeedOutcome::failed(error.what());
    }
}

FeedOutcome SyncInvocation::feedPass() {
    const FeedProvider& feed = product_.feed;
    // One copy serves the whole pass, so every check that reads it sees the same settings even if
    // they are edited meanwhile.
    const SettingsSnapshot snapshot = settings_.all();
    CoreLog::log("--- Feed pass started (" + product_.name + " for " + std::string(PlatformWords::system) + ") ---");

    // Tested before the credential is loaded, so a password the service has rejected is not sent
    // again.
    if (valueOr(snapshot, credentialsBadKey) == "1") {
        CoreLog::log(AlertEvent::pausedMessage("Sync", product_));
        stampPass();
        return FeedOutcome::paused();
    }

    std::optional<FeedCredential> credential;
    try {
        credential = credentials_.load();
    } catch (const KeychainUnavailableError& error) {
        // Nothing is known of what is stored: asking the person to enter it
        // again would only make them type what the keyring still holds.
        CoreLog::log(feed.serviceName + " credential could not be read from the " +
                     std::string(PlatformWords::keyring) + " now: " + keyringLogReason(error.reason()) + " (" +
                     error.what() + "). It stays stored; the next pass reads it again.");
        stampPass();
        // The outcome's kind is failed, as below, but it also carries the keyring reason, which
        // lets a caller tell a passing state from a credential that must be entered again.
        return FeedOutcome::keyringUnavailable(error.reason());
    } catch (const std::exception& error) {
        CoreLog::log(feed.serviceName + " credential could not be read from the " +
                     std::string(PlatformWords::keyring) + " (" + error.what() + "). Enter it again in Settings.");
        stampPass();
        return FeedOutcome::failed("The stored " + feed.passwordShort + " can no longer be read.");
    }
    if (!credential) {
        CoreLog::log("No " + feed.serviceName + " credential stored yet.");
        stampPass();
        return FeedOutcome::noCredential();
    }

    FetchResult fetched;
    try {
        // A cancelled pause has its own handler ahead of the general one: it is not logged as a
        // failed fetch, though the pass still counts as failed.
        fetched = fetcher_.fetch(*credential);
    } catch (const PauseCancelled& cancelled) {
        stampPass();
        return FeedOutcome::failed(std::string("Fetch cancelled: ") + cancelled.what());
    } catch (const std::exception& error) {
        // The fetcher reports failures as results; anything thrown besides a
        // cancel (a disk or memory failure) still ends the pass as a failure.
        CoreLog::log(std::string("Fetch failed: ") + error.what());
        stampPass();
        return FeedOutcome::failed(error.what());
    }
    if (fetched.status != FetchStatus::ok) return fetchFailed(fetched);
    return readFeed(fetched, snapshot, credential->hasLogin());
}

FeedOutcome SyncInvocation::fetchFailed(const FetchResult& fetched) {
    const std::string status(fetchStatusText(fetched.status));
    CoreLog::log("Fetch failed [" + status + "]: " + fetched.error.value_or(std::string()));
    // Only a rejected sign-in pauses polling; after any other failure the next pass fetches as
    // usual. If the flag cannot be stored, the next pass fetches again and, when rejected again,
    // retries the write.
    if (fetched.status == FetchStatus::unauthorized) {
        const bool stored = settings_.set(credentialsBadKey, "1");
        if (!stored) CoreLog::log("Could not record the pause - it will be retried on the next pass.");
        CoreLog::log("Polling paused until the password is updated in Settings.");
    }
    stampPass();
    return FeedOutcome::failed(fetched.error.value_or(status));
}

void SyncInvocation::logFetchLine(const FetchResult& fetched, bool withLogin) {
    const auto& rungs = product_.feed.rungs;
    const std::size_t count = rungs.size();
    const auto rung = static_cast<std::size_t>(std::max<std::int64_t>(fetched.rung, 0));
    // An empty ladder is handled first because count - 1 would wrap around at zero. Otherwise a
    // rung past the end takes the wording of the last one.
    const std::string how = count == 0 ? (withLogin ? "signed in as ''" : "no login needed")
                                       : rungs[std::min(rung, count - 1)].loginText(withLogin);
    const std::string line = "Fetched via " + fetched.via + ", " + how + " (rung " +
                             std::to_string(rung + 1) + " of " + std::to_string(count) + ").";
    // An unchanged route is logged once, not on every pass; a different source, login or rung
    // makes a new line.
    if (line == lastVia_) return;
    CoreLog::log(line);
    lastVia_ = line;
}

FeedOutcome SyncInvocation::readFeed(const FetchResult& fetched, const SettingsSnapshot& snapshot, bool withLogin) {
    logFetchLine(fetched, withLogin);
    // The events kept below are those left after the reading options, so the options have to be in
    // force before the parse.
    DisplaySignature::applyFeedOptions(snapshot);

    // Read in place: a large feed is already held once by the fetch and once
    // more as the last raw feed, and a third copy for the parse would only
    // add to the pass's peak.
    static const std::string noFeed;
    // Both branches are const lvalues, so this binds without copying. A temporary string in place
    // of noFeed would make the expression a copy of the whole feed.
    const std::string& text = fetched.ics ? *fetched.ics : noFeed;
    auto parsed = IcsParser::parse(text, FeedClock::now(clock_), true, eventCeiling_);
    if (parsed.pastEventLimit) {
        // Checked before anything is recorded or the feed zone is taken up:
        // a refused feed changes nothing.
        const std::string sentence = "The feed holds more than " + groupedNumber(eventCeiling_) +
                                     " events in the sync window, far more than a calendar holds, so it was not "
                                     "synced and nothing was changed.";
        CoreLog::log(sentence);
        stampPass();
        return FeedOutcome::failed(sentence);
    }
    // The parser only reports the zone the feed names; this pass is the one
    // place that makes it the feed zone for everything that follows.
    if (parsed.feedZone) FeedClock::set(*parsed.feedZone);
    // Also runs when this feed names no zone but an override is already in force.
    if (FeedClock::hasOverride()) {
        const std::string zoneId = FeedClock::overrideId();
        // Written only when it differs from the stored value. A failed write is ignored because
        // the next pass compares again and retries.
        if (valueOr(snapshot, feedZoneKey) != zoneId) (void)settings_.set(feedZoneKey, zoneId);
    }
    CoreLog::log("Feed OK - " + std::to_string(parsed.events.size()) + " events parsed from " +
                 product_.feed.serviceName + parsed.check.statusSuffix() + ".");

    // Counted before the reading options drop anything. With 12 records and no events left, the
    // pass goes on and records an empty list; with 0 records it stops here as empty.
    const auto records = static_cast<long>(parsed.countBeforeModel);
    if (FeedGuard::isEmpty(records)) {
        CoreLog::log(FeedGuard::emptyLog);
        // Only the flag changes: the events, digest, text and check of the last non-empty feed
        // stay readable.
        lastFeedArrived_ = false;
        stampPass();
        return FeedOutcome::empty();
    }
    if (parsed.events.empty()) CoreLog::log(FeedGuard::tripsOnlyNote(records));

    // The moves come after the last use of the parsed events above, and the digest is taken from
    // the new home of the list. The text is copied since the fetch result is const here.
    lastEvents_ = std::move(parsed.events);
    lastDigest_ = ChangeDetector::digest(lastEvents_);
    lastRaw_ = text;
    lastCheck_ = std::move(parsed.check);
    lastFeedArrived_ = true;

    // The parser may have set the feed zone: read the time in it again.
    const Instant moment = clock_.now();
    // The fields already hold the new feed at this point. If recording throws, runFeedPass reports
    // a failure and last_sync.txt keeps its old time, yet lastEvents() returns the new events.
    const FeedRecordResult recorded =
        FeedRecord::record(&lastEvents_, &*lastRaw_, settings_, paths_, paths_.feedSeenFile(),
                           FeedClock::wallTime(moment), moment, true, product_, &lastDigest_);
    // A first feed has no old hash, so it counts as changed and is logged as coming from "none".
    const bool changed = recorded.oldHash != recorded.newHash;
    if (changed) {
        CoreLog::log("FEED CHANGED (" + (recorded.oldHash.empty() ? std::string("none") : recorded.oldHash) +
                     " -> " + recorded.newHash + ").");
    } else {
        CoreLog::log("No changes (fingerprint " + recorded.newHash + ").");
    }
    // Read once, after recording, so both stamps carry the same moment and neither is written for
    // a feed that could not be recorded.
    const Instant finished = clock_.now();
    recordSync(finished);
    recordPass(finished);
    return FeedOutcome::ok(static_cast<int>(lastEvents_.size()), changed);
}

}  // namespace zorvimate
