#pragma once

#include <string_view>

namespace zorvimate {

/// The words a person's texts use for the platform they run on, kept in one
/// table so every window, log line and e-mail names it the same way. This
/// build runs on a Linux desktop.
struct PlatformWords {
    /// The machine: "this computer", "Mac off or asleep" -> "computer off or asleep".
    static constexpr std::string_view computer = "computer";
    /// The system as a whole: "Linux" in "<name> for Linux started".
    static constexpr std::string_view system = "Linux";
    /// The desktop environment where the system's own controls live.
    static constexpr std::string_view desktop = "your desktop";
    /// Where the person changes the desktop's settings.
    static constexpr std::string_view systemSettings = "your desktop's settings";
    /// Where secrets are kept.
    static constexpr std::string_view keyring = "keyring";
    /// The desktop's switch that holds every notification back.
    static constexpr std::string_view doNotDisturb = "Do Not Disturb";
    /// Where programs started at login are listed.
    static constexpr std::string_view loginItems = "Startup Applications";
};

}  // namespace zorvimate
