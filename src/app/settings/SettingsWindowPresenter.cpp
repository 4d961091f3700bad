/*
 * Turns the sync status, the feed provider and the visible tab into plain values for a settings
 * window to draw: the tab list, the problem banner and the footer. Nothing is stored between
 * calls, so equal arguments give equal results. The banner asks fixTab() where a problem is solved
 * and compares that with the tab on show, so the tags returned there have to stay the ones tabs()
 * hands out.
 */
#include "app/settings/SettingsWindowPresenter.hpp"

#include <cctype>

namespace zorvimate {

std::vector<SettingsTab> SettingsWindowPresenter::tabs(const FeedProvider& feed) {
    return {
        {"general", "General", "preferences-system"},
        {"feed", feed.serviceName == "QVR+" ? "QVR+" : "Feed", "insert-link"},
        {"sync", "Calendars", "x-office-calendar"},
        {"events", "Events", "view-list-details"},
        {"notifications", "Notifications", "preferences-desktop-notification"},
        {"history", "History", "document-open-recent"},
    };
}

std::string SettingsWindowPresenter::fixTab(const Fix& fix) {
    switch (fix.kind) {
        case Fix::Kind::calendar:
        case Fix::Kind::signIn: return "sync";
        case Fix::Kind::terms: return "general";
        case Fix::Kind::feed: return "feed";
        // Without a provider the locked item is the feed's; with one it belongs to a calendar
        // service.
        case Fix::Kind::unlock: return fix.provider.empty() ? "feed" : "sync";
    }
    return "general";
}

std::optional<std::string> SettingsWindowPresenter::tabForFocus(const std::optional<std::string>& focus) {
    // The tag is not checked against tabs(), and no request gives no tab.
    return focus;
}

Banner SettingsWindowPresenter::banner(const SyncStatus& status, std::string_view tab, std::string_view product,
                                       const std::function<std::string(const Fix&)>& fixTitle) {
    Banner banner;
    // The default banner is hidden and has no button; settingUp stays false even if the status has
    // it set.
    if (!status.problem) return banner;
    banner.shown = true;
    banner.settingUp = status.settingUp;
    if (status.settingUp) {
        std::string text = status.text;
        // The text continues a sentence after the colon, so "Choose a calendar" becomes "Getting
        // set up: choose a calendar". The unsigned char cast is needed because tolower is
        // undefined for negative char values.
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        banner.headline = "Getting set up: " + text;
    } else {
        banner.headline = status.text;
    }
    const std::string name(product);
    // With no fix to offer, the log is the only button. Returning here also guards the dereference
    // of status.fix below.
    if (!status.fix) {
        banner.hint = name + " keeps trying. Open log has the details.";
        banner.button = BannerButton{"Open log", BannerButton::Action::openLog};
        return banner;
    }
    const Fix& fix = *status.fix;
    const bool onItsTab = tab == fixTab(fix);
    switch (fix.kind) {
        case Fix::Kind::calendar:
        case Fix::Kind::signIn:
            banner.hint = onItsTab ? "Use the buttons below." : name + " is not syncing until this is fixed.";
            break;
        case Fix::Kind::terms: banner.hint = name + " starts once you agree."; break;
        case Fix::Kind::feed:
            banner.hint = onItsTab ? "Enter it below and press Check and save." : name + " cannot sync until it is.";
            break;
        case Fix::Kind::unlock:
            banner.hint = "What is stored in it stays as it is; " + name + " reads it once it is unlocked.";
            break;
    }
    // These fixes are made by hand on their tab, so the button only leads there. A feed fix seen
    // from "general" gets "Show me"; seen from "feed" it gets no button, as the hint already
    // points below. Other fixes keep their own button on every tab.
    const bool showMe = fix.kind == Fix::Kind::feed || (fix.kind == Fix::Kind::calendar && fix.provider.empty());
    if (!showMe) {
        banner.button = BannerButton{fixTitle(fix), BannerButton::Action::perform};
    } else if (!onItsTab) {
        banner.button = BannerButton{"Show me", BannerButton::Action::perform};
    }
    return banner;
}

Footer SettingsWindowPresenter::footer(bool syncing, std::string_view progress, const SyncStatus& status,
                                       std::string_view summary, std::string_view updateNote) {
    Footer footer;
    footer.syncNowEnabled = !syncing;
    footer.showWhatsNew = !updateNote.empty() && !syncing;
    // The order of these tests decides what wins: a running sync hides any problem, and a status
    // with both settingUp and problem set reads "Not set up yet", not "Not syncing".
    if (syncing) {
        footer.state = Footer::State::syncing;
        footer.text = progress.empty() ? "Syncing\u2026" : "Syncing\u2026  " + std::string(progress);
    } else if (status.settingUp) {
        footer.state = Footer::State::notSetUp;
        footer.text = "Not set up yet";
    } else if (status.problem) {
        footer.state = Footer::State::notSyncing;
        footer.text = "Not syncing";
    } else {
        footer.state = Footer::State::ok;
        footer.text = std::string(summary);
    }
    return footer;
}

}  // namespace zorvimate
