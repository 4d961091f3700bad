#include <csignal>
#include <cstdlib>
#include <iostream>

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "BuildInfo.hpp"
#include "core/base/AppPaths.hpp"
#include "core/base/Build.hpp"
#include "core/base/Clock.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/base/FileLog.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/edition/Product.hpp"
#include "core/notices/Notifier.hpp"
#include "platform/DesktopNotifier.hpp"
#include "ui/DesktopIntegration.hpp"
#include "ui/QtDispatcher.hpp"
#include "ui/QtPrompter.hpp"
#include "ui/Scenes.hpp"
#include "ui/StopSignals.hpp"
#include "ui/Tray.hpp"
#include "ui/Updater.hpp"

namespace {

using namespace zorvimate;

bool hasGraphicalSession() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Opens addresses with the desktop's handler.
class DesktopOpener final : public UrlOpener {
public:
    bool open(const std::string& address) override {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    }
};

std::filesystem::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local" / "share";
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: writing to a pipe or socket whose reader is
    // gone (a curl that exited early) must fail with EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const bool headless = !hasGraphicalSession();
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Product::setCurrent(Product::general());
    const auto product = Product::current();
    QApplication::setApplicationName(QString::fromStdString(product.name));
    QApplication::setDesktopFileName(QString::fromStdString(product.bundleId));

    const AppPaths paths(AppPaths::defaultRoot(product.name), product.name);
    try {
        paths.ensure();
    } catch (const FileError&) {
        // Carry on without it: each later write reports its own failure.
    }
    SystemClock clock;
    auto log = FileLog::create(paths.logFile(), clock);
    log->installAsCoreSink();
    const BuildInfo build{buildinfo::version, buildinfo::buildNumber};
    Build::setTag(Build::tagFor(build.shortVersion, build.buildNumber));
    CoreLog::log(product.name + " for " + std::string(PlatformWords::system) + " started (" + Build::tag() +
                 "). Data folder: " + paths.root().string());
    if (headless) {
        const std::string line =
            "No graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): running without windows, "
            "syncing on the timer until stopped with Ctrl-C.";
        std::cerr << line << "\n";
        CoreLog::log(line);
    }

    try {
        (void)installDesktopIntegration(dataHome(), product, QCoreApplication::applicationFilePath().toStdString());
    } catch (const std::exception& error) {
        CoreLog::log(std::string("The desktop entry could not be installed: ") + error.what());
    }

    QtDispatcher dispatcher;
    QtPrompter prompter;
    DesktopOpener opener;
    auto notifier = std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), product.name, product.bundleId);
    Notifier::setSurface(notifier);

    Updater updater(dispatcher, prompter, opener, build, paths.root() / "updates.json",
                    [](const std::string& address) { return probeUpdateFeed(address, std::chrono::seconds(12)); });
    updater.start();

    Scenes scenes(dispatcher, {});
    TrayActions actions;
    actions.settings = [&] { scenes.openSettings(); };
    actions.openLog = [&] { scenes.openLog(); };
    actions.help = [&] { scenes.openHelp(); };
    actions.checkForUpdates = [&] { updater.checkForUpdatesNow(); };
    actions.quit = [] { QApplication::quit(); };
    Tray tray(prompter, product.name, actions);
    MenuState state;
    state.shortVersion = build.shortVersion;
    tray.show(state);
    if (!tray.showInPanel()) {
        CoreLog::log("The panel icon is not available on this desktop; " + product.name +
                     " keeps syncing and shows its Settings window instead.");
        scenes.openSettings();
    }

    StopSignals stop([&](int) {
        CoreLog::log(product.name + " was asked to stop.");
        QApplication::quit();
    });
    const int status = QApplication::exec();

    dispatcher.stopWorker();
    Notifier::setSurface(nullptr);
    CoreLog::log(product.name + " stopped.");
    CoreLog::set({});
    return status;
}
