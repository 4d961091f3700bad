#pragma once

#include <functional>
#include <utility>

#include "ui/Tray.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace zorvimate::test {

// Settings as the program opens it beside its panel icon: it offers a Quit
// of its own only while the icon is out of the panel, as the tray tells it.
inline SettingsWindowHooks settingsFollowingThePanel(Tray& tray) {
    SettingsWindowHooks hooks;
    hooks.confirmQuit = [] {};
    hooks.panelIconShown = [&tray] { return tray.shownInPanel(); };
    hooks.panelIconChanges = [&tray](std::function<void()> changed) { tray.onPanelChange(std::move(changed)); };
    return hooks;
}

}  // namespace zorvimate::test
