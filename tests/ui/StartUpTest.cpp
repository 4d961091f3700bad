#include <algorithm>

#include <QApplication>
#include <QTabWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include "NotificationBus.hpp"
#include "ShellFakes.hpp"
#include "SettingsWindowFixture.hpp"
#include "XEmbedTray.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "platform/DesktopNotifier.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "ui/QtPrompter.hpp"
#include "ui/QuestionDialog.hpp"
#include "ui/Scenes.hpp"
#include "ui/StartUp.hpp"
#include "ui/Tray.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace zorvimate {
namespace {

TEST(StartUpTest, TriesTheSessionsOwnPlatformFirstAndRunsWithoutWindowsLast) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* session;
        const char* platforms;
    };
    const Case cases[] = {
        {"", "", "", "offscreen"},
        {":0", "", "x11", "xcb;offscreen"},
        {"", "wayland-0", "wayland", "wayland;offscreen"},
        {":0", "wayland-0", "wayland", "wayland;xcb;offscreen"},
        {":0", "wayland-0", "", "wayland;xcb;offscreen"},
        {":0", "wayland-0", "x11", "xcb;wayland;offscreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.display) + "|" + c.wayland + "|" + c.session);
        EXPECT_EQ(platformsFor(c.display, c.wayland, c.session).toStdString(), c.platforms);
    }
}

TEST(StartUpTest, ProgramsStartedLaterSeeThePlatformVariableAsItWas) {
    // The list of platforms to try is for this program's Qt only: the
    // browser and the file manager it starts choose for themselves.
    for (const char* chosen : {static_cast<const char*>(nullptr), "xcb"}) {
        SCOPED_TRACE(chosen ? chosen : "not set");
        const test::ScopedEnvironment platform("QT_QPA_PLATFORM", chosen);
        PlatformStart start;
        if (!chosen) {
            EXPECT_TRUE(qgetenv("QT_QPA_PLATFORM").endsWith("offscreen"));
        }
        start.started();
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), chosen != nullptr);
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(chosen));
    }
}

// The questions open on screen: the terms must never be asked twice at once.
int questionsOpen() {
    int open = 0;
    for (auto* window : QApplication::topLevelWidgets()) {
        open += window->isVisible() && dynamic_cast<QuestionDialog*>(window);
    }
    return open;
}

// The window Qt shows in an old-style (XEmbed) tray, by the name Qt's X11
// layer knows it by.
QWindow* trayIconWindow() {
    for (auto* window : QGuiApplication::allWindows()) {
        if (window->objectName() == "QSystemTrayIconSysWindow") return window;
    }
    return nullptr;
}

// The program's first showing with a real model, real windows (offscreen)
// and a prompter that keeps the questions for the test to answer.
class GreetingTest : public ::testing::Test {
protected:
    GreetingTest() {
        const auto terms = fixture.dir / "resources" / "Terms";
        std::filesystem::create_directories(terms);
        test::writeFile(terms / "terms-Zorvimate.txt", "ZORVIMATE TERMS\nLast updated 2026-12-01\n\nUse it well.\n");
    }

    // `questions` asks the model's questions; the recording prompter when none.
    // Unless `read`, the model's first keyring reading is left waiting.
    void start(Prompter* questions = nullptr, bool read = true) {
        AppModelOptions options;
        options.resourceDirs = {fixture.dir / "resources"};
        options.dataFolder = fixture.dir / "data";
        options.refreshSiteManifest = false;
        options.sleeper = &fixture.pauses;
        auto& p = fixture.ports;
        model = std::make_unique<AppModel>(AppPorts{fixture.dispatcher, fixture.clock, p.ticks, p.network, p.wake,
                                                    p.holds, questions ? *questions : prompter, p.login, p.host,
                                                    p.opener,
                                                    BuildInfo{"1.4", "27"}},
                                           Product::current(), fixture.keychain, std::move(options));
        SceneFactory factory;
        factory.settings = [this] { return std::make_unique<SettingsWindow>(*model, hooks); };
        scenes = std::make_unique<Scenes>(fixture.dispatcher, factory);
        model->openSettingsAction = [this] { scenes->openSettings(); };
        if (read) fixture.dispatcher.runUntilIdle();
    }

