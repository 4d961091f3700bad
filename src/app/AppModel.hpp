#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CalendarAccounts.hpp"
#include "app/CalendarListings.hpp"
#include "app/HistoryOperations.hpp"
#include "app/MailSenders.hpp"
#include "app/Observable.hpp"
#include "app/Ports.hpp"
#include "app/SyncStatus.hpp"
#include "core/accounts/OAuth.hpp"
#include "core/accounts/OAuthTokenProvider.hpp"
#include "core/base/AppPaths.hpp"
#include "core/base/FileLog.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/base/Sleeper.hpp"
#include "core/calendars/CalendarWriter.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/edition/Product.hpp"
#include "core/fetch/CredentialStore.hpp"
#include "core/fetch/FeedCredential.hpp"
#include "core/fetch/FeedFetcher.hpp"
#include "core/net/HttpClient.hpp"
#include "core/notices/AlertSurface.hpp"
#include "core/notices/FeedGates.hpp"
#include "core/sync/CalendarPass.hpp"
#include "core/sync/SyncInvocation.hpp"

namespace zorvimate {

class FeedTransport;
class SignInFlow;
struct SyncRun;
struct PendingSync;

/// What the keyring held when the worker last read it: the status and the
/// windows read this, never the keyring itself, whose calls can wait on a
/// prompt or a swamped daemon for as long as those last.
struct KeyringView {
    /// The feed credential; none when there is none or it cannot be read.
    std::optional<FeedCredential> credential;
    /// Why the feed credential could not be read now; none when it was read
    /// or nothing is stored. Says nothing of what is stored.
    std::optional<KeyringUnavailable> credentialUnreadable;
    /// Each calendar provider with a readable sign-in, with the sign-in's
    /// account (empty when the stored set names none).
    std::map<std::string, std::string> signedIn;
    /// Each calendar provider whose sign-in could not be read now, with why.
    std::map<std::string, KeyringUnavailable> signInUnreadable;
    /// False until the first reading has come back.
    bool read = false;

    /// Why some item could not be read now (the feed credential's reason
    /// first); none when every item was read or is absent.
    [[nodiscard]] std::optional<KeyringUnavailable> unreadable() const;
    /// Whether some item waits for the keyring's unlock.
    [[nodiscard]] bool locked() const;
    /// The same items, read or not, for the same reasons.
    [[nodiscard]] bool sameItems(const KeyringView& other) const;
};

/// Where the model's network calls go and what they trust. Production keeps
/// every default (the published services, the system's certificate
/// authorities); tests aim them at local fakes.
struct AppModelOptions {
    /// The data folder; empty for `AppPaths::defaultRoot`.
    std::filesystem::path dataFolder;
    /// The only certificate authorities to trust; empty for the system's.
    std::filesystem::path caFile;
    /// Base URLs of the calendar services, ending in "/"; empty for the published ones.
    std::string graphBase;
    std::string googleCalendarBase;
    /// Mail endpoints; empty for the published ones.
    std::string graphMailEndpoint;
    std::string gmailOrigin;
    OAuthHosts oauthHosts;
    /// The curl tool the feed fetcher tries first.
    std::filesystem::path curlPath = "/usr/bin/curl";
    /// Whether a host name resolves; empty for the system resolver with its 3 s limit.
    std::function<bool(const std::string& host)> resolves;
    /// The pauses of the fetcher and the calendar passes (worker thread);
    /// null for a real, cancellable sleeper owned by the model.
    Sleeper* sleeper = nullptr;
    /// The desktop notifier, installed as the alert surface at start-up; null
    /// for the surface that only logs.
    std::shared_ptr<AlertSurface> surface;
    /// The one feed transport to use instead of curl and the URL session; null
    /// in production.
    FeedTransport* transport = nullptr;
    /// Whether the site manifest is fetched (at start-up and before e-mails).
    bool refreshSiteManifest = true;
    /// Folders searched for "terms-<name>.txt" (each also with its "Terms"
    /// subfolder), in order; empty means there are no terms to agree to.
    std::vector<std::filesystem::path> resourceDirs;
};

/// The one application controller: owns every long-lived core object, holds
/// the state the panel and the windows show, decides when a sync runs and
/// runs it. All state lives on the main thread (the dispatcher's); blocking
/// core work runs on the worker and hands its results back to the main
/// thread. Every operation here must be called on the main thread.
class AppModel {
public:
    /// Builds everything in start-up order and starts the tick, the network
    /// and the wake monitors. Cannot fail. `keychain` holds the feed
    /// credential and the sign-ins; it and the ports must outlive the model.
    AppModel(AppPorts ports, Product product, KeychainStore& keychain, AppModelOptions options = {});
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- observable state (the views watch these) ----

