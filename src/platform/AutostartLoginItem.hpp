#pragma once

#include <filesystem>
#include <string>

#include "app/Ports.hpp"

namespace zorvimate {

/// Starting the program at login through an XDG autostart entry,
/// `<autostart folder>/<bundle id>.desktop`. It is enabled while that file
/// exists and does not say `Hidden=true` (how desktops record an entry the
/// person switched off). Enabling writes the file atomically with `Exec=` the
/// program's absolute path; disabling removes it. No approval is ever needed.
/// Touches only the file; safe from any thread, one call at a time.
class AutostartLoginItem final : public LoginItem {
public:
    AutostartLoginItem(std::string bundleId, std::string applicationName, std::filesystem::path autostartFolder,
                       std::filesystem::path program);

    /// `$XDG_CONFIG_HOME/autostart`, or `~/.config/autostart` when that is
    /// unset, empty or not absolute.
    [[nodiscard]] static std::filesystem::path defaultAutostartFolder();
    /// The absolute path of the running program (/proc/self/exe).
    [[nodiscard]] static std::filesystem::path runningProgram();
    /// The program path as one argument of an `Exec=` value: in double quotes,
    /// with the characters the Desktop Entry format reserves escaped.
    [[nodiscard]] static std::string execArgument(const std::string& program);

    [[nodiscard]] bool isEnabled() const override;
    [[nodiscard]] bool requiresApproval() const override { return false; }
    void setEnabled(bool enabled) override;

    [[nodiscard]] std::filesystem::path entryPath() const;

private:
    std::string bundleId_;
    std::string applicationName_;
    std::filesystem::path folder_;
    std::filesystem::path program_;
};

}  // namespace zorvimate
