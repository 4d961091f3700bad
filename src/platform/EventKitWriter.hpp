#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Clock.hpp"
#include "core/base/Errors.hpp"
#include "core/base/Sleeper.hpp"
#include "core/calendars/CalendarWriter.hpp"
#include "core/feed/EventModel.hpp"
#include "platform/CalendarStore.hpp"

namespace zorvimate {

/// What the device calendar writer is built from besides its store, clock and sleeper.
struct EventKitWriterSetup {
    /// The edition's event model; empty for the model in force.
    std::shared_ptr<const EventModel> model;
    /// The host of the edition's web site, which the ownership marks point at;
    /// empty for the edition in force.
    std::string site;
    /// Cancels the wait for an account to settle a new calendar.
    std::stop_token stop;
};

/// A calendar creation failed; `what()` says why in one sentence.
class EventKitError : public ZorvimateError {
public:
    using ZorvimateError::ZorvimateError;
};

/// The calendar writer of the device's own calendar store. There is no
/// sign-in and no network: every call goes to the store it was made with.
/// The program's events carry their ownership mark in the event URL: the
/// edition's site, the path "/e" and the query items "u" (feed UID) and "h"
/// (the event hash); markers use the path "/m" with "k" (their kind).
/// Events without such a mark are never listed, changed or removed.
///
/// Real calendars come through EdsCalendarStore, the desktop's own calendar
/// service; MemoryCalendarStore serves the tests that need no service.
///
/// Besides the writer interface it holds what a set-up screen needs: access,
/// the calendars and accounts to pick from, and calendar creation, which on an
/// Exchange account waits for the account to settle the new calendar.
class EventKitWriter final : public CalendarWriter {
public:
    /// The program's access to the store's events.
    enum class Access { granted, denied, notAsked };

    /// What creating a calendar came to.
    struct NewCalendar {
        /// The identifier now in `calendarId`.
        std::string id;
        /// An existing calendar of that name was taken.
        bool reused = false;
        /// The account has finished with the calendar: false only when the
        /// wait for an Exchange account ran out.
        bool settled = false;

        friend bool operator==(const NewCalendar&, const NewCalendar&) = default;
    };

    /// An account refused to take a new calendar. A screen words it from the
    /// fields; `what()` is only a plain fallback for the log.
    class AccountRefused : public ZorvimateError {
    public:
        AccountRefused(std::string account, bool isGoogle, std::string accountId);
        /// The account's title.
        [[nodiscard]] const std::string& account() const noexcept { return account_; }
        /// Whether it is a Google CalDAV account.
        [[nodiscard]] bool isGoogle() const noexcept { return isGoogle_; }
        [[nodiscard]] const std::string& accountId() const noexcept { return accountId_; }

    private:
        std::string account_;
        bool isGoogle_;
        std::string accountId_;
    };

    /// A calendar a person can pick: its identifier, its title and its account's title.
    struct CalendarRow {
        std::string id;
        std::string title;
        std::string account;

        friend bool operator==(const CalendarRow&, const CalendarRow&) = default;
    };

    /// An account that can take a new calendar.
    struct AccountRow {
        std::string id;
        std::string title;

        friend bool operator==(const AccountRow&, const AccountRow&) = default;
    };

    /// The feed UID and the hash an ownership mark carries.
    struct Ownership {
        std::string uid;
        std::string hash;

        friend bool operator==(const Ownership&, const Ownership&) = default;
    };

    /// The store must outlive the writer; so must the clock and the sleeper.
    EventKitWriter(CalendarStore& store, const Clock& clock, Sleeper& sleeper, EventKitWriterSetup setup = {});

    // The calendar writer.
    [[nodiscard]] std::string providerId() const override { return "device"; }
    [[nodiscard]] std::string account() const override { return "this device's Calendar"; }
    [[nodiscard]] const std::string& calendarId() const override { return calendarId_; }
    void setCalendarId(std::string id) override { calendarId_ = std::move(id); }
    [[nodiscard]] std::string& calendarId() override { return calendarId_; }
    [[nodiscard]] const WriterOptions& options() const override { return options_; }
    void setOptions(WriterOptions options) override { options_ = std::move(options); }
    [[nodiscard]] WriterOptions& options() override { return options_; }

    /// As the set-up's creation with no preferred account and no progress texts.
    std::string createCalendar(const std::string& name) override;
    /// The calendar's title; follows an identifier the account re-issued by
    /// `expectedTitle`. Absent for an id of blanks (without asking the store)
    /// and for a calendar found neither way.
    [[nodiscard]] std::optional<std::string> findCalendar(const std::string& id) override;
    /// The owned events of `calendarId` within two years either side of now.
    [[nodiscard]] OwnedEvents listOwned() override;
    /// Rewrites the program's event of the same UID when one exists in the window.
    std::string create(const CalEvent& event) override;
    /// Rewrites the owned event with that id, else the owned event of the
    /// UID, else creates it. An id of an event without the ownership mark
    /// counts as unknown.
    void update(const std::string& id, const CalEvent& event) override;
    /// Removes the owned or marker event with that id; any other id is no error
    /// and removes nothing.
    void deleteEvent(const std::string& id) override;
    /// An existing id counts only when it names a marker of the same kind.
    std::string upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId, const std::string& title,
                             const std::string& body, const WallTime& start, const WallTime& end) override;

