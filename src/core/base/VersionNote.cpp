/*
 * Compares the stored version with the running one, stores the new one and words a note when they
 * differ.
 */
#include "core/base/VersionNote.hpp"

#include "core/base/AsciiText.hpp"
#include "core/base/SettingsStore.hpp"

namespace zorvimate {

std::optional<std::string> VersionNote::check(SettingsStore& settings, std::string_view current) {
    SettingsSnapshot snapshot;
    try {
        snapshot = settings.read();
    } catch (const std::exception&) {
        // Unreadable settings count as a first run; the store will refuse to write anyway.
    }
    const auto found = snapshot.find("LastRunVersion");
    const std::optional<std::string> old =
        found == snapshot.end() ? std::nullopt : std::optional<std::string>(found->second);
    // Compared untrimmed, so a change in blanks alone is stored yet gives no note below. Once
    // stored, the next start of the same version finds no difference and stays quiet.
    if (!old || *old != current) (void)settings.set("LastRunVersion", current);

    const std::string_view before = old ? trimmedBlanks(*old) : std::string_view();
    const std::string_view now = trimmedBlanks(current);
    if (before.empty() || now.empty() || before == now) return std::nullopt;
    return "updated from v" + std::string(before) + " - see Help, What's new";
}

}  // namespace zorvimate