    /// Moved by operations that change settings behind the views' back.
    Observable<int> settingsVersion{0};
    /// "Feed: <host>", "Not set up yet", or why the keyring cannot give the
    /// stored feed now ("Feed: the keyring is locked"); until the keyring's
    /// first reading, "Reading the keyring…".
    Observable<std::string> feedSummary{"Reading the " + std::string(PlatformWords::keyring) + "\u2026"};
    /// "Last sync: <date>" or the outcome text of the last sync run.
    Observable<std::string> syncSummary{"Not synced yet"};
    /// A sync run, or an operation that must not overlap one, is in progress.
    Observable<bool> syncing{false};
    /// "<label>: d of t" during a calendar pass; empty otherwise.
    Observable<std::string> syncProgress{""};
    Observable<SyncStatus> status{SyncStatus{}};
    /// The failure text of the last sync run; shown as the problem while set.
    Observable<std::optional<std::string>> lastFailure{std::nullopt};
    /// The settings tab to bring forward ("general", "feed", "sync"); cleared by the window.
    Observable<std::optional<std::string>> settingsFocus{std::nullopt};
    /// The provider whose calendar picker should open; cleared by its section.
    Observable<std::optional<std::string>> calendarRequest{std::nullopt};
    /// The help section to scroll to.
    Observable<std::string> helpAnchor{""};
    /// "updated from v<old> - see Help, What's new" after an update.
    Observable<std::string> updateNote{""};
    /// Outcome text of the e-mail switches.
    Observable<std::string> emailNotice{""};

    /// Installed by the shell when the panel first shows; may stay empty.
    std::function<void()> openSettingsAction;
    std::function<void()> openLogAction;
    std::function<void()> openHelpAction;
    /// Ends the program (the terms were refused); installed by the shell.
    std::function<void()> quitAction;
    /// The program is ending by request: a question it closes on the way out
    /// was not answered by the person, so its dismissal decides nothing.
    void beginQuit() { quitting_ = true; }
    /// Whether the program is ending: a window closed on the way out was
    /// not closed by the person, and nothing goes on after it.
    [[nodiscard]] bool quitting() const { return quitting_; }

    // ---- status, fixes and windows ----

    /// Recomputes `feedSummary`, `syncSummary` and `status` from what is
    /// known, and has the worker read the keyring again; when that reading is
    /// back they are recomputed and `done` runs (on the main thread).
    void refresh(std::function<void()> done = {});
    /// What the keyring held at its last reading.
    [[nodiscard]] const KeyringView& keyringView() const { return keyringView_; }
    /// What the keyring now holds after a change made here, known before the
    /// next reading confirms it; none: nothing is stored, or it is unreadable.
    void keyringCredentialIs(std::optional<FeedCredential> credential);
    void keyringSignInIs(const std::string& provider, std::optional<std::string> account);
    /// Asks the keyring to unlock, through the desktop's own prompt, on the
    /// worker (which the prompt holds until it is answered); then reads the
    /// keyring again and `done` gets how it ended (main thread). A request
    /// made while one is up waits for that one's answer. An unlock the
    /// program's stop ended is followed by nothing but `done`.
    void unlockKeyring(std::function<void(UnlockOutcome)> done = {});
    /// Worker thread: runs a keyring call; when the keyring answers that it
    /// is locked, asks for the unlock once and, when it opens, runs the call
    /// again. Throws what the last try threw.
    void withKeyringUnlocked(const std::function<void()>& call);
    [[nodiscard]] SyncStatus currentProblem();
    [[nodiscard]] static std::string fixTitle(const Fix& fix, const SettingsStore& settings);
    [[nodiscard]] std::string fixTitle(const Fix& fix) const { return fixTitle(fix, *settings_); }
    /// Brings the settings forward and, for a fix, focuses its tab at 0.25 s
    /// and 0.9 s (and performs it at 1.0 s when asked).
    void openSettings(const std::optional<Fix>& fix, bool perform);
    void perform(const Fix& fix);
    void openHelp(const std::string& anchor);
    [[nodiscard]] bool termsAccepted() const;
    /// Asks for agreement to the terms when they are not accepted; refusing
    /// quits. `agreed` runs after the person agreed and the status was refreshed.
    void checkTerms(std::function<void()> agreed = {});

    // ---- scheduling ----

