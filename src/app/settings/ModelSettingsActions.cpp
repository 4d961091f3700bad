#include "app/settings/ModelSettingsActions.hpp"

#include "app/AppModel.hpp"
#include "app/CalendarAccounts.hpp"
#include "app/HistoryOperations.hpp"
#include "app/MailSenders.hpp"
#include "core/fetch/CredentialSetup.hpp"

namespace zorvimate {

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

void ModelSettingsActions::deleteCredential() {
    // Shown as gone at once; the removal itself waits for the keyring on the
    // worker, and the reading that the forget's refresh queues behind it
    // says what is left.
    model_.keyringCredentialIs(std::nullopt);
    model_.ports().dispatcher.runOnWorker([&model = model_] {
        try {
            model.credentials().deleteCredential();
        } catch (const std::exception&) {
            // Forgetting goes on: the fields are emptied and the status re-read either way.
        }
    });
}

void ModelSettingsActions::check(const std::string& username, const std::string& password, const std::string& link,
                                 std::function<void(CredentialResult)> done) {
    auto& dispatcher = model_.ports().dispatcher;
    dispatcher.runOnWorker([&model = model_, &dispatcher, alive = model_.aliveToken(), username, password, link,
                            done = std::move(done)] {
        CredentialResult result = CredentialSetup::check(username, password, link, model.fetcher(),
                                                         model.credentials(), model.settings(), model.sleeper());
        // What is stored now, read here, so the section shows it as soon as
        // it has the answer.
        std::optional<FeedCredential> stored;
        try {
            stored = model.credentials().load();
        } catch (const std::exception&) {
        }
        dispatcher.postToMain([&model, alive, done, result = std::move(result), stored = std::move(stored)] {
            if (!*alive) return;
            model.keyringCredentialIs(stored);
            done(result);
        });
    });
}

SyncStatus ModelSettingsActions::status() const { return model_.status.get(); }

}  // namespace zorvimate
