#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zorvimate {

/// What the settings window needs from the rest of the shell; each hook may
/// stay empty, and the row or button it serves is then left out.
struct SettingsWindowHooks {
    /// Asks the desktop whether our notifications are refused; answers on the main thread.
    std::function<void(std::function<void(bool denied)>)> notificationsDenied;
    /// The update checker's automatic-check switch.
    std::function<bool()> autoUpdateEnabled;
    std::function<void(bool)> setAutoUpdate;
    /// The version on offer and its note, when the update checker found one.
    std::function<std::optional<std::pair<std::string, std::string>>()> availableUpdate;
    std::function<void()> checkForUpdatesNow;
    /// Whether an update feed is set up; without one the automatic-check
    /// switch would do nothing, so it is offered switched off, with the reason.
    std::function<bool()> updateFeedConfigured;
    /// Whether the panel icon (and with it the menu's Quit) is on screen.
    std::function<bool()> panelIconShown;
    /// Hands over a function to call each time the panel icon leaves its
    /// panel or comes back, so the footer's Quit follows it.
    std::function<void(std::function<void()>)> panelIconChanges;
    /// Asks before quitting, as the menu's Quit does. The footer offers it
    /// only while there is no panel icon, the one other way out.
    std::function<void()> confirmQuit;
    /// Opens the put-back sheet for a provider id.
    std::function<void(const std::string& provider)> openPutBack;
};

}  // namespace zorvimate