    /// One tick of the 60-second timer; `done` runs when it (and any sync it
    /// started) is over.
    void tick(std::function<void()> done = {});
    void networkChanged(bool up);
    void macDidWake();
    void settle(Instant at, bool quick);
    [[nodiscard]] double checkIntervalSeconds();
    /// Asks for one sync after `seconds`, replacing any request still waiting.
    void scheduleSync(double seconds);

    // ---- the sync run ----

    /// "Sync now": nothing while a sync runs; afterwards opens the settings at
    /// the status's fix. `done` runs when it is over.
    void syncNow(std::function<void()> done = {});
    /// One sync run; callers check `syncing` first. `done` runs at its end.
    void runSync(SyncTrigger trigger, std::function<void()> done = {});
    /// A ready calendar pass for the provider (main thread; the pass then runs on the worker).
    [[nodiscard]] std::unique_ptr<CalendarPass> makePass(const ProviderDef& def);
    /// A connected writer for the provider; throws SignInRequiredError when no
    /// sign-in can be used. Blocks on the network: worker thread only.
    [[nodiscard]] std::unique_ptr<CalendarWriter> writer(const ProviderDef& def);
    /// The change e-mails of one sync (worker thread).
    void emailChanges(const SettingsSnapshot& settings, bool wrote);
    /// Asks once whether to start at login.
    void offerStartAtLogin();
    /// Registers or removes the login item; a sentence for the caller when it
    /// did not go as asked.
    std::optional<std::string> setStartAtLogin(bool on);

    // ---- what the model owns (fixed at start-up) ----

    [[nodiscard]] const AppPorts& ports() const { return ports_; }
    [[nodiscard]] const Product& product() const { return product_; }
    [[nodiscard]] const AppModelOptions& options() const { return options_; }
    [[nodiscard]] const AppPaths& paths() const { return *paths_; }
    [[nodiscard]] SettingsStore& settings() const { return *settings_; }
    [[nodiscard]] CredentialStore& credentials() const { return *credentials_; }
    [[nodiscard]] KeychainStore& keychain() const { return keychain_; }
    [[nodiscard]] FeedFetcher& fetcher() const { return *fetcher_; }
    [[nodiscard]] SyncInvocation& invocation() const { return *invocation_; }
    /// Exactly "outlook" and "google".
    [[nodiscard]] const std::map<std::string, std::unique_ptr<OAuthTokenProvider>>& tokens() const {
        return tokens_;
    }
    [[nodiscard]] OAuthTokenProvider& tokens(const std::string& provider) const { return *tokens_.at(provider); }
    /// The process's shared HTTP session (sign-in, mail, the site manifest).
    [[nodiscard]] HttpClient& session() const { return *session_; }
    [[nodiscard]] Sleeper& sleeper() const { return *sleeper_; }
    [[nodiscard]] const std::shared_ptr<FileLog>& log() const { return log_; }
    /// Installs the desktop notifier in place of the current surface.
    void setAlertSurface(std::shared_ptr<AlertSurface> surface);

    // ---- scheduling state, read by tests ----

    [[nodiscard]] Instant settleFrom() const { return settleFrom_; }
    [[nodiscard]] std::optional<Instant> lastTick() const { return lastTick_; }
    [[nodiscard]] std::optional<Instant> wokeAt() const { return wokeAt_; }
    [[nodiscard]] bool earlyFailed() const { return earlyFailed_; }
    [[nodiscard]] bool feedFailed() const { return feedFailed_; }
    [[nodiscard]] bool networkUp() const { return networkUp_; }
    [[nodiscard]] std::int64_t lastIntervalMinutes() const { return lastIntervalMinutes_; }

    // ---- further operations (history, accounts, listings, e-mail senders) ----
    // Added by their own blocks below this line.

