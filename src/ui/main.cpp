#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>

#include <QApplication>

#include "BuildInfo.hpp"
#include "app/AppModel.hpp"
#include "app/windows/ModelPutBack.hpp"
#include "core/base/Providers.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "app/SignInFlow.hpp"
#include "app/SystemAppClock.hpp"
#include "core/base/AppPaths.hpp"
#include "core/base/Clock.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FileLog.hpp"
#include "core/base/Sleeper.hpp"
#include "core/edition/Product.hpp"
#include "core/notices/Notifier.hpp"
#include "platform/AutostartLoginItem.hpp"
#include "platform/DesktopNotifier.hpp"
#include "platform/FileReveal.hpp"
#include "platform/LogindAwakeHolds.hpp"
#include "platform/LogindWakeMonitor.hpp"
#include "platform/NetworkManagerMonitor.hpp"
#include "platform/SchemeRegistration.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/SystemHostName.hpp"
#include "platform/XdgUrlOpener.hpp"
#include "ui/DesktopIntegration.hpp"
#include "ui/QtDispatcher.hpp"
#include "ui/QtPrompter.hpp"
#include "ui/QtTickSource.hpp"
#include "ui/Scenes.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/settings/SettingsWindow.hpp"
#include "ui/windows/HelpWindow.hpp"
#include "ui/windows/LogWindow.hpp"
#include "ui/windows/PutBackDialog.hpp"
#include "ui/SignInWaitDialog.hpp"
#include "ui/StartUp.hpp"
#include "ui/StopSignals.hpp"
#include "ui/Tray.hpp"
#include "ui/Updater.hpp"

namespace {

using namespace zorvimate;

std::filesystem::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local" / "share";
}

// The desktop entry and icons, and on a first install the sign-in schemes,
// so the browser hands a sign-in's reply back to this program; xdg-mime runs
// on a thread of its own, so neither the panel icon nor a sync waits for it.
void integrateWithDesktop(const Product& product, const std::filesystem::path& program,
                          SchemeRegistration& registration) {
    try {
        const auto written = installDesktopIntegration(dataHome(), product, program);
        if (written.empty()) return;
        registration.start(product.bundleId + ".desktop", signInSchemes(product));
    } catch (const std::exception& error) {
        CoreLog::log(std::string("The desktop entry could not be installed: ") + error.what());
    }
}

// What a start says before it has a model, and so before the log is set
// up: as a line of the log the running copy writes, and on the terminal.
void sayBeforeTheModel(const Product& product, const std::string& line) {
    const SystemClock clock;
    FileLog::create(AppPaths::standard(product.name).logFile(), clock)->log(line);
    std::cerr << line << "\n";
}

MenuState menuState(const AppModel& model, const BuildInfo& build) {
    MenuState state;
    state.syncing = model.syncing;
    state.syncProgress = model.syncProgress;
    state.feedSummary = model.feedSummary;
    state.status = model.status;
    if (state.status.fix) state.fixTitle = model.fixTitle(*state.status.fix);
    state.updateNote = model.updateNote;
    state.shortVersion = build.shortVersion;
    return state;
}

