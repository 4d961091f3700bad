#pragma once

#include <string>
#include <vector>

#include "core/base/SettingsSchema.hpp"

namespace zorvimate {

class AppModel;

/// One Google calendar this program created or was told to write into.
struct KnownCalendar {
    std::string id;
    std::string name;
    /// The Google account signed in when it was remembered; may be empty.
    std::string account;
    friend bool operator==(const KnownCalendar&, const KnownCalendar&) = default;
};

/// A Google calendar the picker can offer.
struct GoogleCalendarRow {
    std::string id;
    std::string name;
    /// It is the calendar the sync writes into now.
    bool current = false;
    friend bool operator==(const GoogleCalendarRow&, const GoogleCalendarRow&) = default;
};

/// An Outlook calendar of the signed-in account.
struct OutlookCalendarRow {
    std::string id;
    std::string name;
    bool isDefault = false;
    /// It already holds events this program wrote.
    bool owned = false;
    friend bool operator==(const OutlookCalendarRow&, const OutlookCalendarRow&) = default;
};

/// The calendars the picker and the put-back sheet offer. Outlook's come from
/// the account; Google's from the remembered list in "GoogleKnownCalendars",
/// since this program may only see the calendars it made there.
class CalendarListings {
public:
    static constexpr const char* knownKey = "GoogleKnownCalendars";
    /// The most calendars remembered; the oldest go first.
    static constexpr std::size_t maxKnown = 30;

    explicit CalendarListings(AppModel& model) : model_(model) {}

    /// The remembered list of a snapshot, oldest first; empty when it is
    /// missing or not in the expected shape.
    [[nodiscard]] static std::vector<KnownCalendar> known(const SettingsSnapshot& settings);
    [[nodiscard]] std::vector<KnownCalendar> knownGoogleCalendars() const;
    /// Puts the calendar at the end of the list with the signed-in account,
    /// read from the keyring: worker thread.
    void rememberGoogleCalendar(const std::string& id, const std::string& name);
    /// The same with the account the caller already knows; any thread.
    void rememberGoogleCalendar(const std::string& id, const std::string& name, const std::string& account);
    /// Drops it from the list (and as the remembered last calendar); the
    /// calendar itself stays in the account.
    void forgetGoogleCalendar(const std::string& id);
    /// The remembered calendars of the signed-in account that still exist;
    /// forgets those Google reports gone. Never throws; empty when no Google
    /// writer can be made. Blocks on the network: worker thread.
    [[nodiscard]] std::vector<GoogleCalendarRow> googleCalendars();
    /// The account's Outlook calendars with their ownership. Throws the
    /// writer's or the listing's error. Blocks on the network: worker thread.
    [[nodiscard]] std::vector<OutlookCalendarRow> outlookCalendars();

private:
    AppModel& model_;
};

}  // namespace zorvimate