    // ---- accounts, listings, history and e-mail senders ----
    // Each group of operations is its own component over this model; these
    // hand them out. Main thread, unless a component's member says otherwise.
    [[nodiscard]] CalendarAccounts accounts() { return CalendarAccounts(*this); }
    [[nodiscard]] CalendarListings listings() { return CalendarListings(*this); }
    [[nodiscard]] HistoryOperations history() { return HistoryOperations(*this); }
    [[nodiscard]] MailSenders mailSenders() { return MailSenders(*this); }
    /// The browser sign-in the shell made; installed before any sign-in (none:
    /// every sign-in ends as "no_browser"). It must outlive the model.
    void setSignInFlow(SignInFlow* flow) { signInFlow_ = flow; }
    [[nodiscard]] SignInFlow* signInFlow() const { return signInFlow_; }
    /// False once the model is gone; work that finishes later checks it.
    [[nodiscard]] std::shared_ptr<bool> aliveToken() const { return alive_; }
    // ---- end of accounts, listings, history and e-mail senders ----

private:
    void startUp();
    void reportUnreadableFiles();
    void installMailHooks();
    void startMonitoring();
    /// Reads the keyring on the worker into `keyringView_`, then recomputes
    /// the status; a refresh asked while one reads gets one more reading.
    void readKeyring();
    /// The recomputation `refresh` does before and after a keyring reading.
    void refreshShown();
    /// After a reading that found the keyring not answering: reads it again
    /// once the store asks it again, so the status follows it then and not
    /// only at a tick that may fall inside the store's quiet spell.
    void followUnansweredKeyring();
    /// Worker thread: asks the keyring's unlock and logs how it ended.
    UnlockOutcome askUnlock();
    void endRun(const std::shared_ptr<SyncRun>& run);
    void failRun(const std::shared_ptr<SyncRun>& run, const std::string& reason);
    void runFeedPass(const std::shared_ptr<SyncRun>& run, bool mayRerun);
    void handleOutcome(const std::shared_ptr<SyncRun>& run);
    /// Per switched-on calendar: the password alert event (when asked), then
    /// the health record with the text.
    void recordFeedTrouble(const std::shared_ptr<SyncRun>& run, bool alertEvents, const std::string& health);
    void runCalendarPass(const std::shared_ptr<SyncRun>& run, std::size_t index);
    void afterPasses(const std::shared_ptr<SyncRun>& run);
    [[nodiscard]] FeedGates::Input gateInput(const SettingsSnapshot& settings, bool wrote) const;
    /// The failing-sync alert handed to every health record.
    [[nodiscard]] std::function<void(Instant, const std::string&)> failingAlert() const;
    /// Runs `work` on the worker, then `then` on the main thread; an exception
    /// from `work` goes to `failed` on the main thread instead.
    void onWorker(std::function<void()> work, std::function<void()> then,
                  std::function<void(const std::string&)> failed);
    void pendingRound(const std::shared_ptr<PendingSync>& pending, int round);
    [[nodiscard]] std::string lastSyncText() const;
    [[nodiscard]] Instant now() const { return ports_.clock.now(); }

    AppPorts ports_;
    Product product_;
    KeychainStore& keychain_;
    AppModelOptions options_;

    std::unique_ptr<Sleeper> ownSleeper_;
    Sleeper* sleeper_ = nullptr;
    std::unique_ptr<AppPaths> paths_;
    std::shared_ptr<FileLog> log_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<CredentialStore> credentials_;
    std::unique_ptr<HttpClient> session_;
    std::unique_ptr<FeedTransport> curl_;
    std::unique_ptr<FeedTransport> urlSession_;
    std::unique_ptr<FeedFetcher> fetcher_;
    std::unique_ptr<SyncInvocation> invocation_;
    std::map<std::string, std::unique_ptr<OAuthTokenProvider>> tokens_;
    std::unique_ptr<FeedGates> gates_;

    bool networkUp_ = true;
    Instant settleFrom_;
    std::optional<Instant> lastTick_;
    std::optional<Instant> wokeAt_;
    bool earlyFailed_ = false;
    bool feedFailed_ = false;
    std::int64_t lastIntervalMinutes_ = 0;
    std::shared_ptr<PendingSync> pendingSync_;
    SignInFlow* signInFlow_ = nullptr;
    bool quitting_ = false;
    KeyringView keyringView_;
    /// A reading is on the worker; another one is wanted after it.
    bool keyringReading_ = false;
    bool keyringAgain_ = false;
    /// What waits for the next reading to come back.
    std::vector<std::function<void()>> keyringWaiters_;
    /// The reading that follows one the keyring did not answer; none waits.
    std::shared_ptr<Cancellable> keyringRetry_;
    /// The unlock a pass asks on its own has been asked in this run of the
    /// program; later ones come only from the person.
    bool autoUnlockAsked_ = false;
    /// An unlock is on the worker; what waits for its answer.
    bool unlocking_ = false;
    std::vector<std::function<void(UnlockOutcome)>> unlockWaiters_;
    /// The last feed pass could not read the credential from the keyring.
    bool feedKeyringFailed_ = false;
    /// A calendar pass found its sign-in in a locked keyring (set on the
    /// worker by `writer`, taken on the main thread when the pass is back).
    std::atomic<bool> passFoundLocked_{false};
    /// Set while the model lives; continuations posted to the loop check it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
