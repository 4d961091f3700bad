/*
 * Builds the sentences shown around the setting rows, plus one log line for the update switch.
 * problemNotice picks its text from the kind of fix and the provider in the status, while the
 * others only insert the product, site or platform words they are given. No state is kept, so each
 * text reflects just its arguments.
 */
#include "app/settings/SettingsNotices.hpp"

#include <cctype>

#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

std::string SettingsNotices::problemNotice(const SyncStatus& status) {
    // Both a problem and a fix are needed: without a fix there is no button to point at.
    if (!status.problem || !status.fix) return {};
    const Fix& fix = *status.fix;
    switch (fix.kind) {
        case Fix::Kind::signIn:
            // The status text is expected without a closing full stop, as one is added here. Any
            // provider other than "google" is directed to the Outlook row.
            return status.text + ". Press Sign in\u2026 on the " + (fix.provider == "google" ? "Google" : "Outlook") +
                   " row below.";
        case Fix::Kind::calendar:
            // With no provider there is no single row to name, so the status text is dropped for a
            // fixed sentence that covers both services.
            if (fix.provider.empty()) {
                return "No calendar is switched on. Sign in to Outlook or Google below and choose a calendar - that "
                       "switches it on.";
            }
            if (fix.provider == "google") {
                return status.text + ". Press New calendar\u2026 (or Create calendar\u2026) on the Google row below.";
            }
            return status.text + ". Press Change\u2026 (or Choose\u2026) on the Outlook row below.";
        case Fix::Kind::terms:
        case Fix::Kind::feed:
        case Fix::Kind::unlock:
            // These fixes have no button on the calendar rows, so they give no line here.
            return {};
    }
    return {};
}

std::string SettingsNotices::notificationsDenied(std::string_view product) {
    std::string desktop(PlatformWords::desktop);
    // The word opens the sentence, so its first letter is raised on a copy. The cast to unsigned
    // char is required because std::toupper is undefined for negative char values.
    desktop[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(desktop[0])));
    return desktop + " has notifications for " + std::string(product) +
           " turned off, so none of these can appear. The system setting wins over the switches below.";
}

std::string SettingsNotices::updateSwitchNote(std::string_view product) {
    return "Look for a new version of " + std::string(product) +
           " once a day and offer it. Off, the menu's Check for Updates\u2026 still works whenever you choose.";
}

std::string SettingsNotices::noUpdateFeed(std::string_view product, std::string_view site) {
    return "This copy of " + std::string(product) +
           " does not look for new versions by itself. Newer versions come the way this one came: from your "
           "package manager or from " +
           std::string(site) + ".";
}

std::string SettingsNotices::updateSwitchLogLine(bool on) {
    return on ? "Checking for updates automatically, once a day."
              : "Automatic update checks turned off - Check for Updates\u2026 in the menu still works.";
}

}  // namespace zorvimate
