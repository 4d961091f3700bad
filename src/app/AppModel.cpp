/*
 * Runs the program from start-up to exit: it wires the stores, fetcher, sign-ins and mail
 * together, decides when a sync is due, and boils the state down to one status line with at most
 * one fix. State lives on the main thread; keyring, feed and calendar work goes to the
 * dispatcher's worker and comes back as a posted step that first checks the shared alive flag. A
 * run goes from runSync through runFeedPass, handleOutcome, runCalendarPass and afterPasses to
 * endRun, which lets go of the hold and clears `syncing`. Refresh reads the keyring into
 * keyringView_, from which refreshShown derives the summaries and the status.
 */
#include "app/AppModel.hpp"

#include <cctype>
#include <exception>
#include <fstream>
#include <utility>

#include "app/Terms.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/Build.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/DateText.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/base/VersionNote.hpp"
#include "core/calendars/GoogleWriter.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/fetch/CurlTransport.hpp"
#include "core/fetch/HostLookup.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "core/fetch/URLSessionTransport.hpp"
#include "core/net/URLSession.hpp"
#include "core/net/UrlParts.hpp"
#include "core/notices/AlertEvent.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/notices/GoogleMail.hpp"
#include "core/notices/GraphMail.hpp"
#include "core/notices/HealthMonitor.hpp"
#include "core/notices/Notifier.hpp"
#include "core/notices/SyncStamp.hpp"
#include "core/sync/FeedGuard.hpp"
#include "core/sync/SyncSchedule.hpp"
#include "core/tracking/SiteManifest.hpp"

