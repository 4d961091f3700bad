/*
 * Defines the user's settings and the rules that turn a stored text into a usable value. Values
 * stay text throughout: makeTable() describes each setting in a row, all() builds that table once,
 * and def() finds a row by key. Reading goes through effectiveValue(), which keeps a stored text
 * only if its row accepts it and otherwise uses the row's default, so a reader gets the default
 * instead of an unusable text. How long snapshots are kept has a small grammar of its own, checked
 * apart from the table.
 */
#include "core/base/SettingsSchema.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace zorvimate {

namespace {

// Takes the fields by position, so a table row has to spell out each one, with std::nullopt for a
// limit it lacks. The two limits have the same type, so swapping them would still compile: a range
// from 1440 to 5 would then reject every number.
SettingDef row(std::string key, SettingKind kind, std::string label, std::string defaultValue, SettingScope scope,
               SettingGroup group, std::optional<std::int64_t> min, std::optional<std::int64_t> max,
               std::optional<std::vector<std::string>> choices, std::string note, bool sub) {
    return SettingDef{std::move(key), kind,           std::move(label), std::move(defaultValue), scope, group, min,
                      max,            std::move(choices), std::move(note), sub};
}

// A default must satisfy its own row, because effectiveValue() returns it unchecked. Keys must be
// unique, since def() stops at the first match. "SyncOutlook" and "SyncGoogle" are spelled again
// in the provider definitions; if the two spellings differed, the switch would lose its row and
// its default. Limits are in the unit of the setting: ReminderMin's 40320 is 28 days of 1440
// minutes, and AlarmMinutes' 2880 is two days. Texts in braces, such as {Mac}, are stored as
// written; nothing here replaces them.
std::vector<SettingDef> makeTable() {
    return {
        row("SyncOutlook", SettingKind::boolean, "Sync to Outlook", "0", SettingScope::providerSelection, SettingGroup::sync, std::nullopt, std::nullopt, std::nullopt,
            "Write your schedule to Outlook. You are asked to sign in to Microsoft once.", false),
        row("CalendarName", SettingKind::text, "Outlook calendar", "", SettingScope::outlookOnly, SettingGroup::sync, std::nullopt, std::nullopt, std::nullopt,
            "Where your schedule is written in Outlook. Renaming it in Outlook is fine - the app follows it automatically. You can pick a different calendar, or make a new one, at any time.", true),
        row("SyncGoogle", SettingKind::boolean, "Sync to Google Calendar", "0", SettingScope::providerSelection, SettingGroup::sync, std::nullopt, std::nullopt, std::nullopt,
            "Write your schedule to Google Calendar. You are asked to sign in to Google once.", false),
        row("GoogleCalendarName", SettingKind::text, "Google calendar", "", SettingScope::googleOnly, SettingGroup::sync, std::nullopt, std::nullopt, std::nullopt,
            "Where your schedule is written in Google Calendar. Renaming it in Google is fine - the app follows it automatically. Google's permissions let the app use only calendars it made itself; it remembers those, so you can switch between them.", true),
        row("StartAtLogon", SettingKind::boolean, "Start when I sign in", "1", SettingScope::local, SettingGroup::startup, std::nullopt, std::nullopt, std::nullopt,
            "Open automatically when you log in to this {Mac}. It only keeps your calendar up to date while it is running, so turning this off means syncing stops after a restart until you open it yourself.", false),
        row("CheckEvery", SettingKind::integer, "Check for changes every", "5", SettingScope::local, SettingGroup::startup, 5, 1440, std::nullopt,
            "How often {Product} downloads your schedule and looks for changes. Five minutes is the shortest. A longer interval means fewer downloads and a calendar that catches up a little later; Sync now always checks at once.", false),
        row("NotifyEnabled", SettingKind::boolean, "Desktop notifications", "1", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::nullopt,
            "A notification on this {Mac} when your schedule changes.", false),
        row("EmailChanges", SettingKind::boolean, "Email notifications", "0", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::nullopt,
            "Each change sent from the account of the calendar you sync to, to that same inbox - one email per calendar - in the same words as the notification, with a copy kept in Sent. Ticking this asks that account once for permission to send mail as you; nothing changes if you say no. A calendar switched off stops its emails.", false),
        row("EmailUpdates", SettingKind::boolean, "New version available", "1", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::nullopt,
            "One email when a newer version is found - what it changes and where to get it - from the same account as the change emails. Once per version; quiet hours do not hold it.", true),
        row("NotifyTrips", SettingKind::boolean, "{Trips} added or removed", "1", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::nullopt,
            "Tell me when {a trip} is added, dropped, or reissued with a new version letter.", false),
        row("NotifyCodes", SettingKind::boolean, "Reserve and day-off changes", "1", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::nullopt,
            "Tell me when schedule codes change - reserve days, days off, vacation, training.", false),
        row("NotifyHotel", SettingKind::boolean, "Hotel or transport changes", "1", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::nullopt,
            "Tell me when the hotel or the pickup arrangement changes on a trip you already have.", false),
        row("QuietEnabled", SettingKind::boolean, "Quiet hours", "0", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::nullopt,
            "Hold notifications overnight instead of waking you. Your calendar still updates - only the notifications wait. {macOS} has its own controls too ({Do Not Disturb}, and Notifications in {System Settings}): if either one says no, nothing is shown, whatever is set here.", false),
        row("QuietStart", SettingKind::integer, "Quiet hours start", "22", SettingScope::feed, SettingGroup::notifications, 0, 23, std::nullopt,
            "", true),
        row("QuietEnd", SettingKind::integer, "Quiet hours end", "7", SettingScope::feed, SettingGroup::notifications, 0, 23, std::nullopt,
            "Notifications held overnight are shown when quiet hours end.", true),
        row("QuietApplies", SettingKind::choice, "Quiet hours apply to", "Pop-ups and email", SettingScope::feed, SettingGroup::notifications, std::nullopt, std::nullopt, std::vector<std::string>{"Pop-ups and email", "Pop-ups only", "Email only"},
            "What waits until quiet hours end: the notifications, the emails, or both. Anything held arrives as one message when the window ends.", true),
        row("BulkThreshold", SettingKind::integer, "Group large changes", "10", SettingScope::feed, SettingGroup::notifications, 2, std::nullopt, std::nullopt,
            "How many changes it takes before you get a summary instead of a list - '8 {trips} added' rather than eight separate lines. Everything counts towards it.", true),
        row("FailAlarm", SettingKind::boolean, "Warn me if syncing stops", "1", SettingScope::bothCalendars, SettingGroup::alerts, std::nullopt, std::nullopt, std::nullopt,
            "If syncing keeps failing, say so instead of letting your calendar go quietly stale.", false),
        row("AlarmMinutes", SettingKind::integer, "Warn me after", "120", SettingScope::bothCalendars, SettingGroup::alerts, 15, 2880, std::nullopt,
            "How long syncing must keep failing before you are warned. Short outages are usually just the {Mac} asleep, so a short time here means more false alarms.", true),
        row("Heartbeat", SettingKind::boolean, "Warn me if the {Mac} is off", "1", SettingScope::bothCalendars, SettingGroup::alerts, std::nullopt, std::nullopt, std::nullopt,
            "Parks one event on TOMORROW at noon - 'If this is TODAY, syncing has stopped' - and pushes it forward every time syncing works. If syncing stops it stops moving, today catches up with it, and its reminder fires. Recommended: it is the only warning that still works when the app is not running at all.", false),
        // The calendar services refuse reminders more than four weeks ahead, so a larger
        // value would make every event write fail while the setting looked valid.
        row("ReminderMin", SettingKind::integer, "Remind me before {a trip}", "240", SettingScope::bothCalendars, SettingGroup::calendar, 0, 40320, std::nullopt,
            "Adds a calendar reminder this many minutes before {report}. Written into the event, so it reaches your phone too.", false),
        row("ShowAs", SettingKind::choice, "Show my time as", "busy", SettingScope::bothCalendars, SettingGroup::calendar, std::nullopt, std::nullopt, std::vector<std::string>{"busy", "free"},
            "How {trips} appear to anyone who can see your calendar's free/busy time.", false),
        row("Preset", SettingKind::choice, "{Trip} details", "Full", SettingScope::bothCalendars, SettingGroup::calendar, std::nullopt, std::nullopt, std::vector<std::string>{"Full", "Compact", "FlightsOnly", "Raw"},
            "How much detail goes in each {trip}.", false),
        row("TripsOnly", SettingKind::boolean, "Trips only", "0", SettingScope::bothCalendars, SettingGroup::calendar, std::nullopt, std::nullopt, std::nullopt,
            "Write only your trips. Reserve days, days off, vacation and the other schedule codes are left out of the calendar, and any already there for the days ahead are removed at the next sync. Past ones are kept.", false),
        row("TripShape", SettingKind::choice, "How {trips} are written", "One per trip", SettingScope::bothCalendars, SettingGroup::calendar, std::nullopt, std::nullopt, std::vector<std::string>{"One per trip", "One per flight", "Both"},
            "One per trip: the trip as one entry across its days, as before. One per flight: an entry for each flight at its real departure and arrival times, titled by flight number like Ombrel's own per-flight export, with the layover, hotel and pickup under the flight that lands into it and the report and release on the first and last. Both: the trip entry beside its flights. Flown trips keep the shape you chose, so the calendar's history matches its future. Only the first flight of a day carries the reminder.", false),
        row("CodesAllDay", SettingKind::boolean, "Show schedule codes as all-day", "0", SettingScope::bothCalendars, SettingGroup::calendar, std::nullopt, std::nullopt, std::nullopt,
            "Whole-day codes (days off, a full reserve day) are always shown as a banner across the top of the day. Switch this on to show part-day codes - a reserve block with a start and end time - as banners too, with their times in the details. {Trips} are never affected. Changing this rewrites every event once.", false),
        row("MidnightAllDay", SettingKind::boolean, "Show midnight events as all-day", "1", SettingScope::bothCalendars, SettingGroup::calendar, std::nullopt, std::nullopt, std::nullopt,
            "Some feeds mark a whole day by giving it a time of midnight with no end, or 12:01am to 11:59pm. Show those as a banner across the day instead of at a time. Changing this rewrites every event once.", false),
        row("Snapshots", SettingKind::boolean, "Keep troubleshooting copies", "1", SettingScope::local, SettingGroup::diagnostics, std::nullopt, std::nullopt, std::nullopt,
            "Saves a copy of what the feed sent, each time your schedule changes. These stay on this {Mac} and are never sent anywhere.", false),
        row("SnapshotRetain", SettingKind::text, "How many to keep", "30d", SettingScope::local, SettingGroup::diagnostics, std::nullopt, std::nullopt, std::nullopt,
            "Older copies are deleted automatically.", true),
    };
}

}  // namespace

