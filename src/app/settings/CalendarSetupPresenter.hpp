#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CalendarListings.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/base/Providers.hpp"

namespace zorvimate {

/// What the calendar set-up section asks of the app model. Completions run on
/// the main thread; an error travels as an exception pointer.
class CalendarSetupActions {
public:
    virtual ~CalendarSetupActions() = default;
    [[nodiscard]] virtual bool isSignedIn(const ProviderDef& provider) const = 0;
    [[nodiscard]] virtual bool isConfigured(const ProviderDef& provider) const = 0;
    /// The signed-in account's address; empty when none.
    [[nodiscard]] virtual std::string account(const ProviderDef& provider) const = 0;
    /// Why the provider's stored sign-in cannot be read now; none when it
    /// was read or nothing is stored.
    [[nodiscard]] virtual std::optional<KeyringUnavailable> signInUnreadable(const ProviderDef& provider) const = 0;
    /// Whether the keyring's first reading has come back; before it nothing
    /// is known of the sign-ins, not even that there is none.
    [[nodiscard]] virtual bool keyringKnown() const = 0;
    /// Asks the keyring to unlock; `done` gets whether it opened.
    virtual void unlockKeyring(std::function<void(bool opened)> done) = 0;
    /// A fresh snapshot of the settings file.
    [[nodiscard]] virtual SettingsSnapshot settings() const = 0;
    virtual void signIn(const ProviderDef& provider, std::function<void(std::exception_ptr error)> done) = 0;
    virtual void signOut(const ProviderDef& provider, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void outlookCalendars(
        std::function<void(std::vector<OutlookCalendarRow> calendars, std::exception_ptr error)> done) = 0;
    /// Never fails: an account that cannot be reached gives an empty list.
    virtual void googleCalendars(std::function<void(std::vector<GoogleCalendarRow>)> done) = 0;
    virtual void useCalendar(const ProviderDef& provider, const std::string& id, const std::string& name) = 0;
    virtual void forgetGoogleCalendar(const std::string& id) = 0;
    virtual void letGoOfCalendar(const ProviderDef& provider, std::function<void(std::optional<std::string>)> done) = 0;
    /// Past events the archive keeps that the feed no longer sends.
    [[nodiscard]] virtual std::size_t historyOnlyCount() = 0;
    /// Makes a calendar and uses it; `progress` gets (handled, total) while history goes back in.
    virtual void createSyncCalendar(const ProviderDef& provider, const std::string& name, bool includeHistory,
                                    std::function<void(int done, int total)> progress,
                                    std::function<void(std::optional<std::string> text, std::exception_ptr error)> done) = 0;
    /// The one-shot request to open a provider's picker has been answered.
    virtual void clearCalendarRequest() = 0;
};

/// The account row: who is signed in and the button beside it.
struct AccountRow {
    std::string label;
    /// Drawn in the secondary colour (not signed in).
    bool secondary = false;
    std::string button;
    bool enabled = false;
    bool signOut = false;
    /// "Sign in…" beside "Sign out" while the provider wants a new sign-in
    /// (a refused refresh): the stored sign-in still names the account, but
    /// the alert and the status send the person to this row to sign in.
    bool signInAgain = false;
    bool signInAgainEnabled = false;
    /// The button asks the keyring to unlock: the sign-in is stored in a
    /// locked keyring. An empty `button` is not shown.
    bool unlock = false;

    friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

/// The calendar row: the calendar written into and the choose button.
struct CalendarRow {
    std::string label;
    bool inUse = false;
    std::string button;
    bool enabled = false;

    friend bool operator==(const CalendarRow&, const CalendarRow&) = default;
};

/// One entry of the picker's list.
struct PickerEntry {
    std::string id;
    std::string name;
    /// "in use now" (accent) or "made by <product>" (secondary); may be empty.
    std::string tag;
    bool inUse = false;
    bool useEnabled = true;
    bool showForget = false;
    bool forgetEnabled = false;

    friend bool operator==(const PickerEntry&, const PickerEntry&) = default;
};

/// Everything the picker sheet shows.
struct PickerView {
    std::string headline;
    std::string intro;
    std::vector<PickerEntry> entries;
    bool showList = false;
    /// Under a Google list: what Forget does.
    std::string forgetNote;
    /// The history switch's label; empty hides the switch and its note.
    std::string historyLabel;
    std::string historyNote;
    std::string googleHint;
    bool showProgress = false;
    /// A spinner instead of a bar while no history count is known.
    bool indeterminate = true;
    std::string progressText;
    int progressDone = 0;
    int progressTotal = 0;
    bool cancelEnabled = true;
    bool createEnabled = false;
};

/// One provider's calendar set-up section and its picker sheet: the rows it
/// shows and the flows behind its buttons. Holds only view state; everything
/// that lasts goes through the app model. Main thread only.
class CalendarSetupPresenter {
public:
    CalendarSetupPresenter(ProviderDef provider, CalendarSetupActions& actions);
    ~CalendarSetupPresenter();
    CalendarSetupPresenter(const CalendarSetupPresenter&) = delete;
    CalendarSetupPresenter& operator=(const CalendarSetupPresenter&) = delete;

    /// Called after any field changed.
    void onChange(std::function<void()> listener) { changed_ = std::move(listener); }

    [[nodiscard]] const ProviderDef& provider() const { return provider_; }
    [[nodiscard]] AccountRow accountRow() const;
    [[nodiscard]] CalendarRow calendarRow() const;
    /// "Signing in to Outlook…" while a sign-in runs, else empty.
    [[nodiscard]] std::string signingInText() const;
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] bool showPicker() const { return showPicker_; }
    [[nodiscard]] PickerView picker() const;
    [[nodiscard]] const std::string& newName() const { return newName_; }
    [[nodiscard]] bool includeHistory() const { return includeHistory_; }
    [[nodiscard]] int refresh() const { return refresh_; }

    void signIn();
    void signOut();
    /// The account row's button while the stored sign-in waits for the unlock.
    void unlock();
    /// "Choose…" / "Change…": lists the calendars and opens the picker.
    void loadCalendars();
    /// The app model's calendar request changed to this value.
    void calendarRequestChanged(const std::optional<std::string>& request);

    void setNewName(std::string name);
    void setIncludeHistory(bool on);
    /// "Use" on a picker entry.
    void use(const std::string& id);
    /// "Forget" on a Google entry.
    void forget(const std::string& id);
    void cancel();
    void create();

    /// The words a failed sign-in leaves in the message line; empty when the
    /// person closed the sign-in window.
    [[nodiscard]] static std::string signInMessage(const std::exception_ptr& error);
    /// An error's own sentence.
    [[nodiscard]] static std::string describe(const std::exception_ptr& error);

private:
    void changed();
    void signInThen(std::function<void()> next);
    [[nodiscard]] bool calendarInUse(const SettingsSnapshot& settings) const;
    [[nodiscard]] std::string trimmedName() const;

    ProviderDef provider_;
    CalendarSetupActions& actions_;
    std::function<void()> changed_;
    bool busy_ = false;
    std::string message_;
    bool showPicker_ = false;
    bool signingIn_ = false;
    std::string newName_;
    bool includeHistory_ = true;
    int progressDone_ = 0;
    int progressTotal_ = 0;
    std::vector<OutlookCalendarRow> calendars_;
    std::vector<GoogleCalendarRow> googleCalendars_;
    int refresh_ = 0;
    // Completions may arrive after the section is gone (the window closed).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