namespace zorvimate {

/// One sync run: why it started, what it has found so far, and the hold it
/// keeps. Lives on the main thread; the worker writes `outcome` and `result`
/// only while the main thread waits for it.
struct SyncRun {
    // Steers the calendar passes: a manual run asks for a resync, and whatever is not the timer
    // counts as requested.
    SyncTrigger trigger = SyncTrigger::timer;
    // Called by endRun, after the keyring has been read again, or directly when the run was
    // stopped before it started. The tick's completion and the wake hold hang on it.
    std::function<void()> done;
    std::unique_ptr<AwakeHold> hold;
    // Taken together with uptimeStart at the start of each feed pass; the two spans side by side
    // show whether the machine slept in between.
    double wallStart = 0;
    double uptimeStart = 0;
    FeedOutcome outcome;
    // Taken once the feed pass is over. The trouble records, the gates and the mails of this run
    // use this copy, while makePass reads the store afresh for its own.
    SettingsSnapshot settings;
    SyncResult result = SyncResult::ok;
    // Set by the first calendar pass that ends ok and not taken back when a later calendar fails.
    bool wrote = false;
    // Set when a calendar was written and no failure is showing; failRun takes it back, so the
    // login offer never follows an error.
    bool askLogin = false;
    /// The feed pass found the keyring locked: the unlock is asked once the run is over.
    bool unlockAfter = false;
    /// The program's stop came before the feed pass could start: nothing ran.
    bool stoppedBeforeStart = false;
    // Makes a second endRun on the same run do nothing, so `done` and the hold are dealt with
    // once.
    bool ended = false;
};

/// The one requested sync that may still be waiting.
struct PendingSync {
    // Kept beside the timer because a round already on its way could still arrive after the
    // cancel; pendingRound looks at the flag before it starts anything.
    bool cancelled = false;
    // The timer of the current round. pendingRound replaces it at every round, so a cancel reaches
    // the newest one.
    std::shared_ptr<Cancellable> wait;
    void cancel() {
        cancelled = true;
        if (wait) wait->cancel();
    }
};

namespace {

constexpr const char* kNotifyEnabled = "NotifyEnabled";

// Gives the raw count, which is in seconds only as long as Instant counts in seconds; the 5-second
// test in tick and the wall span in runFeedPass rely on that.
double seconds(Instant moment) { return moment.time_since_epoch().count(); }

// Adding a double-based duration gives back an Instant without a cast only because Instant itself
// counts in floating point; an integer-based Instant would not compile here.
Instant plusSeconds(Instant moment, double offset) { return moment + std::chrono::duration<double>(offset); }

// Raises the first byte only. The cast to unsigned char is needed because toupper is undefined for
// negative values, which a plain char can hold.
std::string capitalised(std::string_view word) {
    std::string out(word);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Names the settings section a fix belongs to. An unlock without a provider concerns the feed's
// credential, one with a provider concerns that calendar's sign-in, just as currentProblem builds
// them.
std::string focusFor(const Fix& fix) {
    switch (fix.kind) {
        case Fix::Kind::calendar:
        case Fix::Kind::signIn: return "sync";
        case Fix::Kind::feed: return "feed";
        case Fix::Kind::terms: return "general";
        case Fix::Kind::unlock: return fix.provider.empty() ? "feed" : "sync";
    }
    return "sync";
}

/// The status of an item the keyring cannot give now: only a locked one has
/// a fix; one that does not answer is read again on the next tick.
SyncStatus unreadableStatus(KeyringUnavailable reason, const std::string& provider) {
    std::optional<Fix> fix;
    if (reason == KeyringUnavailable::locked) fix = Fix::unlock(provider);
    // The fields are problem, text, fix and settingUp; currentProblem works out the last one again
    // at its end.
    return {true, keyringUnavailableText(reason), fix, false};
}

std::string calendarWord(const ProviderDef& def) {
    return def.id == "google" ? "Google calendar" : def.label + " calendar";
}

// A missing key and an empty value look the same to callers, which is why they test for "1" or for
// empty and need no third case.
std::string stored(const SettingsSnapshot& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

// Takes off blanks and tabs at both ends, not line breaks. With "  AQ1 " the first kept position
// is 2 and the last is 4, so 4 - 2 + 1 = 3 characters remain. Text of blanks alone gives an empty
// string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// Whether a health record exists but does not hold "<first failure>|<last alert>".
bool unreadableHealth(const std::filesystem::path& file) {
    // The error code form of exists does not throw; a path that cannot be checked counts as no
    // record and is not reported.
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return false;
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // A file that does not open, or has no first line at all, counts as unreadable.
    if (!in || !std::getline(in, text)) return true;
    const auto bar = text.find('|');
    // Both conditions must hold for a readable record: the bar is there, and the text before it
    // parses as a stamp. What follows the bar is not looked at.
    return bar == std::string::npos || !HealthMonitor::parseStamp(text.substr(0, bar));
}

}  // namespace

// Sums the view up in one reason: the feed credential's comes first, then that of the first
// sign-in listed. An empty result means that every item got an answer, even if the answer was that
// nothing is stored.
std::optional<KeyringUnavailable> KeyringView::unreadable() const {
    if (credentialUnreadable) return credentialUnreadable;
    if (!signInUnreadable.empty()) return signInUnreadable.begin()->second;
    return std::nullopt;
}

// Looks at every item, where unreadable() gives only one reason. With a credential that got no
// answer and a locked Google sign-in, unreadable() says noAnswer while this still says true.
bool KeyringView::locked() const {
    if (credentialUnreadable == KeyringUnavailable::locked) return true;
    for (const auto& [id, reason] : signInUnreadable) {
        if (reason == KeyringUnavailable::locked) return true;
    }
    return false;
}

// Leaves `read` out of the comparison, so readKeyring has to treat the very first reading as a
// change by itself.
bool KeyringView::sameItems(const KeyringView& other) const {
    return credential == other.credential && credentialUnreadable == other.credentialUnreadable &&
           signedIn == other.signedIn && signInUnreadable == other.signInUnreadable;
}

AppModel::AppModel(AppPorts ports, Product product, KeychainStore& keychain, AppModelOptions options)
    : ports_(ports),
      product_(std::move(product)),
      keychain_(keychain),
      options_(std::move(options)),
      settleFrom_(ports.clock.now()) {
    // The whole start, monitoring included, happens inside the constructor. The open and quit
    // actions are set on the finished model, so each place that calls one tests it first.
    startUp();
}

// The flag goes down first: steps still queued for the main thread find it false and leave the
// model alone. The log sink is taken out of CoreLog because the log belongs to this object.
AppModel::~AppModel() {
    *alive_ = false;
    if (pendingSync_) pendingSync_->cancel();
    CoreLog::set({});
}

// ---- start-up ----

void AppModel::startUp() {
    // What follows is built in order of need: the log and the settings need the paths, the fetcher
    // needs the settings and a sleeper, the invocation needs all of these, and the sign-ins need
    // the session. Later code dereferences these members without testing them, so a new piece has
    // to go in after what it uses.
    Product::setCurrent(product_);
    const std::string& name = product_.name;
    paths_ = std::make_unique<AppPaths>(
        options_.dataFolder.empty() ? AppPaths::defaultRoot(name) : options_.dataFolder, name);
    try {
        paths_->ensure();
    } catch (const std::exception&) {
        // Later writes into the folder fail where they happen and say so there.
    }
    // Put in place before the stores are built, so that what they and everything after them log
    // reaches the file.
    log_ = FileLog::create(paths_->logFile(), ports_.clock);
    log_->installAsCoreSink();
    settings_ = std::make_unique<SettingsStore>(paths_->settingsFile());
    credentials_ = std::make_unique<KeychainCredentialStore>(keychain_);
    // A sleeper handed in through the options stays the caller's, so only the default one is owned
    // here. The rest of the code goes through sleeper_ and cannot tell the difference. Its stop
    // token is what ends sends, writes and waiting passes at a quit.
    if (options_.sleeper) {
        sleeper_ = options_.sleeper;
    } else {
        ownSleeper_ = std::make_unique<CancellableSleeper>();
        sleeper_ = ownSleeper_.get();
    }

    FetchStore store;
    store.blockedUntilPath = paths_->blockedUntilFile();
    store.quietUntilPath = paths_->quietUntilFile();
    store.tempDir = paths_->tmpFolder();
    // These callbacks hold plain pointers to the settings and the clock, so the fetcher that keeps
    // them must not outlive either.
    store.readSettings = [settings = settings_.get()] { return settings->all(); };
    store.writeSetting = [settings = settings_.get()](const std::string& key, const std::string& value) {
        return settings->set(key, value);
    };
    store.now = [clock = &ports_.clock] { return clock->now(); };
    // A lookup given in the options replaces the real one entirely; otherwise the host's name is
    // looked up on the system.
    store.resolves = options_.resolves ? options_.resolves
                                       : std::function<bool(const std::string&)>([](const std::string& host) {
                                             return HostLookup::resolves(host);
                                         });
    // Stays null when curl is not there or a transport was handed in; the fetcher then has the
    // fallback alone.
    FeedTransport* primary = nullptr;
    FeedTransport* fallback = options_.transport;
    // A transport from the options is used by itself, with no curl beside it. Without one, curl
    // goes first where it is available and a URLSession transport always stands behind it.
    if (!fallback) {
        if (CurlTransport::isAvailable(options_.curlPath)) {
            curl_ = std::make_unique<CurlTransport>(paths_->tmpFolder(), options_.curlPath,
                                                    CurlTransport::defaultWatchdogDelay, options_.caFile);
            primary = curl_.get();
        }
        const auto caFile = options_.caFile;
        urlSession_ = std::make_unique<URLSessionTransport>([caFile](URLSessionConfiguration& configuration) {
            // An empty path leaves the configuration's own choice of certificates alone.
            if (!caFile.empty()) configuration.caFile = caFile;
        });
        fallback = urlSession_.get();
    }
    // By now `fallback` points either at the transport handed in or at the one just made, so it
    // can be dereferenced; `primary` is passed as a pointer because it may be null.
    fetcher_ = std::make_unique<FeedFetcher>(std::move(store), primary, *fallback, *sleeper_);
    invocation_ =
        std::make_unique<SyncInvocation>(*paths_, *settings_, *credentials_, *fetcher_, ports_.clock, product_);

    // One session serves both sign-ins, the mail sends and the site manifest, so it has to exist
    // before any of them is set up.
    session_ = std::make_unique<URLSession>(URLSessionConfiguration{60, 604'800, options_.caFile});
    // The keys "outlook" and "google" must equal the provider ids: writer() looks a token up by
    // def.id, and the status compares the keyring view, filled under the same keys, with the id of
    // each calendar.
    tokens_["outlook"] = std::make_unique<OAuthTokenProvider>(
        OAuth::microsoft(product_.entraClientId, product_.bundleId, options_.oauthHosts),
        std::make_unique<KeychainTokenStore>(keychain_, "outlook"), *session_, true, ports_.clock);
    tokens_["google"] = std::make_unique<OAuthTokenProvider>(
        OAuth::google(product_.googleClientId, options_.oauthHosts),
        std::make_unique<KeychainTokenStore>(keychain_, "google"), *session_, true, ports_.clock);
    gates_ = std::make_unique<FeedGates>(product_.events, ports_.clock);

    installMailHooks();
    mailSenders().installHooks();
    // Starts from the cached manifest, because the refresh is only queued further down and can be
    // switched off in the options.
    ChangeEmail::setGmailSendAllowed(SiteManifest::cachedGmailSend(*paths_));

    // Has to come before the start line below, which prints the tag.
    Build::setTag(Build::tagFor(ports_.build.shortVersion, ports_.build.buildNumber));
    // Without a surface from the options, alerts go to the log only until setAlertSurface brings
    // another.
    Notifier::setSurface(options_.surface ? options_.surface : std::make_shared<LogOnlySurface>());
    CoreLog::log(name + " for " + std::string(PlatformWords::system) + " started (" + Build::tag() +
                 "). Data folder: " + paths_->root().string());
    reportUnreadableFiles();
    // Version "1.4" with build "27" gives "1.4 (27)"; a missing part leaves its place empty.
    // VersionNote compares this text, so changing its form would look like a new version.
    const std::string running =
        ports_.build.shortVersion.value_or("") + " (" + ports_.build.buildNumber.value_or("") + ")";
    if (const auto note = VersionNote::check(*settings_, running)) {
        updateNote.set(*note);
        CoreLog::log(name + " " + *note + ".");
    }
    refresh();
    // Queued after the status's keyring reading: the worker takes one task at
    // a time, and the status must not wait for the web site.
    if (options_.refreshSiteManifest) {
        ports_.dispatcher.runOnWorker([this] {
            SiteManifest::refresh(product_.site, *paths_, *session_, ports_.clock.now(), sleeper_->stopToken());
        });
    }
    // Comes last, so that the first tick, network change or wake finds everything built.
    startMonitoring();
}

// Logs and goes on: the checks write to none of the files, and a stamp or health file that does
// not exist, as on a first start, is not mentioned.
void AppModel::reportUnreadableFiles() {
    try {
        (void)settings_->read();
    } catch (const std::exception& error) {
        CoreLog::log("The settings file " + paths_->settingsFile().string() +
                     " could not be read; it is left as it is and the defaults apply (" + error.what() + ").");
    }
    for (const auto& stamp : {paths_->lastPassFile(), paths_->lastSyncFile()}) {
        std::error_code error;
        if (std::filesystem::exists(stamp, error) && !SyncStamp::readFile(stamp)) {
            CoreLog::log("The stamp file " + stamp.string() + " could not be read; it is left as it is.");
        }
    }
    for (const auto& health : {paths_->healthFile(), paths_->googleHealthFile()}) {
        if (unreadableHealth(health)) {
            CoreLog::log("The health file " + health.string() + " could not be read; it is left as it is.");
        }
    }
}

void AppModel::installMailHooks() {
    // Begins with the hooks already in place, so only `send` is replaced and the others keep
    // working.
    ChangeEmail::Hooks hooks = ChangeEmail::hooks();
    // Each send builds its own token provider on the keyring entry named after the provider plus
    // "-mail", for instance "google-mail". The right to send mail is thus kept apart from the
    // calendar's sign-in, and losing one leaves the other alone.
    hooks.send = [this](const std::string& provider, const std::string& to, const std::string& subject,
                        const std::string& body) {
        const bool google = provider == "google";
        const OAuthConfig config =
            google ? GoogleMail::config(product_.googleClientId, std::nullopt, options_.oauthHosts)
                   : GraphMail::config(product_.entraClientId, product_.bundleId, std::nullopt, options_.oauthHosts);
        OAuthTokenProvider token(config, std::make_unique<KeychainTokenStore>(keychain_, provider + "-mail"),
                                 *session_, false, ports_.clock);
        try {
            // A quit ends the send after its grace (the sleeper's stop).
            const std::stop_token stop = sleeper_->stopToken();
            if (!google) {
                return GraphMail::send(token, to, subject, body, *session_,
                                       options_.graphMailEndpoint.empty() ? GraphMail::defaultEndpoint
                                                                          : options_.graphMailEndpoint,
                                       stop);
            }
            // Holds its own copy of the scope, because `granted` merely views the text and the
            // loaded set is gone once the if ends. No stored set leaves it empty, and GoogleMail
            // is told that no scope is known.
            std::optional<std::string> scope;
            if (const auto set = token.store().load()) scope = set->scope;
            const std::optional<std::string_view> granted =
                scope ? std::optional<std::string_view>(*scope) : std::nullopt;
            return GoogleMail::send(token, granted, to, subject, body, *session_,
                                    options_.gmailOrigin.empty() ? GoogleMail::defaultEndpoint : options_.gmailOrigin,
                                    stop);
        } catch (const std::exception&) {
            // Once the program is stopping, whatever ended the send (a keyring
            // read or a refresh cut off) says nothing about the mail service.
            if (sleeper_->stopToken().stop_requested()) return MailSend::stopped;
            // An unreadable sign-in is no reason to stop the sender: try again next pass.
            return MailSend::transient;
        }
    };
    ChangeEmail::setHooks(std::move(hooks));
}

void AppModel::startMonitoring() {
    auto alive = alive_;
    // The three ports do nothing here but post to the main thread, where the model's state lives,
    // and each posted step checks the flag there, since the model may have gone while it was
    // queued.
    ports_.ticks.start([this, alive](std::function<void()> done) {
        ports_.dispatcher.postToMain([this, alive, done = std::move(done)] {
            // The completion is called even when the model is gone, because the source of the
            // ticks is still waiting for it.
            if (!*alive) {
                if (done) done();
                return;
            }
            tick(done);
        });
    });
    ports_.network.start([this, alive](bool up) {
        ports_.dispatcher.postToMain([this, alive, up] {
            if (*alive) networkChanged(up);
        });
    });
    ports_.wake.start([this, alive] {
        ports_.dispatcher.postToMain([this, alive] {
            if (*alive) macDidWake();
        });
    });
}

void AppModel::setAlertSurface(std::shared_ptr<AlertSurface> surface) { Notifier::setSurface(std::move(surface)); }

// ---- status, fixes and windows ----

void AppModel::refresh(std::function<void()> done) {
    // Shows at once what the last reading knew; the new reading shows its own result when it
    // lands.
    refreshShown();
    // Queued before the test below. A reading under way has already taken its own waiters along,
    // so this one is served by the next reading, which has surely begun after the call. Ten calls
    // during one reading still lead to just one more.
    if (done) keyringWaiters_.push_back(std::move(done));
    if (keyringReading_) {
        keyringAgain_ = true;
        return;
    }
    readKeyring();
}

// Runs one reading on the worker for all who wait at this moment. Called only while no other
// reading is going: refresh checks that, and the follow-up below starts after the flag has been
// cleared.
void AppModel::readKeyring() {
    keyringReading_ = true;
    keyringAgain_ = false;
    auto waiters = std::make_shared<std::vector<std::function<void()>>>(std::move(keyringWaiters_));
    keyringWaiters_.clear();
    // Filled on the worker and touched on the main thread only after the post, so the two never
    // use it at the same time and no lock is needed.
    auto view = std::make_shared<KeyringView>();
    auto alive = alive_;
    Dispatcher& dispatcher = ports_.dispatcher;
    // On the worker: a keyring prompt or a swamped daemon holds this reading
    // and whatever waits for it, never the windows or the panel.
    dispatcher.runOnWorker([this, &dispatcher, alive, view, waiters] {
        if (!*alive) return;
        // A keyring that cannot answer now may well hold the item: that is
        // kept apart from "nothing stored", so nobody is asked to enter
        // again what is there. An item that does not decode counts as none.
        try {
            view->credential = credentials_->load();
        } catch (const KeychainUnavailableError& error) {
            view->credentialUnreadable = error.reason();
        } catch (const std::exception&) {
        }
        for (const auto& [id, token] : tokens_) {
            try {
                // With nothing stored the provider is in neither map, which currentProblem takes
                // as a call to sign in; an unreadable item lands in signInUnreadable instead.
                if (const auto set = token->store().load()) view->signedIn[id] = set->account;
            } catch (const KeychainUnavailableError& error) {
                view->signInUnreadable[id] = error.reason();
            } catch (const std::exception&) {
            }
        }
        // Says that a reading took place, not that it succeeded: it is set even when every item
        // was unreadable.
        view->read = true;
        dispatcher.postToMain([this, alive, view, waiters] {
            if (!*alive) return;
            // Cleared before any waiter runs, so that a waiter calling refresh is not queued
            // behind a reading that is already over.
            keyringReading_ = false;
            // A reading the program's stop ended says nothing of the
            // keyring: what was shown stays.
            if (view->unreadable() == KeyringUnavailable::stopped) {
                // The view is dropped, but the waiters are still called, since a run's completion
                // may be among them.
                for (const auto& waiter : *waiters) waiter();
                return;
            }
            // The first reading is news to the windows even where it found
            // nothing: until it came they showed that the keyring was read.
            const bool changed = !keyringView_.read || !view->sameItems(keyringView_);
            // Logs only when the reason changes: a keyring that stays locked is read again tick
            // after tick but gives one line, and one more when it opens.
            if (view->unreadable() != keyringView_.unreadable()) {
                if (const auto reason = view->unreadable()) {
                    CoreLog::log("What is stored in the " + std::string(PlatformWords::keyring) +
                                 " cannot be read now: " + asciiLowerFirst(keyringUnavailableText(*reason)) +
                                 ". Nothing stored is lost; it is read again in a minute.");
                } else if (keyringView_.read) {
                    CoreLog::log("The " + std::string(PlatformWords::keyring) + " can be read again.");
                }
            }
            // The log lines and `changed` needed the old view, so it is replaced only now. After
            // the move `view` is spent; everything below reads keyringView_.
            keyringView_ = std::move(*view);
            refreshShown();
            followUnansweredKeyring();
            // The windows show what is stored (the feed's fields, who is
            // signed in); a change they did not make is theirs to redraw.
            if (changed) settingsVersion.set(settingsVersion.get() + 1);
            // A refresh asked for meanwhile starts its reading here. Those who asked sit in
            // keyringWaiters_ and go with it, while the loop below calls the ones who came before
            // this reading.
            if (keyringAgain_) readKeyring();
            for (const auto& waiter : *waiters) waiter();
        });
    });
}

// Keeps a single timer for a keyring that gave no answer, due when the store's quiet time is over.
// A locked keyring gets no timer here, because tick refreshes anyway while something is
// unreadable.
void AppModel::followUnansweredKeyring() {
    bool unanswered = keyringView_.credentialUnreadable == KeyringUnavailable::noAnswer;
    for (const auto& [id, reason] : keyringView_.signInUnreadable) {
        unanswered = unanswered || reason == KeyringUnavailable::noAnswer;
    }
    if (!unanswered) {
        if (keyringRetry_) keyringRetry_->cancel();
        keyringRetry_.reset();
        return;
    }
    // One waiting is enough: the first is due first, and a later reading the
    // store answered without asking says nothing of when it asks again.
    if (keyringRetry_) return;
    auto alive = alive_;
    keyringRetry_ = ports_.dispatcher.afterOnMain(KeychainStore::quietAfterNoAnswer, [this, alive] {
        if (!*alive) return;
        // Forgotten before the refresh, or a second reading without an answer would find a timer
        // seemingly waiting and set no new one.
        keyringRetry_.reset();
        refresh();
    });
}

// Takes over what the caller knows to be stored, or nullopt for nothing, without reading the
// keyring. The unreadable mark has to go too, since refreshShown looks at it before the
// credential.
void AppModel::keyringCredentialIs(std::optional<FeedCredential> credential) {
    keyringView_.credential = std::move(credential);
    keyringView_.credentialUnreadable.reset();
    refreshShown();
}

// Does the same for one calendar's sign-in: an account means signed in, nullopt means signed out,
// and either way the item no longer counts as unreadable.
void AppModel::keyringSignInIs(const std::string& provider, std::optional<std::string> account) {
    keyringView_.signInUnreadable.erase(provider);
    if (account) {
        keyringView_.signedIn[provider] = std::move(*account);
    } else {
        keyringView_.signedIn.erase(provider);
    }
    refreshShown();
}

void AppModel::refreshShown() {
    // Stays empty when there is no credential or its address does not parse; only the host of the
    // address is shown.
    std::optional<std::string> host;
    if (const auto& credential = keyringView_.credential) {
        if (const auto parts = UrlParts::parse(credential->url)) host = parts->host();
    }
    // Before the first reading nothing is known of the keyring: "not set up
    // yet" would be a guess, and the start-up would act on it.
    if (keyringView_.credentialUnreadable) {
        feedSummary.set("Feed: " + asciiLowerFirst(keyringUnavailableText(*keyringView_.credentialUnreadable)));
    } else if (keyringView_.read) {
        feedSummary.set(host && !host->empty() ? "Feed: " + *host : "Not set up yet");
    }
    // Once a sync has been stamped, this replaces what a run wrote into the summary, such as "Feed
    // OK - 12 events"; before the first one the run's text stays.
    if (const auto last = invocation_->lastSyncDate()) {
        syncSummary.set("Last sync: " + DateText::shortRelative(*last, FeedClock::machineZone()));
    }
    // Comes after the sync summary, because currentProblem copies that text when there is nothing
    // to complain about.
    if (keyringView_.read) status.set(currentProblem());
}

// Finds the one thing to show. The first match wins: terms, the keyring, the credential, a
// rejected password, no calendar switched on, then each active calendar in turn, and last a
// failure that offers no fix. A new check belongs where its fix must come before the ones below
// it.
SyncStatus AppModel::currentProblem() {
    SyncStatus out;
    // An item the keyring cannot give now is no part of setting up: it is
    // stored, and the person is not sent to enter it again.
    bool keyringWaits = false;
    // Returns true once it has filled `out`; false means that nothing was found.
    const auto decide = [&]() -> bool {
        if (!termsAccepted()) {
            out = {true, "Agree to the Terms of Service to start", Fix::terms(), false};
            return true;
        }
        if (const auto reason = keyringView_.credentialUnreadable) {
            out = unreadableStatus(*reason, "");
            keyringWaits = true;
            return true;
        }
        if (!keyringView_.credential) {
            const bool crew = FeedProvider::current().serviceName == "QVR+";
            out = {true, std::string(crew ? "Your QVR+ sign-in" : "Your calendar feed") + " is not set up yet",
                   Fix::feed(), false};
            return true;
        }
        const SettingsSnapshot s = settings_->all();
        if (stored(s, "CredentialsBad") == "1") {
            out = {true, "Paused - " + FeedProvider::current().passwordShort + " rejected", Fix::feed(), false};
            return true;
        }
        const auto active = Providers::active(s);
        if (active.empty()) {
            out = {true, "No calendar is switched on", Fix::calendar(""), false};
            return true;
        }
        for (const auto& p : active) {
            const auto unreadable = keyringView_.signInUnreadable.find(p.id);
            // A calendar already marked as needing a sign-in skips this and gets the sign-in fix
            // below, since unlocking the keyring would not help it. For the others the unreadable
            // item is named, and nobody is told to sign in again.
            if (!Providers::isSignInRequired(s, p) && unreadable != keyringView_.signInUnreadable.end()) {
                out = unreadableStatus(unreadable->second, p.id);
                keyringWaits = true;
                return true;
            }
            if (Providers::isSignInRequired(s, p) || !keyringView_.signedIn.contains(p.id)) {
                out = {true, "You need to sign in to " + p.label + " again", Fix::signIn(p.id), false};
                return true;
            }
            // Outlook's keys carry no prefix and Google's do, so the id decides which one is read;
            // the calendar id below follows the same pattern.
            const std::string name = stored(s, p.id == "outlook" ? "CalendarName" : "GoogleCalendarName");
            const std::string quoted = name.empty() ? "" : " '" + name + "'";
            if (Providers::isCalendarMissing(s, p)) {
                out = {true, "Your " + calendarWord(p) + quoted + " no longer exists", Fix::calendar(p.id), false};
                return true;
            }
            // Trimmed first, so an id made of blanks counts as none chosen.
            if (trimmed(stored(s, p.id == "outlook" ? "CalendarId" : "GoogleCalendarId")).empty()) {
                out = {true, "No " + calendarWord(p) + " chosen yet", Fix::calendar(p.id), false};
                return true;
            }
        }
        // Checked last and without a fix: a failed run is often the result of something above, and
        // that is what the person can act on.
        if (lastFailure.get()) {
            out = {true, *lastFailure.get(), std::nullopt, false};
            return true;
        }
        return false;
    };
    if (!decide()) out = {false, syncSummary.get(), std::nullopt, false};
    // An error text can carry a service's reply, line breaks and all; the
    // status line has room for one line.
    out.text = linesJoined(out.text);
    // True only for a problem met before any sync has succeeded. A missing credential with no last
    // sync counts as setting up; the same problem after a sync is a fault. The terms and an
    // unreadable keyring are kept out in either case.
    out.settingUp = out.problem && !keyringWaits && !invocation_->lastSyncDate() &&
                    !(out.fix && out.fix->kind == Fix::Kind::terms);
    return out;
}

// Words the button for a fix. The feed's title depends on the settings as well: a rejected
// password asks for the new one, otherwise the feed is to be set up.
std::string AppModel::fixTitle(const Fix& fix, const SettingsStore& settings) {
    switch (fix.kind) {
        case Fix::Kind::calendar:
            if (fix.provider == "google") return "Create a new Google calendar…";
            if (fix.provider == "outlook") return "Choose your Outlook calendar…";
            return "Choose a calendar…";
        case Fix::Kind::signIn: {
            const auto def = Providers::def(fix.provider);
            return "Sign in to " + (def ? def->label : std::string("your calendar")) + "…";
        }
        case Fix::Kind::terms: return "Read the terms…";
        case Fix::Kind::unlock: return "Unlock the " + std::string(PlatformWords::keyring) + "…";
        case Fix::Kind::feed:
            if (stored(settings.all(), "CredentialsBad") == "1") return "Enter the new password…";
            return "Set up your " + FeedProvider::current().feedNoun + "…";
    }
    return "";
}

void AppModel::openSettings(const std::optional<Fix>& fix, bool performIt) {
    // Emptied first, so that asking for the same section twice is still a change of value.
    if (settingsFocus.get()) settingsFocus.set(std::nullopt);
    if (openSettingsAction) openSettingsAction();
    if (!fix) return;
    const std::string focus = focusFor(*fix);
    auto alive = alive_;
    // Twice, because the window may still be coming up the first time.
    for (const double delay : {0.25, 0.9}) {
        (void)ports_.dispatcher.afterOnMain(delay, [this, alive, focus] {
            if (*alive) settingsFocus.set(focus);
        });
    }
    // Acts after one second, later than both focus settings above, when the window has had time to
    // come up. The fix is copied because the caller's is gone by then.
    if (performIt) {
        (void)ports_.dispatcher.afterOnMain(1.0, [this, alive, fix = *fix] {
            if (*alive) perform(fix);
        });
    }
}

void AppModel::perform(const Fix& fix) {
    settingsFocus.set(focusFor(fix));
    switch (fix.kind) {
        case Fix::Kind::calendar:
            // A calendar fix without a provider, as when none is switched on, only moves the
            // focus; there is no calendar to ask for.
            if (!fix.provider.empty()) calendarRequest.set(fix.provider);
            break;
        case Fix::Kind::signIn: calendarRequest.set(fix.provider); break;
        case Fix::Kind::terms: checkTerms(); break;
        case Fix::Kind::feed: break;
        case Fix::Kind::unlock: unlockKeyring(); break;
    }
}

// Asks on the worker and gives every `done` that came before the answer the same outcome. They are
// called once the keyring has been read again, so they find what the unlock opened, or at once
// when the program is stopping.
void AppModel::unlockKeyring(std::function<void(UnlockOutcome)> done) {
    if (done) unlockWaiters_.push_back(std::move(done));
    // One prompt at a time: a second request waits for the answer to the first.
    if (unlocking_) return;
    unlocking_ = true;
    auto outcome = std::make_shared<UnlockOutcome>(UnlockOutcome::unavailable);
    auto alive = alive_;
    Dispatcher& dispatcher = ports_.dispatcher;
    dispatcher.runOnWorker([this, &dispatcher, alive, outcome] {
        if (!*alive) return;
        *outcome = askUnlock();
        dispatcher.postToMain([this, alive, outcome] {
            if (!*alive) return;
            unlocking_ = false;
            // Taken out of the member before any is called, so a waiter that asks for another
            // unlock joins a new list and not the one being walked.
            auto waiters = std::move(unlockWaiters_);
            unlockWaiters_.clear();
            // The program is stopping: nothing starts after the stop, not
            // even a reading of the keyring.
            if (*outcome == UnlockOutcome::stopped) {
                for (const auto& waiter : waiters) waiter(*outcome);
                return;
            }
            // What the unlock opened is shown by the reading after it; a
            // feed pass that the lock stopped goes again at once.
            if (*outcome == UnlockOutcome::unlocked && feedKeyringFailed_) scheduleSync(0);
            refresh([waiters = std::move(waiters), outcome] {
                for (const auto& waiter : waiters) waiter(*outcome);
            });
        });
    });
}

// Holds the calling thread until the store has an outcome, which is why unlockKeyring moves it to
// the worker. It only logs what happened; acting on the outcome is left to the caller.
UnlockOutcome AppModel::askUnlock() {
    const std::string keyring(PlatformWords::keyring);
    CoreLog::log("The " + keyring + " is locked - asking for it to be unlocked.");
    const UnlockOutcome outcome = keychain_.unlock();
    switch (outcome) {
        case UnlockOutcome::unlocked: CoreLog::log("The " + keyring + " was unlocked."); break;
        case UnlockOutcome::dismissed:
            CoreLog::log("The " + keyring +
                         " stays locked: the unlock was dismissed. What is stored in it stays as it is and is read "
                         "once it is unlocked.");
            break;
        case UnlockOutcome::unavailable:
            CoreLog::log("The " + keyring + " could not be asked to unlock (it did not answer, or is not running).");
            break;
        case UnlockOutcome::stopped:
            CoreLog::log("The program is stopping, so the " + keyring + "'s unlock is no longer waited for.");
            break;
    }
    return outcome;
}

// Runs the call and, if the keyring turns out to be locked, asks for the unlock and runs it once
// more. The call must therefore bear being started twice. The prompt holds the calling thread, so
// this belongs on the worker.
void AppModel::withKeyringUnlocked(const std::function<void()>& call) {
    try {
        call();
        return;
    } catch (const KeychainUnavailableError& error) {
        // Only a lock can be lifted by asking; a keyring that does not answer goes straight back
        // to the caller.
        if (error.reason() != KeyringUnavailable::locked) throw;
        const UnlockOutcome outcome = askUnlock();
        // Ended by the program's stop, the call is not blamed on the lock.
        if (outcome == UnlockOutcome::stopped) {
            throw KeychainUnavailableError(KeyringUnavailable::stopped, error.status(),
                                           "the program is stopping, so the unlock was not waited for.");
        }
        // Rethrows the first error, so a dismissed prompt still reaches the caller as a locked
        // keyring.
        if (outcome != UnlockOutcome::unlocked) throw;
    }
    // Outside the try, so a second failure goes to the caller and does not bring up another
    // prompt.
    call();
}

void AppModel::openHelp(const std::string& anchor) {
    // A different value first, so asking for the same section again still
    // reaches the help window and it scrolls again.
    helpAnchor.set(anchor.empty() ? "" : anchor + " ");
    helpAnchor.set(anchor);
    if (openHelpAction) openHelpAction();
}

// Compares the stored stamp with that of the present text, so a changed text counts as not
// accepted. Without a terms text there is nothing to agree to, and the answer is yes.
bool AppModel::termsAccepted() const {
    const auto text = Terms::text(options_.resourceDirs, product_.name);
    if (!text) return true;
    const SettingsSnapshot s = settings_->all();
    const auto found = s.find("TermsAccepted");
    return found != s.end() && found->second == Terms::stamp(*text);
}

// Asks the question only while the terms are open. `agreed` runs after a yes given here and the
// keyring reading that follows it, not when the terms had been accepted before.
void AppModel::checkTerms(std::function<void()> agreed) {
    if (termsAccepted()) return;
    const auto text = Terms::text(options_.resourceDirs, product_.name);
    if (!text) return;
    // A stamp is stored but did not match, so an earlier text was accepted and the question is put
    // as a change.
    const bool changed = !stored(settings_->all(), "TermsAccepted").empty();
    // Taken from the text that is shown, so the yes is recorded for exactly that text even if the
    // file changes while the question is open.
    const std::string stamp = Terms::stamp(*text);
    auto alive = alive_;
    ports_.prompter.ask(Terms::question(product_, *text, changed), [this, alive, stamp, agreed = std::move(agreed)](
                                                                       std::optional<int> button) {
        if (!*alive || quitting_) return;
        // Only the first button agrees. No button at all counts like a refusal and leads to the
        // quit below.
        if (button && *button == 0) {
            (void)settings_->set("TermsAccepted", stamp);
            CoreLog::log("Terms of Service (" + stamp + ") agreed to on this " + std::string(PlatformWords::computer) +
                         ".");
            refresh(std::move(agreed));
            return;
        }
        CoreLog::log("Terms of Service not agreed to - " + product_.name + " quits without starting.");
        if (quitAction) quitAction();
    });
}

// ---- scheduling ----

void AppModel::tick(std::function<void()> done) {
    // Every path through the tick has to end in this: the source of the ticks waits for it, and so
    // does the hold that settle took.
    const auto finish = [done] {
        if (done) done();
    };
    // A keyring unlocked elsewhere, or answering again, shows at the next
    // tick rather than after the next pass; a readable keyring is not asked,
    // so the idle program stays quiet.
    if (keyringView_.read && keyringView_.unreadable()) refresh();
    const Instant at = now();
    const bool gap = SyncSchedule::isWakeGap(at, lastTick_);
    // Moved on before the early returns, so one gap is found by one tick only.
    lastTick_ = at;
    if (gap) {
        // A tick that finds a gap only settles; the delayed tick syncs.
        const bool justWoke = wokeAt_ && seconds(at) - seconds(*wokeAt_) <= 5;
        // A wake reported within the last 5 seconds has already settled, and settling again would
        // swap its slow wait for the quick one. With a wake at 100, a tick at 103 leaves it alone
        // and a tick at 106 settles.
        if (!justWoke) settle(at, true);
        finish();
        return;
    }
    if (SyncSchedule::retryAfterWake(at, wokeAt_, earlyFailed_, syncing.get(), networkUp_)) {
        // Cleared before the run, so a wake earns one retry and no more.
        earlyFailed_ = false;
        CoreLog::log("The first try after waking could not read the feed - trying once more.");
        runSync(SyncTrigger::timer, finish);
        return;
    }
    const auto last = invocation_->lastPassDate();
    if (!SyncSchedule::isDue(at, settleFrom_, last, syncing.get(), networkUp_, checkIntervalSeconds())) {
        finish();
        return;
    }
    runSync(SyncTrigger::timer, [this, at, finish] {
        // Judged when the run is over: a feed that failed in a run begun within settleSeconds of
        // the wake earns the retry above.
        earlyFailed_ = feedFailed_ && wokeAt_ && at < plusSeconds(*wokeAt_, SyncSchedule::settleSeconds);
        finish();
    });
}

// A repeated report of the same state is ignored. Losing the network stops nothing by itself; the
// due tests in tick are given networkUp_ and hold back.
void AppModel::networkChanged(bool up) {
    if (up == networkUp_) return;
    networkUp_ = up;
    CoreLog::log(up ? "Network is back - syncing resumes." : "No network - syncing waits (this is not a fault).");
    if (up) settle(now(), false);
}

void AppModel::macDidWake() {
    CoreLog::log(capitalised(PlatformWords::computer) + " woke - syncing again once the network has settled.");
    settle(now(), false);
}

// Starts the waiting time after a wake or a returning network and arms one tick for its end. Quick
// is for a gap that a tick noticed by itself. Without a network only the times are noted, since
// networkChanged settles again once it is back.
void AppModel::settle(Instant at, bool quick) {
    wokeAt_ = at;
    earlyFailed_ = false;
    settleFrom_ = SyncSchedule::settleFrom(at, networkUp_, quick);
    if (!networkUp_) return;
    // Shared between the timer and the tick's completion, so it lasts through the wait and any
    // sync the tick starts. If the model is gone by then, the timer lets it go.
    std::shared_ptr<AwakeHold> hold = ports_.holds.take("Waiting to sync after a wake");
    const double wait = (quick ? SyncSchedule::quickWaitSeconds : SyncSchedule::slowWaitSeconds) + 0.2;
    auto alive = alive_;
    (void)ports_.dispatcher.afterOnMain(wait, [this, alive, hold] {
        if (!*alive) {
            hold->release();
            return;
        }
        tick([hold] { hold->release(); });
    });
}

// Gives the interval in seconds: a setting of 15 minutes returns 900. Anything below 6, an unset 0
// included, is taken as minimumMinutes.
double AppModel::checkIntervalSeconds() {
    const std::int64_t m = SettingsSchema::intValue(settings_->all(), "CheckEvery");
    const std::int64_t minutes = m < 6 ? SyncSchedule::minimumMinutes : m;
    if (minutes != lastIntervalMinutes_) {
        // The first call is silent when the setting is below 6, since the minimum is then no news;
        // a later change is logged once.
        if (!(lastIntervalMinutes_ == 0 && m < 6)) {
            CoreLog::log("Checking for changes every " + SyncSchedule::intervalLabel(minutes) + ".");
        }
        lastIntervalMinutes_ = minutes;
    }
    return static_cast<double>(minutes) * 60;
}

// Replaces whatever request was still waiting, so a burst of changes leads to one sync, counted
// from the last of them. A negative delay counts as none.
void AppModel::scheduleSync(double delay) {
    if (pendingSync_) pendingSync_->cancel();
    auto pending = std::make_shared<PendingSync>();
    pendingSync_ = pending;
    auto alive = alive_;
    pending->wait = ports_.dispatcher.afterOnMain(delay > 0 ? delay : 0, [this, alive, pending] {
        if (*alive) pendingRound(pending, 0);
    });
}

// Waits for a running sync to end before it starts the requested one. Rounds 0 to 59 wait half a
// second each, 30 seconds in all; if the sync is still going at round 60, the request is let go.
void AppModel::pendingRound(const std::shared_ptr<PendingSync>& pending, int round) {
    // Up to 60 rounds of 0.5 s while a sync runs; a round without one passes at once.
    if (!pending->cancelled && syncing.get() && round < 60) {
        auto alive = alive_;
        pending->wait = ports_.dispatcher.afterOnMain(0.5, [this, alive, pending, round] {
            if (*alive) pendingRound(pending, round + 1);
        });
        return;
    }
    // Cleared only if it is still this one, because a newer request may have taken the place.
    if (pendingSync_ == pending) pendingSync_.reset();
    if (pending->cancelled || syncing.get()) return;
    runSync(SyncTrigger::requested);
}

// ---- the sync run ----

void AppModel::syncNow(std::function<void()> done) {
    // Does nothing during a run, and `done` is not called then.
    if (syncing.get()) return;
    runSync(SyncTrigger::manual, [this, done] {
        // The status is fresh at this point, since endRun calls back only after the keyring was
        // read again. The settings open at the fix but do not carry it out.
        if (status.get().fix) openSettings(status.get().fix, false);
        if (done) done();
    });
}

// Starts a run without testing `syncing`; its callers do that, by themselves or through the
// schedule's tests. A second run at once would overwrite the results that the first one's calendar
// passes still read.
void AppModel::runSync(SyncTrigger trigger, std::function<void()> done) {
    if (!termsAccepted()) {
        // Recorded as a pass although nothing ran, so the timer waits a full interval and does not
        // come back at each tick.
        invocation_->recordPass(now());
        refresh();
        if (done) done();
        return;
    }
    // Each step captures this pointer, which keeps the run alive until its last callback is gone.
    auto run = std::make_shared<SyncRun>();
    run->trigger = trigger;
    run->done = std::move(done);
    syncing.set(true);
    feedFailed_ = false;
    run->hold = ports_.holds.take("Syncing your calendar");
    runFeedPass(run, true);
}

// Runs `work` on the worker and then exactly one of `then` or `failed` on the main thread, or
// neither if the model is gone. Every step of a run goes through here, so no exception can leave
// `syncing` set.
void AppModel::onWorker(std::function<void()> work, std::function<void()> then,
                        std::function<void(const std::string&)> failed) {
    auto alive = alive_;
    Dispatcher& dispatcher = ports_.dispatcher;
    dispatcher.runOnWorker([&dispatcher, alive, work = std::move(work), then = std::move(then),
                            failed = std::move(failed)] {
        std::string reason;
        try {
            work();
        } catch (const std::exception& error) {
            reason = error.what();
            // An empty reason means success below, so an exception without a text needs one put
            // in.
            if (reason.empty()) reason = "an unexpected error";
        } catch (...) {
            reason = "an unexpected error";
        }
        if (reason.empty()) {
            dispatcher.postToMain([alive, then] {
                if (*alive) then();
            });
        } else {
            dispatcher.postToMain([alive, failed, reason] {
                if (*alive) failed(reason);
            });
        }
    });
}

// The common end for a step that threw. No further step is queued, so calendars not reached yet
// are left out of this run.
void AppModel::failRun(const std::shared_ptr<SyncRun>& run, const std::string& reason) {
    CoreLog::log("The sync stopped on an error: " + reason);
    lastFailure.set("The sync stopped on an error: " + reason);
    run->askLogin = false;
    endRun(run);
}

void AppModel::runFeedPass(const std::shared_ptr<SyncRun>& run, bool mayRerun) {
    // Taken anew for each pass, so a rerun is not measured from before the sleep.
    run->wallStart = seconds(now());
    run->uptimeStart = ports_.clock.seconds();
    onWorker(
        [this, run] {
            // A pass that waited on the worker behind something the program's
            // stop ended (an unlock prompt, a reading) does not start.
            if (sleeper_->stopToken().stop_requested()) {
                run->stoppedBeforeStart = true;
                return;
            }
            // Besides the outcome, the invocation keeps the events, the check and the digest,
            // which the calendar passes and the gates read later in the run.
            run->outcome = invocation_->runFeedPass();
        },
        [this, run, mayRerun] {
            if (run->stoppedBeforeStart) return endRun(run);
            const double wall = seconds(now()) - run->wallStart;
            const double awake = ports_.clock.seconds() - run->uptimeStart;
            // A wall span of 600 s beside 20 s on the running clock means that the machine slept
            // in between, and a fetch cut off that way says nothing about the feed. How far apart
            // they must be is up to sleptDuring.
            if (mayRerun && run->outcome.kind == FeedOutcome::Kind::failed && SyncSchedule::sleptDuring(wall, awake)) {
                CoreLog::log("The " + std::string(PlatformWords::computer) +
                             " went to sleep in the middle of that check - not a failure. Checking again now.");
                // Passes false, so a second sleep during the rerun is treated as an ordinary
                // failure and the run cannot go round for ever.
                runFeedPass(run, false);
                return;
            }
            handleOutcome(run);
        },
        [this, run](const std::string& reason) { failRun(run, reason); });
}

// Turns the feed's outcome into texts and the next step. Every kind must end in runCalendarPass,
// recordFeedTrouble or endRun, or `syncing` would stay set and no later sync would start.
void AppModel::handleOutcome(const std::shared_ptr<SyncRun>& run) {
    run->settings = settings_->all();
    const FeedProvider feed = FeedProvider::current();
    const FeedOutcome& outcome = run->outcome;
    switch (outcome.kind) {
        case FeedOutcome::Kind::ok:
            feedKeyringFailed_ = false;
            syncSummary.set("Feed OK - " + std::to_string(outcome.events) + " events" +
                            (outcome.changed ? " (changed)" : ""));
            // Cleared before the calendars run, so a failure found at the end belongs to this run;
            // afterPasses relies on that for the login offer.
            lastFailure.set(std::nullopt);
            run->wrote = false;
            runCalendarPass(run, 0);
            return;
        case FeedOutcome::Kind::failed: {
            syncSummary.set("Failed: " + outcome.reason);
            // Remembered so that unlockKeyring can start the sync again as soon as the keyring
            // opens.
            feedKeyringFailed_ = outcome.keyring.has_value();
            if (outcome.keyring) {
                // The credential is stored; the status shows the keyring's
                // state from the reading that ends the run, not a failure of
                // the feed. The pass asks the unlock on its own once a start.
                feedFailed_ = true;
                if (*outcome.keyring == KeyringUnavailable::locked && !autoUnlockAsked_) {
                    autoUnlockAsked_ = true;
                    run->unlockAfter = true;
                }
                recordFeedTrouble(run, false, outcome.reason);
                return;
            }
            feedFailed_ = true;
            lastFailure.set("Could not read your " + feed.feedNoun + ": " + outcome.reason);
            // The due test stands last, so it is asked only when the password was rejected and
            // notices are on. The result decides both the alert and the event in the calendars.
            const bool rejectedNow = stored(settings_->all(), "CredentialsBad") == "1" &&
                                     SettingsSchema::effectiveValue(run->settings, kNotifyEnabled) == "1" &&
                                     HealthMonitor::authToastDue(*paths_, now());
            if (rejectedNow) Notifier::alert(Notifier::passwordRejected(product_, lastSyncText()));
            recordFeedTrouble(run, rejectedNow, outcome.reason);
            return;
        }
        case FeedOutcome::Kind::paused:
            syncSummary.set("Paused - password rejected");
            lastFailure.set("Paused - " + feed.passwordShort + " rejected");
            recordFeedTrouble(run, true, feed.passwordShort + " marked bad - polling paused until updated.");
            return;
        // No calendar pass follows, so the calendars keep the events they have and are not emptied
        // to match.
        case FeedOutcome::Kind::empty:
            syncSummary.set("Feed came back empty");
            lastFailure.set("Your " + feed.feedNoun + " came back empty - not syncing");
            recordFeedTrouble(run, false, FeedGuard::emptyStatus);
            return;
        // Nothing has failed yet, so neither the health record nor the last failure is touched.
        case FeedOutcome::Kind::noCredential:
            feedKeyringFailed_ = false;
            syncSummary.set("Not set up yet");
            endRun(run);
            return;
    }
}

void AppModel::recordFeedTrouble(const std::shared_ptr<SyncRun>& run, bool alertEvents, const std::string& health) {
    // Per switched-on calendar: the alert event (when asked), then the health record.
    std::vector<std::unique_ptr<CalendarPass>> passes;
    const auto active = Providers::active(run->settings);
    // Without alert events the list stays empty, which the worker step takes as the sign to write
    // health records only.
    if (alertEvents) {
        for (const auto& def : active) passes.push_back(makePass(def));
    }
    // std::function needs a callable that can be copied, and a vector of unique_ptr cannot be, so
    // it travels behind a shared pointer.
    auto shared = std::make_shared<std::vector<std::unique_ptr<CalendarPass>>>(std::move(passes));
    onWorker(
        [this, run, shared, active, health] {
            // The passes were made in the order of `active`, so one index serves both lists.
            for (std::size_t i = 0; i < active.size(); ++i) {
                if (!shared->empty()) {
                    (*shared)[i]->raiseAlert(AlertEvent::passwordKind, FeedClock::now(ports_.clock), std::nullopt);
                }
                HealthMonitor(active[i], *paths_).recordFailure(health, run->settings, now(), failingAlert());
            }
        },
        [this, run] { endRun(run); }, [this, run](const std::string& reason) { failRun(run, reason); });
}

// Captures a copy of the paths, not the model, because the worker calls it. The last sync's text
// is read when the alert is raised, not when this is made.
std::function<void(Instant, const std::string&)> AppModel::failingAlert() const {
    return [paths = *paths_](Instant since, const std::string& reason) {
        Notifier::alert(
            Notifier::failing(since, reason, SyncStamp::lastSyncText(paths), FeedClock::machineZone()));
    };
}

// Handles one calendar and queues the next from its completion, so they run one after another.
// With two entries it goes through index 0 and 1, and index 2 leads on to afterPasses.
void AppModel::runCalendarPass(const std::shared_ptr<SyncRun>& run, std::size_t index) {
    const auto& cloud = Providers::cloud();
    if (index >= cloud.size()) {
        afterPasses(run);
        return;
    }
    const ProviderDef def = cloud[index];
    std::shared_ptr<CalendarPass> pass = makePass(def);
    const bool resync = run->trigger == SyncTrigger::manual;
    const bool requested = run->trigger != SyncTrigger::timer;
    // Reset so that a lock found now belongs to this calendar; writer() sets it on the worker
    // while the pass runs.
    passFoundLocked_ = false;
    onWorker(
        [this, run, pass, resync, requested] {
            // Reads the events straight from the invocation. They stay unchanged because no other
            // run starts while `syncing` is set.
            run->result = pass->run(invocation_->lastEvents(), invocation_->lastCheck(), resync, requested,
                                    FeedClock::now(ports_.clock), &invocation_->lastDigest());
        },
        [this, run, pass, def, index] {
            // A pass that needs its sign-in asks the unlock on its own as a
            // feed pass does: once a start, when the run is over.
            if (passFoundLocked_.exchange(false) && !autoUnlockAsked_) {
                autoUnlockAsked_ = true;
                run->unlockAfter = true;
            }
            // A pass the program's stop ended is recorded as failed, but the
            // calendar did nothing wrong: the status does not say it did.
            if (run->result == SyncResult::failed && !Providers::isCalendarMissing(settings_->all(), def)) {
                // A missing calendar is left out by the condition above, since currentProblem
                // shows it with a fix of its own.
                lastFailure.set(def.label + " could not be updated - see the log");
            }
            if (run->result == SyncResult::ok) run->wrote = true;
            // A failed result does not stop the next calendar; only an exception ends the run
            // early.
            runCalendarPass(run, index + 1);
        },
        [this, run](const std::string& reason) { failRun(run, reason); });
}

void AppModel::afterPasses(const std::shared_ptr<SyncRun>& run) {
    onWorker(
        [this, run] {
            // Comes after all calendars because the gates are told whether anything was written.
            FeedGates::Input input = gateInput(run->settings, run->wrote);
            (void)gates_->notice(input, paths_->feedNotifiedFile(),
                                 [](const std::vector<std::string>& lines) { Notifier::notice(lines); });
            emailChanges(run->settings, run->wrote);
        },
        [this, run] {
            // The offer to start at login follows only a run that wrote something and left no
            // failure.
            run->askLogin = run->wrote && !lastFailure.get();
            endRun(run);
        },
        [this, run](const std::string& reason) { failRun(run, reason); });
}

// Points into the invocation's last events and digest, so the input must be used up before another
// feed pass replaces them.
FeedGates::Input AppModel::gateInput(const SettingsSnapshot& settings, bool wrote) const {
    FeedGates::Input input;
    input.events = &invocation_->lastEvents();
    input.digest = &invocation_->lastDigest();
    input.settings = settings;
    input.wrote = wrote;
    input.now = FeedClock::now(ports_.clock);
    // The hour is that of the machine's own zone, while `now` above comes from the feed's clock;
    // the two can differ.
    input.hour = static_cast<int>(WallTime::inZone(now(), FeedClock::machineZone()).hour);
    input.arrived = invocation_->lastFeedArrived();
    input.log = [](const std::string& line) { CoreLog::log(line); };
    return input;
}

void AppModel::emailChanges(const SettingsSnapshot& settings, bool wrote) {
    if (options_.refreshSiteManifest) {
        SiteManifest::refresh(product_.site, *paths_, *session_, now(), sleeper_->stopToken());
    }
    const FeedGates::Input input = gateInput(settings, wrote);
    // Each provider has its own record of what was mailed, so one that could not send does not
    // hold up or mark off the other.
    for (const auto& provider : ChangeEmail::senderProviders()) {
        const std::string to = ChangeEmail::mailbox(settings, provider);
        (void)gates_->email(
            input, ChangeEmail::canSend(settings, provider), paths_->feedEmailedFile(provider),
            [this, &provider, &to](const std::vector<std::string>& lines) {
                const MailText mail = ChangeEmail::compose(product_, lines);
                return ChangeEmail::send(provider, to, mail.subject, mail.body);
            },
            [this, &provider](const std::string& reason) { ChangeEmail::stopSender(provider, reason, *settings_); });
    }
}

// The single way out of a run. It asks for a keyring reading, lets go of the hold, clears
// `syncing` and leaves the questions and `done` to the reading's end.
void AppModel::endRun(const std::shared_ptr<SyncRun>& run) {
    if (run->ended) return;
    run->ended = true;
    // What follows the run (the status's fix it opens) waits for the keyring
    // as the run left it. A run the program's stop ended before its pass
    // began changed nothing there, and reads nothing more.
    if (!run->stoppedBeforeStart) {
        refresh([this, run] {
            // Asked only now, with the hold released and the run over: an
            // unanswered question must not keep the machine awake or stop
            // the next sync.
            if (run->unlockAfter) unlockKeyring();
            if (run->askLogin) offerStartAtLogin();
            if (run->done) run->done();
        });
    }
    if (run->hold) {
        run->hold->release();
        run->hold.reset();
    }
    // From here on the timer, a waiting request and the person can start the next run.
    syncing.set(false);
    syncProgress.set("");
    // This run asked for no reading that could call `done` later, so it is called here; the hold
    // of a tick after a wake may depend on it.
    if (run->stoppedBeforeStart && run->done) run->done();
}

// Builds the pass for one calendar with the hooks it reports through. Most hooks carry copies of
// the settings, paths and product, because they are called from the worker; progress alone touches
// the model and posts to the main thread for that.
std::unique_ptr<CalendarPass> AppModel::makePass(const ProviderDef& def) {
    // Shared by the failure, success and sign-in hooks, so all three work on one monitor, which
    // lives as long as any of them.
    auto health = std::make_shared<HealthMonitor>(def, *paths_);
    const SettingsSnapshot snapshot = settings_->all();
    const AppClock* clock = &ports_.clock;
    const AppPaths paths = *paths_;
    const Product product = product_;
    PassHooks hooks;
    hooks.recordFailure = [health, snapshot, clock, alert = failingAlert()](const std::string& reason) {
        health->recordFailure(reason, snapshot, clock->now(), alert);
    };
    hooks.recordSuccess = [health, clock] { health->recordSuccess(clock->now()); };
    hooks.calendarMissing = [def, paths, product](const std::string& name, const std::string& advice) {
        Notifier::alert(Notifier::calendarMissing(product, def.label, name, advice, SyncStamp::lastSyncText(paths)));
    };
    hooks.signInRequired = [health, snapshot, clock, paths, product](const std::string& label) {
        if (SettingsSchema::effectiveValue(snapshot, kNotifyEnabled) != "1") return;
        // Asked only after notices are known to be on, so a switched-off alert does not reach the
        // due test.
        if (!health->signInToastDue(clock->now())) return;
        Notifier::alert(Notifier::signInRequired(product, label, SyncStamp::lastSyncText(paths)));
    };
    auto alive = alive_;
    Dispatcher* dispatcher = &ports_.dispatcher;
    hooks.progress = [this, alive, dispatcher, label = def.label](int done, int total) {
        // Gives "<label>: 3 of 10" while work remains and an empty text at 10 of 10, which clears
        // the line.
        std::string line = done < total ? label + ": " + std::to_string(done) + " of " + std::to_string(total) : "";
        dispatcher->postToMain([this, alive, line = std::move(line)] {
            if (*alive) syncProgress.set(line);
        });
    };
    std::string machine = ports_.hostName.machineName();
    if (machine.empty()) machine = std::string(PlatformWords::computer);
    // The writer is handed over as a function, so the sign-in is read only when the pass calls for
    // it, on the worker, where an error belongs to that pass.
    return std::make_unique<CalendarPass>(def, PassContext{*settings_, *paths_, machine, std::move(hooks)},
                                          [this, def] { return writer(def); }, *sleeper_, ports_.clock, product_);
}

// Makes the writer for one calendar, or throws when its sign-in cannot be used.
std::unique_ptr<CalendarWriter> AppModel::writer(const ProviderDef& def) {
    OAuthTokenProvider& token = *tokens_.at(def.id);
    // A build without a client id cannot sign in at all, so this is reported before the keyring is
    // touched.
    if (token.config().clientId.empty()) {
        throw SignInRequiredError(def.id, def.label + " sign-in is not configured in this build yet");
    }
    // A quit ends a write in flight after its grace, and every later one at once.
    const std::stop_token stop = sleeper_->stopToken();
    // The token is fetched ahead and its value dropped, so that a lost sign-in or an unreadable
    // keyring shows before any writing begins. A lock is noted for runCalendarPass, which may ask
    // for the unlock, and the error still goes on to the pass.
    try {
        (void)token.accessToken(stop);
    } catch (const KeychainUnavailableError& error) {
        if (error.reason() == KeyringUnavailable::locked) passFoundLocked_ = true;
        throw;
    }
    CloudWriterSetup setup;
    setup.stop = stop;
    const auto caFile = options_.caFile;
    setup.configure = [caFile](URLSessionConfiguration& configuration) {
        if (!caFile.empty()) configuration.caFile = caFile;
    };
    setup.model = product_.events;
    setup.productName = product_.name;
    // Outlook goes to the Graph writer and anything else to Google's; a third provider would need
    // a branch here and a token in startUp.
    if (def.id == "outlook") {
        setup.baseURL = options_.graphBase;
        return std::make_unique<GraphWriter>(token, ports_.clock, std::move(setup));
    }
    setup.baseURL = options_.googleCalendarBase;
    return std::make_unique<GoogleWriter>(token, ports_.clock, std::move(setup));
}

// ---- start at login ----

void AppModel::offerStartAtLogin() {
    // Asked once at most: the mark is set before the question appears, so leaving it unanswered
    // counts as asked. If the login item is already on, nothing is asked or marked.
    if (stored(settings_->all(), "LoginItemAsked") == "1") return;
    if (ports_.loginItem.isEnabled()) return;
    (void)settings_->set("LoginItemAsked", "1");
    const std::string& name = product_.name;
    Question question;
    question.title = "Start " + name + " when you log in?";
    question.message = name +
                       " only keeps your calendar up to date while it is running. Starting it when you log in to "
                       "this " +
                       std::string(PlatformWords::computer) +
                       " means syncing carries on after a restart. You can change this in Settings at any time.";
    question.buttons = {"Start at Login", "Not Now"};
    auto alive = alive_;
    ports_.prompter.ask(question, [this, alive](std::optional<int> button) {
        if (!*alive || quitting_) return;
        // Only the first button switches it on; no button at all is stored as off, like "Not Now".
        if (button && *button == 0) {
            (void)setStartAtLogin(true);
            return;
        }
        (void)settings_->set("StartAtLogon", "0");
        settingsVersion.set(settingsVersion.get() + 1);
    });
}

// Returns nothing when all is well, otherwise a text for the person. A refusal leaves the setting
// as it was, while a wanted approval is reported after the setting has been saved.
std::optional<std::string> AppModel::setStartAtLogin(bool on) {
    LoginItem& item = ports_.loginItem;
    try {
        const bool enabled = item.isEnabled();
        // The system is called only for a real change, so saving the same choice again does not
        // register the item twice.
        if (on != enabled) item.setEnabled(on);
    } catch (const std::exception& error) {
        CoreLog::log(std::string("Start at login could not be changed: ") + error.what());
        return capitalised(PlatformWords::desktop) + " did not accept the login item: " + error.what();
    }
    (void)settings_->set("StartAtLogon", on ? "1" : "0");
    CoreLog::log(on ? "Start at login: registered with " + std::string(PlatformWords::desktop) + "."
                    : std::string("Start at login: off."));
    // Counted up so that the windows redraw with the new setting.
    settingsVersion.set(settingsVersion.get() + 1);
    if (item.requiresApproval()) {
        return capitalised(PlatformWords::desktop) + " wants this approved: " +
               std::string(PlatformWords::systemSettings) + " > General > " + std::string(PlatformWords::loginItems) +
               ".";
    }
    return std::nullopt;
}

std::string AppModel::lastSyncText() const { return SyncStamp::lastSyncText(*paths_); }

}  // namespace zorvimate