    // The panel icon as the program makes it: it follows the model's status
    // and leads to the terms while they wait.
    Tray& startTray() {
        TrayActions actions;
        actions.showTerms = [this] { showTerms(*model); };
        trayIcon = std::make_unique<Tray>(prompter, model->product().name, actions);
        const auto redraw = [this] {
            MenuState state;
            state.status = model->status.get();
            if (trayIcon) trayIcon->show(state);
        };
        model->status.listen([redraw](const SyncStatus&) { redraw(); });
        redraw();
        return *trayIcon;
    }

    // The terms agreed on a desktop without a panel, so Settings opens, its
    // closes told to `tray`; `settings` is that open window.
    void agreeWithoutAPanel(Tray& tray, QWidget*& settings) {
        ASSERT_FALSE(tray.shownInPanel()) << "the offscreen desktop has no panel";
        scenes->onSettingsClosed([&tray] { tray.settingsClosed(); });
        greet(*model, false);
        prompter.asked[0].answer(0);
        fixture.dispatcher.advance(2);
        settings = scenes->existing("settings");
        ASSERT_TRUE(settings && settings->isVisible());
    }

    std::string settingsTab() {
        auto* window = dynamic_cast<SettingsWindow*>(scenes->existing("settings"));
        return window && window->isVisible() ? window->tab() : "";
    }

    test::ModelFixture fixture{test::ModelFixture::Later{}};
    test::RecordingPrompter prompter;
    SettingsWindowHooks hooks;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<Scenes> scenes;
    std::unique_ptr<Tray> trayIcon;
};

