#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Observable.hpp"
#include "app/Ports.hpp"
#include "ui/UpdateFeed.hpp"

namespace zorvimate {

/// A newer version the last check found: its version text ("2.1 (214)") and note.
struct AvailableUpdate {
    std::string version;
    std::string note;

    friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

/// Where the updater's two settings live: the feed address (absent: no feed,
/// the package manager brings new versions) and the daily automatic check.
/// Kept in a small JSON file of its own.
struct UpdaterConfig {
    std::optional<std::string> feedAddress;
    bool automaticChecks = true;

    /// Reads the file; a missing or unreadable file gives the defaults.
    [[nodiscard]] static UpdaterConfig load(const std::filesystem::path& file);
    /// Writes the file atomically; throws FileError.
    void save(const std::filesystem::path& file) const;
};

/// Tells the person about new versions; it never downloads or installs one.
/// A check reads the update feed, and a newer release is announced: `available`
/// is set and `onFound` called, and an interactive check shows it with a
/// button that opens its download page. Main thread; the feed is fetched on
/// the worker thread.
class Updater {
public:
    /// Fetches the feed; blocking, called on the worker thread.
    using Fetch = std::function<FeedProbe(const std::string& address)>;

    Updater(Dispatcher& dispatcher, Prompter& prompter, UrlOpener& opener, BuildInfo build,
            std::filesystem::path configFile, Fetch fetch);

    /// The newer version last found; none until a check finds one, and again
    /// after a check finds none.
    Observable<std::optional<AvailableUpdate>> available;
    /// Called on the main thread, after `available` was set, with the found
    /// release's display version and its plain note.
    std::function<void(const std::string& version, const std::string& note)> onFound;

    /// Starts the daily automatic check (the first a minute from now); each
    /// check looks at the switch first, so switching it off stops them.
    void start();
    /// "Check for Updates…": fetches the feed and tells the person what came of it.
    void checkForUpdatesNow();

    [[nodiscard]] bool automaticChecks() const;
    /// Stores the switch; throws FileError when the file cannot be written.
    void setAutomaticChecks(bool on);
    [[nodiscard]] std::optional<std::string> feedAddress() const;

    /// The three reports a check ends with; the last is never made by this
    /// build, which installs nothing, and is kept so the state follows it.
    void updateFound(const Release& release);
    void noUpdateFound();
    void updateWillInstall();

private:
    void scheduleAutomatic(double seconds);
    void finishInteractive(const FeedProbe& probe);
    void showCheckFailed();
    void showFound(const Release& release);

    Dispatcher& dispatcher_;
    Prompter& prompter_;
    UrlOpener& opener_;
    BuildInfo build_;
    std::filesystem::path configFile_;
    Fetch fetch_;
    std::shared_ptr<Cancellable> nextAutomatic_;
};

}  // namespace zorvimate
