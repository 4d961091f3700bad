#include "app/settings/ModelSettingsActions.hpp"

#include <memory>

#include "app/AppModel.hpp"
#include "app/CalendarAccounts.hpp"
#include "app/HistoryOperations.hpp"
#include "app/MailSenders.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/fetch/CredentialSetup.hpp"
#include "core/sync/SyncInvocation.hpp"

namespace zorvimate {

namespace {

/// The feed credential store as the set-up uses it: a save that finds the
/// keyring locked asks for the unlock (the person pressed Check and save)
/// and saves once it is open.
class UnlockingCredentialStore final : public CredentialStore {
public:
    explicit UnlockingCredentialStore(AppModel& model) : model_(model) {}
    std::optional<FeedCredential> load() override { return model_.credentials().load(); }
    void save(const FeedCredential& credential) override {
        model_.withKeyringUnlocked([&] { model_.credentials().save(credential); });
    }
    void deleteCredential() override {
        model_.withKeyringUnlocked([&] { model_.credentials().deleteCredential(); });
    }

private:
    AppModel& model_;
};

void runSelfTest(AppModel& model, bool mayUnlock, std::function<void(std::string)> done);

/// Asks for the unlock, then runs the self-test once it is open; says so
/// plainly when it stays locked.
void unlockThenSelfTest(AppModel& model, std::function<void(std::string)> done) {
    model.unlockKeyring([&model, done = std::move(done)](UnlockOutcome outcome) {
        if (outcome == UnlockOutcome::unlocked) return runSelfTest(model, false, done);
        // The program's stop ended the unlock: nothing was tried, and the
        // keyring is not to blame.
        if (outcome == UnlockOutcome::stopped) return;
        done("Keyring FAILED: " + asciiLowerFirst(keyringUnavailableText(KeyringUnavailable::locked)) +
             (outcome == UnlockOutcome::dismissed ? " and was not unlocked, so nothing was tried."
                                                  : " and could not be asked to unlock, so nothing was tried."));
    });
}

/// "Test Keyring"'s self-test, only on request: it writes and deletes an
/// item in the person's keyring. On the worker: the keyring may hold its
/// answer, and the windows and the panel go on answering meanwhile. A
/// keyring found locked gets the unlock asked (when `mayUnlock`: once) and
/// the test again; otherwise `done` gets the report line.
void runSelfTest(AppModel& model, bool mayUnlock, std::function<void(std::string)> done) {
    auto& dispatcher = model.ports().dispatcher;
    dispatcher.runOnWorker([&model, &dispatcher, alive = model.aliveToken(), mayUnlock, done = std::move(done)] {
        if (!*alive) return;
        std::string report;
        bool locked = false;
        try {
            report = model.keychain().selfTest(model.ports().clock);
        } catch (const KeychainUnavailableError& error) {
            locked = true;
            report = std::string("Keyring FAILED: ") + error.what();
        }
        dispatcher.postToMain([&model, alive, mayUnlock, locked, report, done] {
            if (!*alive) return;
            if (locked && mayUnlock) return unlockThenSelfTest(model, done);
            model.refresh();
            done(report);
        });
    });
}

}  // namespace

void ModelSettingsActions::refresh() { model_.refresh(); }

void ModelSettingsActions::scheduleSync(double seconds) { model_.scheduleSync(seconds); }

std::optional<std::string> ModelSettingsActions::setStartAtLogin(bool on) { return model_.setStartAtLogin(on); }

bool ModelSettingsActions::startsAtLogin() const { return model_.ports().loginItem.isEnabled(); }

void ModelSettingsActions::offerEmail(const ProviderDef& provider) { model_.mailSenders().offerEmail(provider); }

void ModelSettingsActions::turnOnEmail(std::function<void()> done) { model_.mailSenders().turnOnEmail(std::move(done)); }

void ModelSettingsActions::emailTurnedOff() {
    model_.emailNotice.set("");
    model_.settingsVersion.set(model_.settingsVersion.get() + 1);
}

void ModelSettingsActions::testNotifications(std::function<void(std::string)> done) {
    model_.mailSenders().testNotifications(std::move(done));
}

bool ModelSettingsActions::isSignedIn(const ProviderDef& provider) const {
    return model_.tokens().contains(provider.id) && model_.keyringView().signedIn.contains(provider.id);
}

bool ModelSettingsActions::isConfigured(const ProviderDef& provider) const {
    return model_.accounts().isConfigured(provider);
}

std::optional<KeyringUnavailable> ModelSettingsActions::signInUnreadable(const ProviderDef& provider) const {
    const auto& unreadable = model_.keyringView().signInUnreadable;
    const auto found = unreadable.find(provider.id);
    if (found == unreadable.end()) return std::nullopt;
    return found->second;
}

bool ModelSettingsActions::keyringKnown() const { return model_.keyringView().read; }

std::string ModelSettingsActions::account(const ProviderDef& provider) const {
    const auto& signedIn = model_.keyringView().signedIn;
    const auto found = signedIn.find(provider.id);
    return found == signedIn.end() ? std::string() : found->second;
}

SettingsSnapshot ModelSettingsActions::settings() const { return model_.settings().all(); }

void ModelSettingsActions::signIn(const ProviderDef& provider, std::function<void(std::exception_ptr)> done) {
    model_.accounts().signIn(provider, std::move(done));
}

void ModelSettingsActions::signOut(const ProviderDef& provider, std::function<void(std::optional<std::string>)> done) {
    model_.accounts().signOut(provider, std::move(done));
}

void ModelSettingsActions::outlookCalendars(
    std::function<void(std::vector<OutlookCalendarRow>, std::exception_ptr)> done) {
    auto& dispatcher = model_.ports().dispatcher;
    dispatcher.runOnWorker([&model = model_, &dispatcher, alive = model_.aliveToken(), done = std::move(done)] {
        std::vector<OutlookCalendarRow> rows;
        std::exception_ptr error;
        try {
            rows = model.listings().outlookCalendars();
        } catch (...) {
            error = std::current_exception();
        }
        dispatcher.postToMain([alive, done, rows = std::move(rows), error] {
            if (*alive) done(rows, error);
        });
    });
}

void ModelSettingsActions::googleCalendars(std::function<void(std::vector<GoogleCalendarRow>)> done) {
    auto& dispatcher = model_.ports().dispatcher;
    dispatcher.runOnWorker([&model = model_, &dispatcher, alive = model_.aliveToken(), done = std::move(done)] {
        auto rows = model.listings().googleCalendars();
        dispatcher.postToMain([alive, done, rows = std::move(rows)] {
            if (*alive) done(rows);
        });
    });
}

void ModelSettingsActions::useCalendar(const ProviderDef& provider, const std::string& id, const std::string& name) {
    model_.accounts().useCalendar(provider, id, name);
}

void ModelSettingsActions::forgetGoogleCalendar(const std::string& id) { model_.listings().forgetGoogleCalendar(id); }

void ModelSettingsActions::letGoOfCalendar(const ProviderDef& provider,
                                           std::function<void(std::optional<std::string>)> done) {
    model_.accounts().letGoOfCalendar(provider, std::move(done));
}

std::size_t ModelSettingsActions::historyOnlyCount() { return model_.history().historyOnlyEvents().size(); }

void ModelSettingsActions::createSyncCalendar(
    const ProviderDef& provider, const std::string& name, bool includeHistory, std::function<void(int, int)> progress,
    std::function<void(std::optional<std::string>, std::exception_ptr)> done) {
    model_.history().createSyncCalendar(provider, name, includeHistory, std::move(progress), std::move(done));
}

void ModelSettingsActions::clearCalendarRequest() {
    // Cleared from the loop, not from inside the announcement of the request:
    // every other listener still sees the provider it names.
    model_.ports().dispatcher.postToMain([&model = model_, alive = model_.aliveToken()] {
        if (*alive) model.calendarRequest.set(std::nullopt);
    });
}

std::optional<FeedCredential> ModelSettingsActions::loadCredential() { return model_.keyringView().credential; }

std::optional<KeyringUnavailable> ModelSettingsActions::credentialUnreadable() const {
    return model_.keyringView().credentialUnreadable;
}

void ModelSettingsActions::deleteCredential(std::function<void(std::optional<std::string>)> done) {
    // Shown as gone only once the keyring has removed it: a removal that did
    // not happen leaves the credential in use by the next pass.
    auto& dispatcher = model_.ports().dispatcher;
    dispatcher.runOnWorker([&model = model_, &dispatcher, alive = model_.aliveToken(), done = std::move(done)] {
        if (!*alive) return;
        const std::string what = "your " + Product::current().feed.serviceName + " details";
        std::optional<std::string> failure;
        try {
            UnlockingCredentialStore(model).deleteCredential();
            CoreLog::log("Forget: the " + Product::current().feed.serviceName + " credential was removed from the " +
                         std::string(PlatformWords::keyring) + ".");
        } catch (const KeychainUnavailableError& error) {
            const std::string state = asciiLowerFirst(keyringUnavailableText(error.reason()));
            CoreLog::log("Forget: the " + Product::current().feed.serviceName +
                         " credential could NOT be removed - " + state + " (" + error.what() +
                         "). It is still stored.");
            // Named buttons would be wrong here: the section shows the
            // unlock in place of the fields while the keyring is locked, and
            // neither while it does not answer.
            failure = "Nothing was forgotten: " + state + ", so " + what + " are still stored." +
                      (error.reason() == KeyringUnavailable::noAnswer || error.reason() == KeyringUnavailable::gone
                           ? " Try again in a minute."
                           : "");
        } catch (const std::exception& error) {
            CoreLog::log("Forget: the " + Product::current().feed.serviceName +
                         " credential could NOT be removed (" + error.what() + "). It may still be stored.");
            failure = "Nothing was forgotten: the " + std::string(PlatformWords::keyring) +
                      " refused the removal (" + error.what() + ").";
        }
        dispatcher.postToMain([&model, alive, done, failure] {
            if (!*alive) return;
            if (!failure) model.keyringCredentialIs(std::nullopt);
            // The keyring may have been unlocked on the way: read it again.
            model.refresh();
            done(failure);
        });
    });
}

void ModelSettingsActions::unlockKeyring(std::function<void(bool)> done) {
    model_.unlockKeyring([done = std::move(done)](UnlockOutcome outcome) {
        if (done) done(outcome == UnlockOutcome::unlocked);
    });
}

void ModelSettingsActions::testKeyring(std::function<void(std::string)> done) {
    // Where the last reading found the keyring locked, the unlock comes
    // first; where it locked since, the self-test's write finds it so.
    if (!model_.keyringView().locked()) return runSelfTest(model_, true, std::move(done));
    unlockThenSelfTest(model_, std::move(done));
}

void ModelSettingsActions::check(const std::string& username, const std::string& password, const std::string& link,
                                 std::function<void(CredentialResult)> done) {
    auto& dispatcher = model_.ports().dispatcher;
    dispatcher.runOnWorker([&model = model_, &dispatcher, alive = model_.aliveToken(), username, password, link,
                            done = std::move(done)] {
        UnlockingCredentialStore store(model);
        CredentialResult result =
            CredentialSetup::check(username, password, link, model.fetcher(), store, model.settings(), model.sleeper());
        // What is stored now, read here, so the section shows it as soon as
        // it has the answer.
        std::optional<FeedCredential> stored;
        bool readable = true;
        try {
            stored = model.credentials().load();
        } catch (const std::exception&) {
            readable = false;
        }
        dispatcher.postToMain([&model, alive, done, result = std::move(result), stored = std::move(stored), readable] {
            if (!*alive) return;
            // What could not be read is left to the reading the section's
            // refresh queues: it is not "nothing stored".
            if (readable) model.keyringCredentialIs(stored);
            done(result);
        });
    });
}

SyncStatus ModelSettingsActions::status() const { return model_.status.get(); }

}  // namespace zorvimate
