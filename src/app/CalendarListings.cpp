/*
 * Keeps a JSON list of Google calendars under one settings key and builds the rows of calendars to
 * offer. Edits go through changeKnown, which rereads the list inside the settings change, so
 * googleCalendars can spend its time on the network with a snapshot and afterwards apply just its
 * differences. Google rows come from that list, checked against the service entry by entry, while
 * Outlook rows come from the account's own listing. Position in the list is age, newest last, and
 * the size limit depends on that.
 */
#include "app/CalendarListings.hpp"

#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include "app/AppModel.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Providers.hpp"
#include "core/calendars/GraphWriter.hpp"

namespace zorvimate {

namespace {

// A missing key reads as an empty string, so callers can compare without a separate case for it.
std::string stored(const SettingsSnapshot& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

// Ignores ASCII case. Two empty accounts match, so an entry remembered without an account is
// offered just while the signed-in account is empty too.
bool sameAccount(const std::string& a, const std::string& b) { return asciiLowered(a) == asciiLowered(b); }

std::string encode(const std::vector<KnownCalendar>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& entry : list) array.push_back({{"id", entry.id}, {"name", entry.name}, {"account", entry.account}});
    return array.dump();
}

// One settings change on the freshly read list, so that a remember or forget
// made while the caller waited on the network is never undone.
void changeKnown(SettingsStore& store, const std::function<void(std::vector<KnownCalendar>&)>& change) {
    (void)store.mutate([&](SettingsSnapshot& settings) {
        // A stored value that cannot be read counts as an empty list, so the change then starts a
        // new one in its place.
        auto list = CalendarListings::known(settings);
        change(list);
        // Cuts after the change and from the front: 31 entries lose the first one and keep the
        // last 30.
        if (list.size() > CalendarListings::maxKnown) {
            list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(CalendarListings::maxKnown));
        }
        settings[CalendarListings::knownKey] = encode(list);
    });
}

}  // namespace

std::vector<KnownCalendar> CalendarListings::known(const SettingsSnapshot& settings) {
    const auto found = settings.find(knownKey);
    if (found == settings.end()) return {};
    // at() and get() throw on a missing or non-string field, so one malformed item empties the
    // whole result instead of yielding a partial list.
    try {
        const auto array = nlohmann::json::parse(found->second);
        if (!array.is_array()) return {};
        std::vector<KnownCalendar> list;
        for (const auto& item : array) {
            list.push_back({item.at("id").get<std::string>(), item.at("name").get<std::string>(),
                            item.at("account").get<std::string>()});
        }
        return list;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<KnownCalendar> CalendarListings::knownGoogleCalendars() const { return known(model_.settings().all()); }

void CalendarListings::rememberGoogleCalendar(const std::string& id, const std::string& name) {
    rememberGoogleCalendar(id, name, model_.tokens("google").account());
}

void CalendarListings::rememberGoogleCalendar(const std::string& id, const std::string& name,
                                              const std::string& account) {
    changeKnown(model_.settings(), [&](std::vector<KnownCalendar>& list) {
        // Removing the same id first keeps ids unique and moves a calendar remembered again to the
        // end, with its new name and account.
        std::erase_if(list, [&](const KnownCalendar& entry) { return entry.id == id; });
        list.push_back({id, name, account});
    });
}

void CalendarListings::forgetGoogleCalendar(const std::string& id) {
    changeKnown(model_.settings(), [&](std::vector<KnownCalendar>& list) {
        std::erase_if(list, [&](const KnownCalendar& entry) { return entry.id == id; });
    });
    (void)model_.settings().mutate([&](SettingsSnapshot& settings) {
        // The three keys describe one calendar and go together; a different last calendar stays
        // remembered.
        if (stored(settings, "GoogleLastCalendarId") != id) return;
        settings.erase("GoogleLastCalendarId");
        settings.erase("GoogleLastCalendarName");
        settings.erase("GoogleLastAccount");
    });
    CoreLog::log("Google Calendar: forgot calendar id " + id + " (it still exists in Google until you delete it there).");
}

std::vector<GoogleCalendarRow> CalendarListings::googleCalendars() {
    std::unique_ptr<CalendarWriter> writer;
    try {
        writer = model_.writer(Providers::google);
    } catch (const std::exception&) {
        return {};
    }
    const std::string account = model_.tokens("google").account();
    const SettingsSnapshot settings = model_.settings().all();
    const std::string current = stored(settings, "GoogleCalendarId");

    std::vector<GoogleCalendarRow> rows;
    std::vector<KnownCalendar> gone;
    std::vector<std::pair<KnownCalendar, std::string>> renamed;
    for (const auto& entry : known(settings)) {
        // Skipped before any lookup: this account's view of another account's calendar must not
        // mark it as gone.
        if (!sameAccount(entry.account, account)) continue;
        std::optional<std::string> name;
        try {
            name = writer->findCalendar(entry.id);
        } catch (const std::exception&) {
            // A passing failure: not offered now, and still remembered.
            continue;
        }
        if (!name) {
            gone.push_back(entry);
            continue;
        }
        // An empty name from the service does not overwrite the remembered one.
        const std::string shown = name->empty() ? entry.name : *name;
        if (shown != entry.name) renamed.emplace_back(entry, shown);
        rows.push_back({entry.id, shown, entry.id == current});
    }
    if (!gone.empty() || !renamed.empty()) {
        // Matches whole entries, not ids: an entry remembered again under another name or account
        // during the lookups differs from the one seen, so it is neither dropped nor renamed.
        changeKnown(model_.settings(), [&](std::vector<KnownCalendar>& list) {
            std::erase_if(list, [&](const KnownCalendar& entry) {
                return std::find(gone.begin(), gone.end(), entry) != gone.end();
            });
            for (auto& entry : list) {
                for (const auto& [seen, name] : renamed) {
                    if (entry == seen) entry.name = name;
                }
            }
        });
    }
    return rows;
}

std::vector<OutlookCalendarRow> CalendarListings::outlookCalendars() {
    const auto writer = model_.writer(Providers::outlook);
    // Listing calendars and checking ownership need the GraphWriter type; any other writer gives
    // no rows.
    auto* graph = dynamic_cast<GraphWriter*>(writer.get());
    if (graph == nullptr) return {};
    std::vector<OutlookCalendarRow> rows;
    for (const auto& calendar : graph->listCalendars()) {
        bool owned = false;
        try {
            // A failed check costs the calendar its owned mark, not its row. A failing
            // listCalendars, in contrast, ends the whole call.
            owned = graph->hasOwnedEvents(calendar.id);
        } catch (const std::exception&) {
            owned = false;
        }
        rows.push_back({calendar.id, calendar.name, calendar.isDefault, owned});
    }
    return rows;
}

}  // namespace zorvimate
