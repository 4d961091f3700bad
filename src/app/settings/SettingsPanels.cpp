/*
 * Supplies the wording, links and one enabled state for the panels about the product, its history
 * and its data. Most functions join product or platform words into fixed sentences; putBackEnabled
 * is the exception and also reads the settings snapshot. Nothing is stored or opened here, so the
 * caller acts on the returned texts and addresses.
 */
#include "app/settings/SettingsPanels.hpp"

#include <cctype>

#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

std::string SettingsPanels::aboutTitle(const Product& product) {
    return product.name + " for " + std::string(PlatformWords::system);
}

std::string SettingsPanels::versionLine(const std::optional<std::string>& shortVersion,
                                        const std::optional<std::string>& build) {
    // Each part falls back by itself: version 1.2 without a build number reads "Version 1.2 (?) -
    // direct download".
    return "Version " + shortVersion.value_or("?") + " (" + build.value_or("?") + ") - direct download";
}

std::string SettingsPanels::updateLine(std::string_view version, std::string_view note) {
    std::string line = "Version " + std::string(version) + " is available";
    // A note is appended unchanged and brings its own punctuation; the full stop is added only
    // when there is none.
    return note.empty() ? line + "." : line + ": " + std::string(note);
}

std::vector<PanelLink> SettingsPanels::links(const Product& product) {
    // The site must be a bare host name, since the scheme is put before it and the page paths
    // after it. The bare name also serves as the visible text of the first link.
    return {
        {product.site, "https://" + product.site},
        {product.supportEmail, "mailto:" + product.supportEmail},
        {"Terms of Service", "https://" + product.site + "/terms"},
        {"Privacy Policy", "https://" + product.site + "/privacy"},
    };
}

std::string SettingsPanels::putBackTitle(const ProviderDef& provider) {
    // The Google wording is chosen by id and ignores the provider's label; every other provider is
    // named by its label.
    const std::string calendar = provider.id == "google" ? "Google calendar" : provider.label + " calendar";
    return "Put back into my " + calendar + "\u2026";
}

bool SettingsPanels::putBackEnabled(std::size_t historyCount, bool signedIn, const SettingsSnapshot& settings,
                                    const ProviderDef& provider) {
    // The cheap conditions come first, so the settings are looked at only when there is history
    // and the service is signed in. The service's switch counts as on only for the effective value
    // "1".
    return historyCount > 0 && signedIn && SettingsSchema::effectiveValue(settings, provider.settingKey) == "1";
}

std::string SettingsPanels::historyExplanation(const Product& product) {
    const FeedProvider& feed = product.feed;
    // The feed's singular noun has to fit after "every" and its plural after "the past", so a new
    // edition needs both forms to read well here.
    return "Most feeds only publish a few weeks or months. " + product.name + " keeps every " + feed.eventNoun +
           " it has ever seen, here on this " + std::string(PlatformWords::computer) +
           ". Save a copy saves it as a calendar file (.ics) any calendar app can open. Put back writes the past " +
           feed.eventNounPlural +
           " into a calendar you pick - only the ones it does not already have, so nothing is doubled. A service's "
           "button works while that service is switched on and signed in, on the Calendars tab.";
}

std::string SettingsPanels::keyringTestTitle() {
    // The capital is set on a copy because keyringTestRunning uses the same word in mid-sentence,
    // where it keeps its stored spelling.
    std::string word(PlatformWords::keyring);
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return "Test " + word;
}

std::string SettingsPanels::keyringTestRunning() {
    return "Testing the " + std::string(PlatformWords::keyring) + "\u2026";
}

std::string SettingsPanels::dataFolderLine(std::string_view path) {
    return "Data folder: " + std::string(path);
}

}  // namespace zorvimate