    // Fields the owner reads and sets.
    /// Accounts that refused a new calendar; they are left out of `accountsForNewCalendar`.
    [[nodiscard]] const std::set<std::string>& accountsThatRefuse() const { return accountsThatRefuse_; }
    void setAccountsThatRefuse(std::set<std::string> ids) { accountsThatRefuse_ = std::move(ids); }
    /// The last known title of the target calendar, to follow a re-issued identifier.
    [[nodiscard]] const std::string& expectedTitle() const { return expectedTitle_; }
    void setExpectedTitle(std::string title) { expectedTitle_ = std::move(title); }
    /// Called with the new identifier when `findCalendar` follows a re-issued one.
    void setRebound(std::function<void(const std::string&)> rebound) { rebound_ = std::move(rebound); }

    // The marks.
    [[nodiscard]] static std::string ownershipURL(std::string_view site, std::string_view uid, std::string_view hash);
    [[nodiscard]] static std::string markerURL(std::string_view site, MarkerKind kind);
    /// The hosts whose URLs are read back: the site, lower-cased.
    [[nodiscard]] static std::set<std::string> ownedHosts(std::string_view site);
    /// The UID and hash of an ownership URL; absent for any other URL.
    [[nodiscard]] static std::optional<Ownership> ownership(std::string_view site,
                                                            const std::optional<std::string>& url);
    [[nodiscard]] static std::optional<MarkerKind> markerKind(std::string_view site,
                                                              const std::optional<std::string>& url);

    // The set-up.
    [[nodiscard]] static Access access(const CalendarStore& store);
    /// Asks for full access; the store's error when the system answers with one.
    bool requestAccess();
    /// Calendars that take events, by account title, then title.
    [[nodiscard]] std::vector<CalendarRow> writableCalendars();
    /// Accounts that may take a new calendar: the default first, other
    /// non-local ones by title, local ones last.
    [[nodiscard]] std::vector<AccountRow> accountsForNewCalendar() const;
    [[nodiscard]] bool hasGoogleAccount() const;
    /// A CalDAV account whose title names Gmail or Google.
    [[nodiscard]] static bool isGoogleSource(const StoreSource& source);
    /// The order of `accountsForNewCalendar`: whether `a` is offered before
    /// `b` when `defaultId` names the default account. A strict weak
    /// ordering: the default account before every other and never before
    /// itself, other non-local accounts by title, local ones last.
    [[nodiscard]] static bool offeredBefore(const StoreSource& a, const StoreSource& b,
                                            const std::optional<std::string>& defaultId);
    /// Creates (or reuses) a calendar of that name, in the preferred account
    /// when it exists, and makes it `calendarId`. On an Exchange account it
    /// waits, polling every 2 s, for the account to settle the calendar and
    /// hands `progress` a text before each poll. Throws EventKitError,
    /// AccountRefused, CalendarStoreError, or PauseCancelled when cancelled.
    NewCalendar createCalendar(const std::string& name, const std::optional<std::string>& sourceId,
                               const std::function<void(const std::string&)>& progress);

    /// The longest wait for an account to settle a new calendar, in seconds
    /// (90 to begin with). Shared by every writer in the process.
    [[nodiscard]] static double settleSeconds();
    static void setSettleSeconds(double seconds);
    /// The progress text of the wait, with the seconds left rounded up.
    [[nodiscard]] static std::string waitingText(std::string_view account, double secondsLeft);

private:
    /// How the wait for an account ended: the identifier to use (absent when
    /// the account removed the calendar or the wait was cancelled).
    struct Settle {
        std::optional<std::string> id;
        bool settled = false;
        bool cancelled = false;
    };

    [[nodiscard]] std::vector<StoreEvent> windowEvents(const std::string& calendarId) const;
    [[nodiscard]] std::optional<StoreEvent> existingEvent(const std::string& id, const std::string& uid) const;
    void fill(StoreEvent& target, const CalEvent& event, const WallTime& now) const;
    [[nodiscard]] std::string savedIdentifier(const StoreEvent& event);
    [[nodiscard]] StoreCalendar targetCalendar() const;
    [[nodiscard]] Settle waitForSettle(const std::string& savedId, const std::string& title,
                                       const StoreSource& account,
                                       const std::function<void(const std::string&)>& progress);

    std::string calendarId_;
    WriterOptions options_;
    CalendarStore& store_;
    std::set<std::string> accountsThatRefuse_;
    std::string expectedTitle_;
    std::function<void(const std::string&)> rebound_;
    const Clock& clock_;
    Sleeper& sleeper_;
    std::shared_ptr<const EventModel> model_;
    std::string site_;
    std::stop_token stop_;
};

}  // namespace zorvimate