// Reads the whole text as a signed 64-bit decimal, or gives nothing. from_chars refuses a leading
// "+", so one is removed first. "+5" gives 5, "-5" gives -5 and "007" gives 7, while "", "+" and "
// 5" give nothing.
std::optional<std::int64_t> SettingsSchema::integerText(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // After an explicit "+" only digits may follow; from_chars alone would take "+-5".
    if (digits.empty() || (digits.size() != text.size() && !std::isdigit(static_cast<unsigned char>(digits[0])))) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Success alone is not enough, because from_chars stops quietly at the first character it
    // cannot use: for "30d" it reads 30 and leaves `end` at the "d". A number too large for 64
    // bits comes back as an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Judges a text by the row's kind alone and changes nothing. An absent value fails for every kind,
// so "remove this key" cannot be checked this way.
bool SettingDef::accepts(std::optional<std::string_view> value) const {
    if (!value) return false;
    switch (kind) {
        case SettingKind::boolean:
            return *value == "0" || *value == "1";
        case SettingKind::integer: {
            // Both limits are inclusive, and a missing one leaves that side open. CheckEvery takes
            // "5" and "1440" but not "4" or "1441"; BulkThreshold takes 2 and anything above. The
            // text is not normalised, so "+10" passes as it stands and intValue() later reads it
            // as 10.
            const auto number = SettingsSchema::integerText(*value);
            if (!number) return false;
            if (min && *number < *min) return false;
            if (max && *number > *max) return false;
            return true;
        }
        case SettingKind::choice:
            // The comparison is exact, case included: "busy" passes and "Busy" does not. Rewording
            // a choice therefore makes values stored under the old wording fall back to the
            // default. A row without a list accepts nothing.
            return choices && std::find(choices->begin(), choices->end(), *value) != choices->end();
        case SettingKind::text:
            // Even the empty text passes. SnapshotRetain is a row of this kind, which is why
            // isValid() and effectiveValue() check it separately.
            return true;
    }
    // Reached only when `kind` matches no case above; without it the function would end without
    // returning a value, which is undefined behaviour.
    return false;
}

// Built on the first call, which C++ makes safe between threads, and never destroyed. The pointers
// def() hands out therefore stay valid until the process ends, even while static objects are being
// destroyed.
const std::vector<SettingDef>& SettingsSchema::all() {
    static const auto& table = *new std::vector<SettingDef>(makeTable());
    return table;
}

// The pointer leads into the shared table, so callers must not delete it. Null means the key has
// no row, which is also the answer for the names in internalKeys().
const SettingDef* SettingsSchema::def(std::string_view key) {
    for (const auto& d : all()) {
        if (d.key == key) return &d;
    }
    return nullptr;
}

// Accepts two forms: a number of days with a "d" or "D" after it, or a plain number of copies.
// "30d" and "50" pass. "0d", "d", "-3" and "30 d" fail, because what remains without the suffix
// must be a whole number above zero.
bool SettingsSchema::isValidRetention(std::string_view text) {
    // The empty test has to come first, since back() on an empty view is undefined.
    if (!text.empty() && (text.back() == 'd' || text.back() == 'D')) {
        const auto days = integerText(text.substr(0, text.size() - 1));
        return days && *days > 0;
    }
    const auto copies = integerText(text);
    return copies && *copies > 0;
}

// Retention is tested before the table is consulted, because its text row would let anything
// through. A key without a row is invalid whatever the value, internal keys such as
// "SettingsVersion" included.
bool SettingsSchema::isValid(std::string_view key, std::optional<std::string_view> value) {
    if (key == "SnapshotRetain") return value && isValidRetention(*value);
    const SettingDef* d = def(key);
    return d && d->accepts(value);
}

// Resolves a setting on each read and writes nothing back. For CheckEvery, a stored "15" gives
// "15", a stored "3" is below the minimum and gives the default "5", and nothing stored also gives
// "5". The rejected "3" stays in the snapshot.
std::string SettingsSchema::effectiveValue(const SettingsSnapshot& settings, std::string_view key) {
    const auto stored = settings.find(std::string(key));
    const SettingDef* d = def(key);
    // Without a row there is neither a rule nor a default, so an internal key such as
    // "GoogleCalendarId" comes back exactly as stored, or empty.
    if (!d) return stored == settings.end() ? std::string() : stored->second;
    if (stored != settings.end()) {
        // This split must stay in step with isValid(); otherwise a text approved there could be
        // ignored here.
        const bool valid = key == "SnapshotRetain" ? isValidRetention(stored->second) : d->accepts(stored->second);
        if (valid) return stored->second;
    }
    return d->defaultValue;
}

// For an integer setting the result lies within its limits, because effectiveValue() has already
// replaced anything outside them. Zero also stands for "not a number", as with SnapshotRetain's
// "30d" or an unknown key with nothing stored. QuietStart can really be 0, so zero alone does not
// show that reading failed.
std::int64_t SettingsSchema::intValue(const SettingsSnapshot& settings, std::string_view key) {
    return integerText(effectiveValue(settings, key)).value_or(0);
}

// Both settings concern schedule codes, which TripsOnly leaves out of the calendar. Other keys
// have no parent.
std::optional<std::string> SettingsSchema::parentKey(std::string_view key) {
    if (key == "CodesAllDay" || key == "NotifyCodes") return std::string("TripsOnly");
    return std::nullopt;
}

// The parent works in reverse here: a setting is unavailable while its parent is on. With
// TripsOnly at "1", CodesAllDay gives false and NotifyHotel, which has no parent, gives true.
// Availability does not affect effectiveValue(), so an unavailable setting still reads as stored.
bool SettingsSchema::isAvailable(std::string_view key, const SettingsSnapshot& settings) {
    const auto parent = parentKey(key);
    return !parent || effectiveValue(settings, *parent) != "1";
}

// Pairs a label with the text to store. CheckEvery counts minutes, so "2 hours" is 2 * 60 = 120
// and "1 day" is 24 * 60 = 1440, its maximum. A new entry has to stay within 5 to 1440, or
// accepts() would refuse it. The list does not restrict the setting: "7" is valid without being
// offered. Other keys give an absent result, not an empty list.
std::optional<std::vector<std::pair<std::string, std::string>>> SettingsSchema::presets(std::string_view key) {
    if (key != "CheckEvery") return std::nullopt;
    return std::vector<std::pair<std::string, std::string>>{
        {"5 minutes", "5"}, {"10 minutes", "10"}, {"15 minutes", "15"}, {"30 minutes", "30"},
        {"1 hour", "60"},   {"2 hours", "120"},   {"4 hours", "240"},   {"8 hours", "480"},
        {"12 hours", "720"}, {"1 day", "1440"},
    };
}

// Names that have no row in the table, so isValid() refuses them and effectiveValue() applies no
// default. The SignInRequired and CalendarMissing names must equal what Providers builds from a
// provider's prefix: "Outlook" + "SignInRequired" gives "OutlookSignInRequired".
const std::vector<std::string>& SettingsSchema::internalKeys() {
    static const auto& keys = *new std::vector<std::string>{
        "OutlookDisplaySig",     "GoogleDisplaySig",       "GoogleFeedHash",         "OutlookHeartbeatId",
        "OutlookHeartbeatStamp", "OutlookHeartbeatCal",    "GoogleHeartbeatId",      "GoogleHeartbeatStamp",
        "GoogleHeartbeatCal",    "GoogleCalendarId",       "DeviceCalendarId",       "Device2CalendarId",
        "ReminderMinLast",       "EmailOutlook",           "EmailGoogle",            "EmailError",
        "LoginItemAsked",        "TermsAccepted",          "LastRunVersion",         "GoogleKnownCalendars",
        "OutlookLastCalendarId", "OutlookLastCalendarName", "OutlookLastAccount",    "GoogleLastCalendarId",
        "GoogleLastCalendarName", "GoogleLastAccount",     "CredentialsBad",         "FeedRung",
        "OutlookCalendarMissing", "GoogleCalendarMissing", "OutlookSignInRequired",  "GoogleSignInRequired",
        "CalendarId",            "FeedZoneId",             "SettingsVersion",
    };
    return keys;
}

}  // namespace zorvimate
