#pragma once

#include "app/settings/CalendarSetupPresenter.hpp"
#include "app/settings/FeedSetupPresenter.hpp"
#include "app/settings/SettingsRowsPresenter.hpp"

namespace zorvimate {

class AppModel;

/// The settings presenters' view of the app model: each request goes to the
/// model's own operation; blocking work (listings, the feed check) runs on the
/// worker and answers on the main thread. Answers that arrive after the model
/// is gone are dropped.
class ModelSettingsActions final : public SettingsRowActions,
                                   public CalendarSetupActions,
                                   public FeedSetupActions {
public:
    explicit ModelSettingsActions(AppModel& model) : model_(model) {}

    // Setting rows.
    void refresh() override;
    void scheduleSync(double seconds) override;
    std::optional<std::string> setStartAtLogin(bool on) override;
    [[nodiscard]] bool startsAtLogin() const override;
    void offerEmail(const ProviderDef& provider) override;
    void turnOnEmail(std::function<void()> done) override;
    void emailTurnedOff() override;
    void testNotifications(std::function<void(std::string result)> done) override;

    // Calendar set-up.
    [[nodiscard]] bool isSignedIn(const ProviderDef& provider) const override;
    [[nodiscard]] bool isConfigured(const ProviderDef& provider) const override;
    [[nodiscard]] std::string account(const ProviderDef& provider) const override;
    [[nodiscard]] std::optional<KeyringUnavailable> signInUnreadable(const ProviderDef& provider) const override;
    [[nodiscard]] bool keyringKnown() const override;
    [[nodiscard]] SettingsSnapshot settings() const override;
    void signIn(const ProviderDef& provider, std::function<void(std::exception_ptr error)> done) override;
    void signOut(const ProviderDef& provider, std::function<void(std::optional<std::string>)> done) override;
    void outlookCalendars(
        std::function<void(std::vector<OutlookCalendarRow> calendars, std::exception_ptr error)> done) override;
    void googleCalendars(std::function<void(std::vector<GoogleCalendarRow>)> done) override;
    void useCalendar(const ProviderDef& provider, const std::string& id, const std::string& name) override;
    void forgetGoogleCalendar(const std::string& id) override;
    void letGoOfCalendar(const ProviderDef& provider, std::function<void(std::optional<std::string>)> done) override;
    [[nodiscard]] std::size_t historyOnlyCount() override;
    void createSyncCalendar(const ProviderDef& provider, const std::string& name, bool includeHistory,
                            std::function<void(int done, int total)> progress,
                            std::function<void(std::optional<std::string> text, std::exception_ptr error)> done) override;
    void clearCalendarRequest() override;

    // Feed set-up.
    [[nodiscard]] std::optional<FeedCredential> loadCredential() override;
    [[nodiscard]] std::optional<KeyringUnavailable> credentialUnreadable() const override;
    void deleteCredential(std::function<void(std::optional<std::string> failure)> done) override;
    void unlockKeyring(std::function<void(bool opened)> done) override;
    /// "Test Keyring": the keyring's self-test on the worker, after the
    /// unlock where the keyring is locked, whether the last reading or the
    /// test itself found it so; `done` gets its report line.
    void testKeyring(std::function<void(std::string report)> done);
    void check(const std::string& username, const std::string& password, const std::string& link,
               std::function<void(CredentialResult)> done) override;
    [[nodiscard]] SyncStatus status() const override;

private:
    AppModel& model_;
};

}  // namespace zorvimate
