#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/SyncStatus.hpp"
#include "core/edition/FeedProvider.hpp"

namespace zorvimate {

/// One tab of the settings window.
struct SettingsTab {
    std::string tag;
    std::string label;
    /// A freedesktop icon name for the tab.
    std::string icon;

    friend bool operator==(const SettingsTab&, const SettingsTab&) = default;
};

/// The button at the end of the status banner.
struct BannerButton {
    enum class Action { openLog, perform };
    std::string title;
    Action action = Action::perform;

    friend bool operator==(const BannerButton&, const BannerButton&) = default;
};

/// The banner at the top of every tab while something stops syncing.
struct Banner {
    bool shown = false;
    /// First set-up: drawn as guidance rather than as an error.
    bool settingUp = false;
    std::string headline;
    std::string hint;
    std::optional<BannerButton> button;

    friend bool operator==(const Banner&, const Banner&) = default;
};

/// The footer's sync state and buttons.
struct Footer {
    enum class State { syncing, notSetUp, notSyncing, ok };
    State state = State::ok;
    std::string text;
    bool showWhatsNew = false;
    bool syncNowEnabled = true;

    friend bool operator==(const Footer&, const Footer&) = default;
};

/// The settings window's tabs, where the app model's focus requests and fixes
/// lead, the banner and the footer. Plain functions of the model's state.
class SettingsWindowPresenter {
public:
    /// The six tabs in order; the feed tab is named after the crew service in that edition.
    [[nodiscard]] static std::vector<SettingsTab> tabs(const FeedProvider& feed);
    /// The tab whose content solves the fix.
    [[nodiscard]] static std::string fixTab(const Fix& fix);
    /// The tab a focus request selects: the tag it names, taken as it is.
    [[nodiscard]] static std::optional<std::string> tabForFocus(const std::optional<std::string>& focus);
    /// The banner for the status on the tab shown; `fixTitle` names the fix's button.
    [[nodiscard]] static Banner banner(const SyncStatus& status, std::string_view tab, std::string_view product,
                                       const std::function<std::string(const Fix&)>& fixTitle);
    [[nodiscard]] static Footer footer(bool syncing, std::string_view progress, const SyncStatus& status,
                                       std::string_view summary, std::string_view updateNote);
};

}  // namespace zorvimate
