/*
 * Turns the username, password and link a person typed into a stored credential, but only once the
 * live feed has answered with a calendar. Checks that need no network run first, then the live
 * test, then the save, then the settings change. A refusal at one step returns at once, so the
 * later steps never run and nothing is written before the live test has passed. The rung the live
 * test reports is carried through to the settings and the log.
 */
#include "core/fetch/CredentialSetup.hpp"

#include <exception>
#include <optional>

#include "core/base/CoreLog.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/base/Sleeper.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/fetch/CredentialStore.hpp"
#include "core/fetch/FeedFetcher.hpp"
#include "core/fetch/FeedLink.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {
namespace {

constexpr std::string_view rejectedFlagKey = "CredentialsBad";
// Three attempts have two pauses between them. The log text for the final failure spells out the
// 3, so change both together.
constexpr int settingsAttempts = 3;
constexpr double settingsRetryPause = 1.0;

std::string trimmed(std::string_view text) { return std::string(unicodeTrimmed(text)); }

CredentialResult refused(std::string message, bool wasBlank = false) {
    return CredentialResult{false, std::move(message), wasBlank};
}

}  // namespace

CredentialResult CredentialSetup::check(std::string_view username, std::string_view password, std::string_view link,
                                        FeedFetcher& fetcher, CredentialStore& store, SettingsStore& settings,
                                        Sleeper& sleeper) {
    const FeedProvider feed = FeedProvider::current();
    const std::string server = feed.serverTitle();
    const std::string unreachable = "Could not reach " + feed.serverName + ". Check this " +
                                    std::string(PlatformWords::computer) + " is online, then try again.";

    // From here on only the trimmed copies are used, so the checks, the live test and the save see
    // the same text.
    const std::string user = trimmed(username);
    const std::string secret = trimmed(password);
    if (!feed.loginOptional && (user.empty() || secret.empty())) return refused(feed.blankMessage, true);
    // No real login comes near this; a longer one would only travel into
    // headers, curl's configuration and the keyring.
    constexpr std::size_t longestEntry = 4096;
    // The limit counts bytes, not characters: 4096 bytes pass and 4097 are refused, so a password
    // of two-byte UTF-8 characters may have 2048 of them.
    if (user.size() > longestEntry || secret.size() > longestEntry) {
        return refused("The username and password can each be at most 4 KB long.");
    }
    if (FeedCredential::hasControlCharacter(user) || FeedCredential::hasControlCharacter(secret)) {
        return refused("The username and password cannot contain line breaks, tabs or other control characters. "
                       "Type them again without those.");
    }

    // The link goes to the check as typed; trimming it here only decides wasBlank. A link of three
    // spaces that is refused counts as blank, a malformed one does not.
    const FeedLink::Result checked = FeedLink::check(std::string(link));
    if (!checked.ok) return refused(checked.reason, trimmed(link).empty());
    const FeedCredential credential{user, secret, checked.link};

    FeedFetcher::LiveTest test;
    try {
        test = fetcher.liveTest(credential);
    } catch (const std::exception&) {
        return refused(unreachable);
    }

    if (test.result.status != FetchStatus::ok) {
        CoreLog::log("Credential setup: rejected (" + std::string(fetchStatusText(test.result.status)) + ").");
        // Other failures show the fetcher's own error text, or the unreachable message when it
        // gave none.
        switch (test.result.status) {
            case FetchStatus::unauthorized: return refused(feed.setupRejectedMessage);
            case FetchStatus::notCalendar:
                return refused(server + " answered, but not with a " + feed.feedNoun + ". Try again shortly.");
            default: return refused(test.result.error.value_or(unreachable));
        }
    }

    // A failed save returns before the settings are touched, so the paused state stays as it was.
    try {
        store.save(credential);
    } catch (const std::exception& error) {
        CoreLog::log(std::string("Credential setup: live test passed but the credential could not be saved: ") +
                     error.what());
        return refused(server + " accepted your details, but they could not be saved on this " +
                       std::string(PlatformWords::computer) + " (" + error.what() + ").");
    }

    const std::string rungText = std::to_string(test.rung);
    bool cleared = false;
    for (int attempt = 1; attempt <= settingsAttempts && !cleared; ++attempt) {
        // The flag and the rung change in one call, so a repeated attempt redoes both.
        cleared = settings.mutate([&](SettingsSnapshot& values) {
            values.erase(std::string(rejectedFlagKey));
            values[std::string(FeedFetcher::rungKey)] = rungText;
        });
        if (!cleared && attempt < settingsAttempts) {
            try {
                sleeper.sleep(settingsRetryPause);
            } catch (const std::exception&) {
                // A cut-short pause only makes the next attempt come sooner.
            }
        }
    }
    if (!cleared) {
        CoreLog::log("Credential setup: live test passed and the credential was saved, but the paused state could "
                     "not be cleared after 3 attempts.");
        // The result is still ok because the credential is stored; ok alone therefore does not
        // tell a caller that syncing has resumed.
        return CredentialResult{true,
                                server + " accepted your details and they are saved. Syncing is still paused, "
                                         "though - " +
                                    Product::current().name +
                                    " could not update its own settings file. Try again in a moment.",
                                false};
    }

    CoreLog::log("Credential setup: live test passed.");
    // Rungs count from zero: a value of 2 is logged as rung 3, and the first rung gets no extra
    // line.
    if (test.rung > 0) {
        CoreLog::log("Credential setup: " + feed.rungs.at(test.rung).loginText(credential.hasLogin()) +
                     " (rung " +
                     std::to_string(test.rung + 1) + " of " + std::to_string(feed.rungs.size()) + ").");
    }
    return CredentialResult{true,
                            server + " accepted your details. Saved on this " + std::string(PlatformWords::computer) +
                                ", in the " + std::string(PlatformWords::keyring) + ".",
                            false};
}

}  // namespace zorvimate
