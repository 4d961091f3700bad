/*
 * Looks for a newer release in a feed, either from a timer that re-arms itself or on request, and
 * reads the settings file afresh each time instead of holding its values. The fetch runs on the
 * worker. The timed path also parses and compares there and stays silent on failure, while the
 * requested path posts the probe back and ends in a dialog. Both report through updateFound and
 * noUpdateFound, which set `available` on the main thread; a failed check leaves it as it was.
 * Queued work captures `this`, so the updater must outlive it.
 */
#include "ui/Updater.hpp"

#include <nlohmann/json.hpp>

#include "app/settings/SettingsNotices.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/base/JsonText.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

namespace {

// Both are in seconds: with start at 0, the first check is due at 60 and the next about 86400
// later.
constexpr double firstAutomaticCheck = 60;
constexpr double automaticCheckEvery = 24 * 60 * 60;

}  // namespace

UpdaterConfig UpdaterConfig::load(const std::filesystem::path& file) {
    UpdaterConfig config;
    std::optional<std::string> text;
    try {
        text = AtomicFile::read(file, StateFileLimit::marker);
    } catch (const FileError&) {
        return config;
    }
    if (!text) return config;
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
    // in the defaults too.
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object()) return config;
    auto address = textMember(document, "FeedURL");
    // An empty address counts as none, so callers need only test whether the optional is set.
    if (address && !address->empty()) config.feedAddress = std::move(address);
    // A value of another type, such as 0 or "no", leaves the default, on.
    if (const auto on = document.find("AutomaticChecks"); on != document.end() && on->is_boolean()) {
        config.automaticChecks = on->get<bool>();
    }
    return config;
}

void UpdaterConfig::save(const std::filesystem::path& file) const {
    nlohmann::json document = {{"AutomaticChecks", automaticChecks}};
    if (feedAddress) document["FeedURL"] = *feedAddress;
    AtomicFile::writeText(document.dump(2) + "\n", file);
}

Updater::Updater(Dispatcher& dispatcher, Prompter& prompter, UrlOpener& opener, BuildInfo build,
                 std::filesystem::path configFile, Fetch fetch)
    : dispatcher_(dispatcher),
      prompter_(prompter),
      opener_(opener),
      build_(std::move(build)),
      configFile_(std::move(configFile)),
      fetch_(std::move(fetch)) {}

bool Updater::automaticChecks() const { return UpdaterConfig::load(configFile_).automaticChecks; }

void Updater::setAutomaticChecks(bool on) {
    // Starts from the stored settings, so that a feed address read from the file is written back
    // with the new switch.
    auto config = UpdaterConfig::load(configFile_);
    config.automaticChecks = on;
    config.save(configFile_);
}

std::optional<std::string> Updater::feedAddress() const { return UpdaterConfig::load(configFile_).feedAddress; }

void Updater::start() { scheduleAutomatic(firstAutomaticCheck); }

void Updater::scheduleAutomatic(double seconds) {
    nextAutomatic_ = dispatcher_.afterOnMain(seconds, [this] {
        // Re-arms before the early returns below: a day with the switch off or no address skips
        // one check but keeps the timer going, and switching on again needs no restart.
        scheduleAutomatic(automaticCheckEvery);
        const auto config = UpdaterConfig::load(configFile_);
        if (!config.automaticChecks || !config.feedAddress) return;
        // A check that fails is quiet: the next day's check tries again.
        dispatcher_.runOnWorker([this, address = *config.feedAddress] {
            const auto probe = fetch_(address);
            if (!probe.reachable) return;
            const auto releases = parseUpdateFeed(probe.body);
            if (!releases) return;
            // A missing build number becomes "", which newerRelease counts as 0, so a release
            // numbered 1 or higher is then newer.
            if (auto release = newerRelease(*releases, build_.buildNumber.value_or(""))) {
                updateFound(*release);
            } else {
                noUpdateFound();
            }
        });
    });
}

void Updater::checkForUpdatesNow() {
    const auto address = feedAddress();
    if (!address) {
        const auto name = Product::current().name;
        prompter_.ask(makeQuestion("No update feed is set up",
                                   SettingsNotices::noUpdateFeed(name, Product::current().site), {"OK"}),
                      [](std::optional<int>) {});
        return;
    }
    dispatcher_.runOnWorker([this, address = *address] {
        // The fetch blocks, so it stays on the worker; only its result goes to the main thread,
        // where the dialogs are asked.
        auto probe = fetch_(address);
        dispatcher_.postToMain([this, probe = std::move(probe)] { finishInteractive(probe); });
    });
}

void Updater::finishInteractive(const FeedProbe& probe) {
    // An unreachable feed and an unreadable one end in the same message. An empty "releases" list
    // is a valid answer and leads to "You're up to date".
    const auto releases = probe.reachable ? parseUpdateFeed(probe.body) : std::nullopt;
    if (!releases) return showCheckFailed();
    if (auto release = newerRelease(*releases, build_.buildNumber.value_or(""))) {
        updateFound(*release);
        return showFound(*release);
    }
    noUpdateFound();
    const auto name = Product::current().name;
    prompter_.ask(makeQuestion("You're up to date", name + " " + versionText(build_.shortVersion, build_.buildNumber) +
                       " is the newest version available.", {"OK"}),
                  [](std::optional<int>) {});
}

void Updater::showCheckFailed() {
    const auto product = Product::current();
    prompter_.ask(makeQuestion("Could not check for updates just now", product.name + " could not reach " + product.site + " to look for a newer version. Nothing is wrong with " +
                       product.name + " - it carries on syncing - and it checks again by itself once a day. " +
                       "You have version " + versionText(build_.shortVersion, build_.buildNumber) + ".", {"OK"}),
                  [](std::optional<int>) {
                      CoreLog::log("Check for updates: the update feed did not answer; nothing changed.");
                  });
}

void Updater::showFound(const Release& release) {
    const auto name = Product::current().name;
    std::string message = "Version " + versionText(release.displayVersion, release.version) + " is available; you have " +
                          versionText(build_.shortVersion, build_.buildNumber) + ".";
    // A note of nothing but tags is empty once stripped, and then adds no blank lines.
    if (const auto note = plainNote(release.notes); !note.empty()) message += "\n\n" + note;
    std::vector<std::string> buttons{"OK"};
    if (!release.downloadPage.empty()) {
        message += "\n\n" + name + " does not install updates itself: download the new version from its page.";
        buttons = {"Open Download Page", "Later"};
    }
    prompter_.ask(makeQuestion("A new version of " + name + " is available", message, buttons),
                  [this, page = release.downloadPage](std::optional<int> button) {
                      // Button 0 is "Open Download Page" only when there is a page; without one it
                      // is "OK", so the page is tested too. A dialog closed without a choice opens
                      // nothing.
                      if (!page.empty() && button == 0) (void)opener_.open(page);
                  });
}

void Updater::updateFound(const Release& release) {
    // Captures a copy of the release, since the caller's own may be gone when this runs. `onFound`
    // is called for each check that finds a release, even the same one again, so a listener that
    // wants it once must remember the version.
    dispatcher_.postToMain([this, release] {
        const auto note = plainNote(release.notes);
        available.set(AvailableUpdate{versionText(release.displayVersion, release.version), note});
        if (onFound) onFound(release.displayVersion, note);
    });
}

void Updater::noUpdateFound() {
    dispatcher_.postToMain([this] { available.set(std::nullopt); });
}

void Updater::updateWillInstall() {
    dispatcher_.postToMain([this] { available.set(std::nullopt); });
}

}  // namespace zorvimate