TEST_F(GreetingTest, TheTermsComeFirstAndAloneThenSettingsOpensAtTheFix) {
    struct Case {
        const char* name;
        bool feedSet;
        const char* tab;
    };
    for (const auto& c : {Case{"no feed yet: the feed tab", false, "feed"},
                          Case{"a feed but no calendar on: the calendars tab", true, "sync"}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(fixture.dir / "data");
        prompter.asked.clear();
        if (c.feedSet) {
            KeychainCredentialStore(fixture.keychain).save(FeedCredential{"", "", "https://calendar.example.org/feed.ics"});
        }
        start();
        greet(*model, true);
        fixture.dispatcher.advance(2);
        ASSERT_EQ(prompter.asked.size(), 1u);
        EXPECT_EQ(prompter.asked[0].question.buttons.front(), "Agree");
        EXPECT_EQ(scenes->existing("settings"), nullptr) << "nothing opens behind the terms";

        prompter.asked[0].answer(0);
        fixture.dispatcher.advance(2);
        EXPECT_EQ(settingsTab(), c.tab);
        scenes.reset();
        model.reset();
    }
}

// The greeting acts on the status only once the keyring has been read: a
// locked keyring that holds the feed opens Settings at the feed, where the
// unlock stands in place of the fields. Before the reading the status knows
// no fix, and with a panel icon nothing would open.
TEST_F(GreetingTest, TheGreetingWaitsForTheFirstKeyringReadingAndOpensAtTheUnlock) {
    KeychainCredentialStore(fixture.keychain).save(FeedCredential{"", "", "https://calendar.example.org/feed.ics"});
    fixture.keychain.unavailable(KeyringUnavailable::locked);
    std::filesystem::create_directories(fixture.dir / "data");
    ASSERT_TRUE(SettingsStore(fixture.dir / "data" / "settings.json").set("TermsAccepted", "2026-12-01"));
    start(nullptr, false);
    greet(*model, true);
    fixture.dispatcher.advance(2);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_EQ(model->status.get().fix, Fix::unlock());
    ASSERT_EQ(settingsTab(), "feed");
    auto* window = dynamic_cast<SettingsWindow*>(scenes->existing("settings"));
    auto* unlock = window->findChild<QPushButton*>("unlockKeyring");
    ASSERT_NE(unlock, nullptr);
    EXPECT_TRUE(unlock->isVisible());
    EXPECT_EQ(unlock->text().toStdString(), "Unlock the keyring\u2026");
    EXPECT_FALSE(window->findChild<QLineEdit*>("link")->isVisible()) << "no empty fields for a stored feed";

    // The unlock given, the fields show what is stored.
    unlock->click();
    fixture.dispatcher.runUntilIdle();
    EXPECT_EQ(fixture.keychain.unlockCalls(), 1);
    EXPECT_FALSE(unlock->isVisible());
    EXPECT_TRUE(window->findChild<QLineEdit*>("link")->isVisible());
    EXPECT_EQ(window->findChild<QLineEdit*>("link")->text().toStdString(), "https://calendar.example.org/feed.ics");
    scenes.reset();
    model.reset();
}

TEST_F(GreetingTest, AgreedTermsAreNotAskedAgainAndWithoutAPanelSettingsOpensAnyway) {
    start();
    greet(*model, true);
    prompter.asked[0].answer(0);
    fixture.dispatcher.advance(2);
    scenes.reset();
    model.reset();

    prompter.asked.clear();
    start();
    EXPECT_EQ(headlessTermsLine(*model, "Zorvimate"), "");
    greet(*model, false);
    fixture.dispatcher.advance(2);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_EQ(settingsTab(), "feed");
}

// With nothing to fix the greeting opens no window where the panel icon
// leads to the program; where there is no icon, Settings is the way in, so
// it opens.
TEST_F(GreetingTest, WithNothingToFixSettingsOpensOnlyWithoutAPanelIcon) {
    KeychainCredentialStore(fixture.keychain).save(FeedCredential{"", "", "https://calendar.example.org/feed.ics"});
    KeychainTokenStore(fixture.keychain, "outlook")
        .save(TokenSet{"access", "refresh", fixture.clock.now() + std::chrono::hours(1), "", "ada@example.test"});
    for (const bool panelIcon : {true, false}) {
        SCOPED_TRACE(panelIcon ? "a panel icon" : "no panel icon");
        start();
        (void)model->settings().mutate([](SettingsSnapshot& s) {
            s["TermsAccepted"] = "2026-12-01";
            s["SyncOutlook"] = "1";
            s["CalendarId"] = "cal-1";
            s["CalendarName"] = "Rota";
        });
        model->refresh();
        ASSERT_FALSE(model->status.get().fix) << model->status.get().text;

        greet(*model, panelIcon);
        fixture.dispatcher.advance(2);
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_EQ(settingsTab(), panelIcon ? "" : "general");
        scenes.reset();
        model.reset();
    }
}

// Without a panel icon, closing Settings leaves nothing on screen: the first
// time in a run the program says (a desktop notification and the log) that
// it keeps syncing and how to get Settings back; later closes say nothing.
TEST_F(GreetingTest, WithoutAPanelIconClosingSettingsSaysOnceThatItKeepsSyncing) {
    test::NotificationBus bus(std::string("body"));
    DesktopNotifier notifier(bus.connection(), "Zorvimate", "com.lumbrix.zorvimate");
    start();
    TrayActions actions;
    int notified = 0;
    actions.notify = [&](DesktopNotification notification) {
        ++notified;
        notifier.post(std::move(notification));
    };
    Tray tray(prompter, model->product().name, actions);
    QWidget* settings = nullptr;
    ASSERT_NO_FATAL_FAILURE(agreeWithoutAPanel(tray, settings));

    test::LogCapture log;
    const std::string said = "Settings was closed and there is no panel icon: Zorvimate keeps syncing in the "
                             "background, and starting it again opens Settings.";
    for (int close = 0; close < 3; ++close) {
        SCOPED_TRACE(close);
        if (close > 0) {
            scenes->openSettings();
            fixture.dispatcher.advance(1);
        }
        ASSERT_TRUE(settings->isVisible());
        EXPECT_TRUE(settings->close());
        EXPECT_FALSE(settings->isVisible());
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{said});
    }
    ASSERT_TRUE(test::waitUntil([&] { return notifier.idle() && !bus.posted().empty(); }));
    const auto posted = bus.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title.toStdString(), "Zorvimate is still running");
    EXPECT_EQ(posted[0].body.toStdString(),
              "Zorvimate keeps syncing your calendar in the background. Start Zorvimate again to open Settings.");
}