// Ends what is in flight at a stop, so the worker is free at once: a pause
// or a feed request, so a stop request never waits out a back-off or a host
// that does not answer (a write under way keeps a short grace for its
// answer); every keyring call, a prompt that is up too; and the desktop's
// tools. Safe from any thread.
void interruptWaits(Sleeper& sleeper, KeychainStore& keychain, SchemeRegistration& registration) {
    if (auto* cancellable = dynamic_cast<CancellableSleeper*>(&sleeper)) cancellable->cancel();
    keychain.stop();
    registration.stop();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: writing to a pipe or socket whose reader is
    // gone (a curl that exited early) must fail with EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts too, so that every thread holds them back: a
    // stop request waits for its handler below, and one after it has gone
    // for the end of main, instead of ending the program where it stands
    // with the running copy's files left behind.
    const int stopWaiting = StopSignals::holdBack();
    const Product product = Product::general();

    // One running copy: a later start hands its arguments over and leaves.
    // A start while the copy quits waits for it to go, and a stop ends that
    // wait: such a start holds nothing yet.
    std::unique_ptr<SingleInstance> instance;
    std::optional<std::string> failure;
    try {
        SingleInstance::QuitWait quit;
        quit.say = [&product](const std::string& line) { sayBeforeTheModel(product, line); };
        quit.stop = stopWaiting;
        instance = SingleInstance::claim(SingleInstance::defaultFolder(product.name),
                                         std::vector<std::string>(argv + 1, argv + argc),
                                         SingleInstance::handOverWait, quit);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (stopWaiting >= 0) ::close(stopWaiting);
    if (failure) {
        std::cerr << *failure << "\n";
        return 1;
    }
    if (!instance) return 0;

    PlatformStart platform;
    QApplication app(argc, argv);
    platform.started();
    const bool headless = platform.headless();
    QApplication::setQuitOnLastWindowClosed(false);
    identifyToDesktop(product);
    const std::filesystem::path program = QCoreApplication::applicationFilePath().toStdString();
    const BuildInfo build{buildinfo::version, buildinfo::buildNumber};

    QtDispatcher dispatcher;
    SystemAppClock clock;
    QtTickSource ticks;
    NetworkManagerMonitor network(QDBusConnection::systemBus());
    LogindWakeMonitor wake(QDBusConnection::systemBus());
    LogindAwakeHolds holds(QDBusConnection::systemBus(), product.name);
    QtPrompter prompter;
    AutostartLoginItem loginItem(product.bundleId, product.name, AutostartLoginItem::defaultAutostartFolder(), program);
    SystemHostName hostName(QDBusConnection::systemBus());
    XdgUrlOpener opener(dispatcher);
    SecretServiceKeychainStore keychain;

    AppModelOptions options;
    const auto notifier =
        std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), product.name, product.bundleId);
    options.surface = notifier;
    options.resourceDirs = {program.parent_path() / "resources"};
    AppModel model({dispatcher, clock, ticks, network, wake, holds, prompter, loginItem, hostName, opener, build},
                   product, keychain, options);
    SchemeRegistration registration(std::make_shared<XdgMimeSchemeHandlers>());
    Sleeper& sleeper = model.sleeper();
    const auto endInFlight = [&] { interruptWaits(sleeper, keychain, registration); };
    // From here a stop request ends the program through its orderly exit,
    // one that came since the start too. What is in flight ends as the
    // signal arrives, whatever the main thread is busy with; a later start
    // counts this copy as quitting from then on.
    StopSignals stop(
        [&](int) {
            CoreLog::log(product.name + " was asked to stop.");
            endInFlight();
        },
        [&](int) {
            if (instance) instance->quitting();
            model.beginQuit();
            QApplication::quit();
        });
    instance->quittingFrom(StopSignals::arrived());
    integrateWithDesktop(product, program, registration);

    // Sign-ins start from Settings: the wait window belongs there when the
    // desktop gave no window of the program the focus.
    QWidget* settingsWindow = nullptr;
    SignInWaitDialog signInWindow([&settingsWindow] { return settingsWindow; });
    // Addresses nobody waits for come from later starts, so their lines share
    // the running copy's budget for dropped hand-offs.
    SignInFlow signIn(dispatcher, opener, signInWindow, [&instance](const std::string& line) {
        if (instance) return instance->logDropped(line);
        CoreLog::log(line);
    });
    model.setSignInFlow(&signIn);

    Updater updater(dispatcher, prompter, opener, build, model.paths().root() / "updates.json",
                    [&model](const std::string& address) {
                        // A quit ends a check in flight at once, as it does a feed request.
                        return probeUpdateFeed(address, std::chrono::seconds(12), {}, model.sleeper().stopToken());
                    });
    // A version found by the update check is also e-mailed, once per version,
    // when the person asked for update e-mails; the sends block, so the worker runs them.
    updater.onFound = [&](const std::string& version, const std::string& note) {
        dispatcher.runOnWorker([&model, product, version, note] {
            ChangeEmail::sendUpdateEmail(product, version, note, model.settings(), model.paths());
        });
    };
    updater.start();

    SettingsWindowHooks settingsHooks;
    settingsHooks.notificationsDenied = [](std::function<void(bool)> answer) { answer(DesktopNotifier::isDenied()); };
    settingsHooks.autoUpdateEnabled = [&] { return updater.automaticChecks(); };
    settingsHooks.setAutoUpdate = [&](bool on) {
        try {
            updater.setAutomaticChecks(on);
        } catch (const std::exception& error) {
            CoreLog::log(std::string("The automatic update check could not be switched: ") + error.what());
        }
    };
    settingsHooks.availableUpdate = [&]() -> std::optional<std::pair<std::string, std::string>> {
        if (const auto& found = updater.available.get()) return std::make_pair(found->version, found->note);
        return std::nullopt;
    };
    settingsHooks.checkForUpdatesNow = [&] { updater.checkForUpdatesNow(); };
    settingsHooks.updateFeedConfigured = [&] { return updater.feedAddress().has_value(); };
    settingsHooks.openPutBack = [&](const std::string& provider) {
        const auto def = Providers::def(provider);
        if (!def) return;
        auto* sheet = new PutBackDialog(std::make_unique<ModelPutBack>(model, *def), def->label, settingsWindow);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->start();
        fitToScreen(*sheet);
        sheet->show();
    };
    SceneFactory windows;
    windows.settings = [&]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<SettingsWindow>(model, settingsHooks);
        settingsWindow = window.get();
        return window;
    };
    windows.log = [&]() -> std::unique_ptr<QWidget> {
        return std::make_unique<LogWindow>(model.paths().logFile(), dispatcher,
                                           [&](const std::string& path) { revealInFileManager(path, opener); });
    };
    HelpWindow* helpWindow = nullptr;
    windows.help = [&]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<HelpWindow>(HelpWindow::bundledPage(build), opener);
        window->showAnchor(model.helpAnchor.get());
        helpWindow = window.get();
        return window;
    };
    // The help window follows the section the model asks for while it exists.
    model.helpAnchor.listen([&](const std::string& anchor) {
        if (helpWindow) helpWindow->showAnchor(anchor);
    });
    Scenes scenes(dispatcher, windows);
    TrayActions actions;
    actions.fix = [&] { openFix(model); };
    actions.whatsNew = [&] { model.openHelp("whats-new"); };
    actions.syncNow = [&] { model.syncNow(); };
    actions.settings = [&] { openSettingsUnlessTermsWait(model, [&] { scenes.openSettings(); }); };
    actions.openLog = [&] {
        if (model.openLogAction) return model.openLogAction();
        (void)opener.open(model.paths().logFile().string());
    };
    actions.help = [&] { model.openHelp(""); };
    actions.checkForUpdates = [&] { updater.checkForUpdatesNow(); };
    actions.startsAtLogin = [&] { return loginItem.isEnabled(); };
    actions.quit = [&] {
        if (instance) instance->quitting();
        endInFlight();
        model.beginQuit();
        QApplication::quit();
    };
    actions.showTerms = [&] { showTerms(model); };
    actions.notify = [notifier](DesktopNotification notification) { notifier->post(std::move(notification)); };
    actions.quitting = [&] { return model.quitting(); };
    Tray tray(prompter, product.name, actions);
    scenes.onSettingsClosed([&] { tray.settingsClosed(); });
    // Without a panel icon Settings is the only window left: it offers the
    // menu's Quit, with the same question.
    settingsHooks.panelIconShown = [&] { return tray.shownInPanel(); };
    settingsHooks.panelIconChanges = [&](std::function<void()> changed) { tray.onPanelChange(std::move(changed)); };
    settingsHooks.confirmQuit = [&] { tray.confirmQuit(QuitPlace::settingsWindow); };
    const auto redraw = [&] { tray.show(menuState(model, build)); };
    model.syncing.listen([&](bool) { redraw(); });
    model.syncProgress.listen([&](const std::string&) { redraw(); });
    model.feedSummary.listen([&](const std::string&) { redraw(); });
    model.status.listen([&](const SyncStatus&) { redraw(); });
    model.updateNote.listen([&](const std::string&) { redraw(); });
    redraw();

    // What the panel's first showing does: the window actions, the terms, the status.
    model.openSettingsAction = [&] { scenes.openSettings(); };
    model.openLogAction = [&] { scenes.openLog(); };
    model.openHelpAction = [&] { scenes.openHelp(); };
    model.quitAction = [&] {
        if (instance) instance->quitting();
        endInFlight();
        model.beginQuit();
        QApplication::quit();
    };
    if (headless) {
        // No windows: the terms wait for a desktop session, and the gate
        // keeps syncs to their stamp until then.
        sendQtMessagesToLog();
        model.refresh();
        for (const auto& line : {platform.headlessLine(), headlessTermsLine(model, product.name)}) {
            if (line.empty()) continue;
            std::cerr << line << "\n";
            CoreLog::log(line);
        }
    } else {
        const bool panelIcon = tray.showInPanel();
        if (!panelIcon) {
            CoreLog::log("The panel icon is not available on this desktop; " + product.name +
                         " keeps syncing and shows its Settings window instead.");
        }
        greet(model, panelIcon);
    }

    // Later starts: a sign-in's redirect goes to the waiting sign-in, an
    // empty start brings Settings forward where there are windows (the
    // terms while they wait), as the menu's "Settings…" does.
    instance->serve({[&](const std::string& address) {
                         dispatcher.postToMain([&signIn, address] { signIn.accept(address); });
                     },
                     [&] {
                         if (!headless) {
                             dispatcher.postToMain(
                                 [&] { openSettingsUnlessTermsWait(model, [&] { scenes.openSettings(); }); });
                         }
                     }});

    const int status = QApplication::exec();
    // A later start from now on waits for this copy to go, or says it is quitting.
    instance->quitting();

    // The worker finishes the step in hand before anything it uses goes away.
    // A sign-in still waiting for the browser ends as cancelled, and so does
    // every later one at once: a mail sign-in that holds the worker (or that
    // the worker starts next) lets it go instead of waiting on this loop.
    signIn.close();
    endInFlight();
    dispatcher.stopWorker();
    instance.reset();
    model.setSignInFlow(nullptr);
    CoreLog::log(product.name + " stopped.");
    Notifier::setSurface(nullptr);
    return status;
}
