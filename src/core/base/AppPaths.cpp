/*
 * Builds the path of each state file by appending a fixed or provider-specific name to one root
 * folder. The root is settled at construction, either given directly or worked out by standard()
 * from the environment and the product name. After that the path methods read only the two stored
 * members and never look at the disk, so a returned path says nothing about whether the file
 * exists. Only ensure() creates the root.
 */
#include "core/base/AppPaths.hpp"

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "core/base/AsciiText.hpp"
#include "core/base/PrivateFolder.hpp"

namespace zorvimate {

namespace {

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// An unset variable and an empty one both come back as an empty string, so callers need a single
// test.
std::string environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

// HOME wins over the password database, so a user can redirect it. An account without HOME falls
// back to its passwd entry, and "/" is used when there is no entry either.
std::filesystem::path homeFolder() {
    if (auto home = environmentValue("HOME"); !home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::filesystem::path("/");
}

// The per-user application-data folder: $XDG_DATA_HOME, else ~/.local/share.
// A relative XDG_DATA_HOME is invalid by that convention and ignored.
std::filesystem::path userDataFolder() {
    const std::filesystem::path xdg = environmentValue("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.is_absolute()) return xdg;
    return homeFolder() / ".local" / "share";
}

}  // namespace

AppPaths::AppPaths(std::filesystem::path root, std::string productName)
    : root_(std::move(root)), productName_(std::move(productName)) {}

AppPaths AppPaths::standard(std::string productName) {
    // The root is worked out in a statement of its own because the order of evaluating function
    // arguments is unspecified: in a single call the name could be moved away before defaultRoot
    // read it.
    auto root = defaultRoot(productName);
    return AppPaths(std::move(root), std::move(productName));
}

std::filesystem::path AppPaths::defaultRoot(std::string_view productName) {
    // "Zorvimate" looks up ZORVIMATE_HOME. Only a-z are raised, so any other byte of the product
    // name ends up in the variable name as it is.
    const std::filesystem::path moved = environmentValue(asciiUpper(productName) + "_HOME");
    if (!moved.empty()) {
        // Making the path absolute here keeps the data folder in place if the working folder
        // changes later. The error_code overload returns an empty path on failure instead of
        // throwing, and the value is then used as it was given.
        std::error_code ignored;
        const auto absolute = std::filesystem::absolute(moved, ignored);
        return absolute.empty() ? moved : absolute;
    }
    return userDataFolder() / std::string(productName);
}

void AppPaths::ensure() const { createPrivateFolder(root_); }

std::filesystem::path AppPaths::settingsFile() const { return root_ / "settings.json"; }
// The log name is lowered but the folder from defaultRoot keeps the product name's case:
// Zorvimate/zorvimate.log.
std::filesystem::path AppPaths::logFile() const { return root_ / (asciiLowered(productName_) + ".log"); }
std::filesystem::path AppPaths::syncStateFile() const { return root_ / "sync_state.json"; }

// The id goes into the name unchanged, so it must be usable as part of a file name; a slash in it
// would point into a subfolder.
std::filesystem::path AppPaths::passProgressFile(std::string_view providerId) const {
    return root_ / ("pass_progress_" + std::string(providerId) + ".json");
}
std::filesystem::path AppPaths::feedSeenFile() const { return root_ / "feed_seen.txt"; }
std::filesystem::path AppPaths::feedNotifiedFile() const { return root_ / "feed_notified.json"; }
std::filesystem::path AppPaths::feedEmailedFile(std::string_view providerId) const {
    return root_ / ("feed_emailed_" + std::string(providerId) + ".json");
}
std::filesystem::path AppPaths::healthFile() const { return root_ / "health.json"; }
std::filesystem::path AppPaths::googleHealthFile() const { return root_ / "google_health.json"; }
// The comparison is exact and case-sensitive. Providers other than "google" share one health file.
std::filesystem::path AppPaths::healthFile(std::string_view providerId) const {
    return providerId == "google" ? googleHealthFile() : healthFile();
}
std::filesystem::path AppPaths::blockedUntilFile() const { return root_ / "blocked_until.txt"; }
std::filesystem::path AppPaths::quietUntilFile() const { return root_ / "quiet_until.txt"; }
std::filesystem::path AppPaths::updateEmailedFile() const { return root_ / "update_emailed.txt"; }
std::filesystem::path AppPaths::lastSyncFile() const { return root_ / "last_sync.txt"; }
std::filesystem::path AppPaths::lastPassFile() const { return root_ / "last_pass.txt"; }
// Separate from the plain last_sync.txt: the id "google" gives last_sync_google.txt.
std::filesystem::path AppPaths::lastSyncFile(std::string_view providerId) const {
    return root_ / ("last_sync_" + std::string(providerId) + ".txt");
}
std::filesystem::path AppPaths::authToastFile() const { return root_ / "auth_toast.txt"; }
std::filesystem::path AppPaths::signinToastFile(std::string_view providerId) const {
    return root_ / ("signin_toast_" + std::string(providerId) + ".txt");
}
std::filesystem::path AppPaths::archiveFile() const { return root_ / "archive.ics"; }
std::filesystem::path AppPaths::snapshotsFolder() const { return root_ / "snapshots"; }
std::filesystem::path AppPaths::tmpFolder() const { return root_ / "tmp"; }
std::filesystem::path AppPaths::siteManifestFile() const { return root_ / "site_manifest.json"; }

}  // namespace zorvimate