// Quitting closes every window on its way out, Settings among them: with no
// panel icon that close would otherwise be the first and say that the
// program keeps syncing, right before it stops. It says nothing.
TEST_F(GreetingTest, QuittingClosesSettingsWithoutSayingThatItKeepsSyncing) {
    start();
    TrayActions actions;
    int notified = 0;
    actions.notify = [&](DesktopNotification) { ++notified; };
    actions.quitting = [this] { return model->quitting(); };
    Tray tray(prompter, model->product().name, actions);
    QWidget* settings = nullptr;
    ASSERT_NO_FATAL_FAILURE(agreeWithoutAPanel(tray, settings));

    test::LogCapture log;
    model->beginQuit();
    // What Qt's quit does first.
    QApplication::closeAllWindows();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// While the terms wait for an answer they block every other window: a click
// on the panel icon, either button, brings them forward (here from a
// minimised window) instead of opening a menu that could not be used, and
// its tooltip says that they wait.
TEST_F(GreetingTest, WhileTheTermsWaitTheIconBringsThemForward) {
    QtPrompter questions;
    start(&questions);
    Tray& tray = startTray();
    greet(*model, false);
    QCoreApplication::processEvents();
    auto* terms = dynamic_cast<QuestionDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(terms, nullptr);
    ASSERT_TRUE(terms->isVisible());
    EXPECT_EQ(tray.icon().toolTip().toStdString(), "Zorvimate - The Terms of Service are waiting for your answer");
    const auto questionsOpen = [] {
        int open = 0;
        for (auto* window : QApplication::topLevelWidgets()) {
            open += window->isVisible() && dynamic_cast<QuestionDialog*>(window);
        }
        return open;
    };

    for (const auto click : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
        SCOPED_TRACE(click);
        terms->showMinimized();
        QCoreApplication::processEvents();
        ASSERT_TRUE(terms->isMinimized());
        emit tray.icon().activated(click);
        QCoreApplication::processEvents();
        EXPECT_FALSE(terms->isMinimized());
        EXPECT_TRUE(terms->isVisible());
        EXPECT_EQ(QApplication::activeWindow(), terms);
        EXPECT_FALSE(tray.menu().isVisible());
        EXPECT_EQ(questionsOpen(), 1) << "the same terms, not a second copy";
    }

    // Agreed: the icon is the menu's again.
    terms->buttons().front()->click();
    QCoreApplication::processEvents();
    fixture.dispatcher.advance(2);
    EXPECT_EQ(tray.icon().toolTip().toStdString().find("Terms"), std::string::npos);
    EXPECT_EQ(tray.icon().contextMenu(), &tray.menu());
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.menu().isVisible());
    tray.menu().hide();
    scenes.reset();
    model.reset();
}

// The old-style tray of most X11 panels (XEmbed) embeds a window of the
// program's own, which the application-modal terms block like every other:
// neither click on the icon did anything and no tooltip showed. On a real
// tray, with the terms covered by another window, pointing at the icon shows
// that they wait, and either click brings them forward without a menu (Qt
// opens the icon's context menu on a right click by itself, and that menu
// would open under the terms), also once the panel restarted while they
// wait; once agreed, both clicks open the menu.
TEST_F(GreetingTest, OnAnXEmbedTrayAClickOnTheIconBringsTheTermsForward) {
    if (qgetenv("ZORVIMATE_XEMBED_TRAY") != "1" || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X server of its own: the TrayXEmbed test entry";
    }
    test::XEmbedTray panel;
    ASSERT_TRUE(panel.running()) << "the tray and XTEST on the test's X server";
    QtPrompter questions;
    start(&questions);
    Tray& tray = startTray();
    ASSERT_TRUE(tray.showInPanel());
    ASSERT_TRUE(test::waitUntil(
        [&] { return panel.icons().size() == 1 && trayIconWindow() && trayIconWindow()->isExposed(); }));
    QPoint icon = panel.centreOf(panel.icons().front());
    // Two clicks of a button close by in time and place are one double
    // click; a person's clicks land anywhere on the icon, so each lands a
    // little away from the one before.
    int clicks = 0;
    const auto spot = [&] { return icon + (++clicks % 2 ? QPoint(-6, -6) : QPoint(6, 6)); };

    greet(*model, true);
    auto* terms = dynamic_cast<QuestionDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(terms, nullptr);
    QWidget cover;
    cover.setWindowTitle("Another program");
    cover.setGeometry(terms->frameGeometry().adjusted(-40, -40, 40, 40));
    cover.show();
    ASSERT_TRUE(
        test::waitUntil([&] { return terms->windowHandle()->isExposed() && cover.windowHandle()->isExposed(); }));
    const auto above = [&](QWidget& upper, QWidget& lower) {
        const auto order = panel.stacking();
        const auto at = [&](QWidget& window) {
            return std::find(order.begin(), order.end(), static_cast<unsigned>(window.winId())) - order.begin();
        };
        return at(upper) > at(lower);
    };

    panel.pointAt(icon - QPoint(3, 3));
    panel.pointAt(icon);
    EXPECT_TRUE(test::waitUntil([] { return QToolTip::isVisible(); })) << "pointing at the icon shows its tooltip";
    EXPECT_EQ(QToolTip::text().toStdString(), "Zorvimate - The Terms of Service are waiting for your answer");
    QToolTip::hideText();

    for (const int button : {1, 3}) {
        SCOPED_TRACE(button == 1 ? "left click" : "right click");
        cover.raise();
        ASSERT_TRUE(test::waitUntil([&] { return above(cover, *terms); }));
        panel.click(spot(), button);
        ASSERT_TRUE(test::waitUntil([&] { return above(*terms, cover); })) << "the terms come forward";
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no menu opens under the terms";
        EXPECT_EQ(questionsOpen(), 1) << "the same terms, not a second copy";
    }

    // A panel that restarts while the terms wait docks a new icon window,
    // made while the terms block every window: it answers a click too.
    const unsigned before = panel.icons().front();
    panel.announce();
    ASSERT_TRUE(test::waitUntil([&] {
        return panel.icons().size() == 1 && panel.icons().front() != before && trayIconWindow() &&
               trayIconWindow()->isExposed();
    }));
    icon = panel.centreOf(panel.icons().front());
    cover.raise();
    ASSERT_TRUE(test::waitUntil([&] { return above(cover, *terms); }));
    panel.click(spot(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return above(*terms, cover); })) << "the terms come forward";

    // Agreed: the icon is the menu's again, for both buttons.
    terms->buttons().front()->click();
    QCoreApplication::processEvents();
    fixture.dispatcher.advance(2);
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    for (const int button : {1, 3}) {
        SCOPED_TRACE(button == 1 ? "left click" : "right click");
        panel.click(spot(), button);
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::activePopupWidget() == &tray.menu(); }));
        tray.menu().hide();
        QCoreApplication::processEvents();
    }
    scenes.reset();
    model.reset();
    // The icon leaves the panel while the panel is still there.
    trayIcon.reset();
}

