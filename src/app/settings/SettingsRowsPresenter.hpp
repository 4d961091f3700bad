#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/Providers.hpp"
#include "core/base/SettingsStore.hpp"

namespace zorvimate {

/// What the setting rows ask of the app model. The asynchronous ones call
/// their completion on the main thread.
class SettingsRowActions {
public:
    virtual ~SettingsRowActions() = default;
    /// Works the status out again from the settings.
    virtual void refresh() = 0;
    /// Requests one sync after the delay; a newer request replaces a pending one.
    virtual void scheduleSync(double seconds) = 0;
    /// Registers or removes the login item and stores the setting; a sentence when it failed.
    virtual std::optional<std::string> setStartAtLogin(bool on) = 0;
    /// Whether the desktop starts the program at login now.
    [[nodiscard]] virtual bool startsAtLogin() const = 0;
    /// A calendar service was switched on: ask it for permission to send the change e-mails.
    virtual void offerEmail(const ProviderDef& provider) = 0;
    /// Ticking "Email notifications": asks the synced accounts, stores the outcome.
    virtual void turnOnEmail(std::function<void()> done) = 0;
    /// E-mails were switched off: the e-mail notice is cleared and the settings views re-read.
    virtual void emailTurnedOff() = 0;
    /// Shows the test notifications (and sends a test e-mail when e-mails are on).
    virtual void testNotifications(std::function<void(std::string result)> done) = 0;
};

/// The state of one group of setting rows and the one path by which an edited
/// value is checked, stored and followed up. Lives on the main thread, as long
/// as the rows are on screen.
class SettingsRowsPresenter {
public:
    static constexpr std::string_view calendarRefusal =
        "At least one calendar must stay on. Switch the other one on first.";

    SettingsRowsPresenter(SettingsStore& store, SettingsRowActions& actions);
    ~SettingsRowsPresenter() { *alive_ = false; }
    SettingsRowsPresenter(const SettingsRowsPresenter&) = delete;
    SettingsRowsPresenter& operator=(const SettingsRowsPresenter&) = delete;

    /// Called after anything the rows show may have changed.
    void onChange(std::function<void()> listener) { changed_ = std::move(listener); }

    /// A fresh snapshot of the settings file.
    [[nodiscard]] SettingsSnapshot snapshot() const { return store_.all(); }
    /// The value a row shows: the stored value when the schema accepts it, else the default.
    [[nodiscard]] std::string value(std::string_view key) const;
    /// The state a switch shows; start at login follows the desktop, not the file.
    [[nodiscard]] bool switchState(std::string_view key) const;

    /// Checks the value against the schema and stores it; a refused value or a
    /// failed save stores nothing. True when stored.
    bool writeSetting(std::string_view key, std::string_view value);
    /// A typed number: trimmed of spaces and tabs, then written.
    bool typeNumber(std::string_view key, std::string_view text);
    /// A switch turned on or off (every on/off row but the e-mail switch).
    void setSwitch(std::string_view key, bool on);
    /// The reminder switch: off keeps the last time, on brings it back.
    void setReminder(bool on);
    /// The e-mail switch.
    void setEmail(bool on);
    /// "Test notifications".
    void startNotificationTest();
    /// Another part of the program changed the settings: every row re-reads.
    void settingsVersionChanged();
    /// The answer of the notification permission check.
    void setNotificationsDenied(bool denied);

    [[nodiscard]] int tick() const { return tick_; }
    [[nodiscard]] const std::string& notice() const { return notice_; }
    [[nodiscard]] const std::string& startupNotice() const { return startupNotice_; }
    [[nodiscard]] bool notificationsDenied() const { return notificationsDenied_; }
    [[nodiscard]] const std::string& testNotice() const { return testNotice_; }
    [[nodiscard]] bool testing() const { return testing_; }
    /// "Testing…" while a test runs, else "Test notifications".
    [[nodiscard]] std::string testButtonTitle() const;

private:
    void bump();

    SettingsStore& store_;
    SettingsRowActions& actions_;
    std::function<void()> changed_;
    int tick_ = 0;
    std::string notice_;
    std::string startupNotice_;
    bool notificationsDenied_ = false;
    std::string testNotice_;
    bool testing_ = false;
    // Completions of the asynchronous actions may arrive after the rows are gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