// While the terms wait, the menu's "Settings…" and a second start would open
// Settings under them, taking no input and showing only that nothing syncs:
// they bring the terms forward instead. Once the terms are agreed to they
// open Settings.
TEST_F(GreetingTest, WhileTheTermsWaitOpeningSettingsBringsThemForwardInstead) {
    QtPrompter questions;
    start(&questions);
    greet(*model, true);
    QCoreApplication::processEvents();
    auto* terms = dynamic_cast<QuestionDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(terms, nullptr);
    const auto openSettings = [&] { openSettingsUnlessTermsWait(*model, [&] { scenes->openSettings(); }); };

    terms->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(terms->isMinimized());
    openSettings();
    QCoreApplication::processEvents();
    fixture.dispatcher.advance(2);
    EXPECT_EQ(scenes->existing("settings"), nullptr) << "nothing opens under the terms";
    EXPECT_FALSE(terms->isMinimized());
    EXPECT_EQ(QApplication::activeWindow(), terms);
    EXPECT_EQ(questionsOpen(), 1) << "the same terms, not a second copy";

    // The menu's fix item, "Read the terms…", leads to the same terms.
    ASSERT_TRUE(model->status.get().fix.has_value());
    EXPECT_EQ(model->status.get().fix->kind, Fix::Kind::terms);
    terms->showMinimized();
    QCoreApplication::processEvents();
    openFix(*model);
    QCoreApplication::processEvents();
    fixture.dispatcher.advance(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(scenes->existing("settings"), nullptr) << "nothing opens under the terms";
    EXPECT_FALSE(terms->isMinimized());
    EXPECT_EQ(questionsOpen(), 1) << "the same terms, not a second copy";

    terms->buttons().front()->click();
    QCoreApplication::processEvents();
    fixture.dispatcher.advance(2);
    if (auto* settings = scenes->existing("settings")) settings->close();
    openSettings();
    fixture.dispatcher.advance(2);
    EXPECT_NE(settingsTab(), "");
    scenes.reset();
    model.reset();
}

TEST_F(GreetingTest, WithoutWindowsTheTermsLineSaysWhereToAgree) {
    start();
    const auto line = headlessTermsLine(*model, "Zorvimate");
    EXPECT_NE(line.find("agree to the Terms of Service once in a desktop session"), std::string::npos) << line;
    EXPECT_TRUE(prompter.asked.empty()) << "nothing is asked";
}

}  // namespace
}  // namespace zorvimate
