#include "ui/settings/SettingsWindow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "ShellFakes.hpp"
#include "SettingsWindowFixture.hpp"
#include "app/settings/SettingsNotices.hpp"
#include "app/settings/SettingsPanels.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/HeldSecretService.hpp"
#include "support/LogCapture.hpp"
#include "support/SecretServiceAvailable.hpp"
#include "ui/QtDispatcher.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/Tray.hpp"
#include "ui/presenters/StatusMenu.hpp"
#include "ui/settings/CalendarSetupWidget.hpp"
#include "ui/settings/FeedSetupWidget.hpp"
#include "ui/settings/SettingsRowsWidget.hpp"
#include "ui/settings/SettingsStyle.hpp"
#include "ui/windows/HelpWindow.hpp"

namespace zorvimate {
namespace {

// Deferred rebuilds are posted to the Qt loop; this runs what is queued now.
void settle() { QCoreApplication::processEvents(); }
// Also what that queues in turn: a layout that changed asks for a new fit.
void settleAll() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

class SettingsWindowTest : public ::testing::Test {
protected:
    test::ModelFixture fx;
    SettingsWindow window{*fx.model};
};

TEST_F(SettingsWindowTest, AFocusRequestBringsItsTabForwardAndIsConsumed) {
    struct Case {
        std::string focus;
        std::string tab;
    };
    const Case cases[] = {{"sync", "sync"}, {"feed", "feed"}, {"general", "general"}, {"sync", "sync"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        fx.model->settingsFocus.set(c.focus);
        EXPECT_EQ(window.tab(), c.tab);
        fx.dispatcher.runUntilIdle();
        EXPECT_EQ(fx.model->settingsFocus.get(), std::nullopt);
    }
    // A fix's button leads to its tab through the same request.
    window.selectTab("history");
    fx.model->perform(Fix::feed());
    fx.dispatcher.advance(2);
    EXPECT_EQ(window.tab(), "feed");
    EXPECT_EQ(fx.model->settingsFocus.get(), std::nullopt);
}

TEST_F(SettingsWindowTest, ADisplaySettingRequestsOneSyncOneAndAHalfSecondsLater) {
    auto* rows = window.rows("events");
    ASSERT_NE(rows, nullptr);
    auto* showAs = rows->findChild<QComboBox*>("editor-ShowAs");
    ASSERT_NE(showAs, nullptr);
    const std::size_t before = fx.syncRuns();
    showAs->setCurrentIndex(showAs->findData("free"));
    emit showAs->activated(showAs->currentIndex());
    settle();
    EXPECT_EQ(fx.model->settings().all().at("ShowAs"), "free");
    fx.dispatcher.advance(1.4);
    EXPECT_EQ(fx.syncRuns(), before);
    fx.dispatcher.advance(0.2);
    EXPECT_EQ(fx.syncRuns(), before + 1);
}

TEST_F(SettingsWindowTest, SwitchingTheLastCalendarOffIsRefused) {
    ASSERT_TRUE(fx.model->settings().set("SyncOutlook", "1"));
    fx.model->settingsVersion.set(fx.model->settingsVersion.get() + 1);
    settle();
    auto* rows = window.rows("sync");
    auto* outlook = rows->findChild<QCheckBox*>("editor-SyncOutlook");
    ASSERT_NE(outlook, nullptr);
    ASSERT_TRUE(outlook->isChecked());
    outlook->click();
    settle();
    EXPECT_EQ(fx.model->settings().all().at("SyncOutlook"), "1");
    auto* notice = rows->findChild<QLabel*>("calendarNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(), "At least one calendar must stay on. Switch the other one on first.");
    EXPECT_TRUE(rows->findChild<QCheckBox*>("editor-SyncOutlook")->isChecked());
}

TEST_F(SettingsWindowTest, ACalendarRequestIsAnsweredByItsProvidersSectionAndCleared) {
    auto* google = window.rows("sync")->calendarSection("google");
    ASSERT_NE(google, nullptr);
    fx.model->calendarRequest.set(std::string("google"));
    fx.dispatcher.runUntilIdle();
    settle();
    EXPECT_EQ(fx.model->calendarRequest.get(), std::nullopt);
    // Not signed in, and this build has no browser for the sign-in: the
    // request stops there with the sign-in's sentence, and no picker opens.
    EXPECT_FALSE(google->presenter().showPicker());
    EXPECT_FALSE(google->presenter().busy());
}

// The screen the opening sizes are judged on: a common laptop's, which the
// ui tests' offscreen platform is given.
bool onALaptopScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->availableGeometry().size() == QSize(1280, 800);
}

TEST_F(SettingsWindowTest, EveryTabHasTheTallestTabsHeightWithoutAnInnerScrollBar) {
    if (!onALaptopScreen()) GTEST_SKIP() << "Needs the 1280x800 offscreen screen the ui tests are run with.";
    fx.model->refresh();  // the getting-set-up banner takes its room too
    window.show();
    settleAll();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int height = window.height();
    int tallest = 0;
    for (const char* tag : {"general", "feed", "sync", "events", "notifications", "history"}) {
        SCOPED_TRACE(tag);
        window.selectTab(tag);
        settleAll();
        // One height, so the footer's buttons stay where they are.
        EXPECT_EQ(window.height(), height);
        QScrollArea* scroll = window.scrollArea(tag);
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_GE(scroll->viewport()->height(), scroll->widget()->minimumSizeHint().height());
        tallest = std::max(tallest, scroll->widget()->heightForWidth(scroll->viewport()->width()));
        EXPECT_TRUE(area.contains(window.frameGeometry())) << window.frameGeometry().height();
    }
    // No taller than the tallest tab needs.
    EXPECT_EQ(window.scrollArea("history")->viewport()->height(), tallest);
    // The width is the person's to choose.
    EXPECT_LT(window.minimumWidth(), window.maximumWidth());
}

TEST_F(SettingsWindowTest, ATallerTabGrowsTheWindowUntilThePersonSizesIt) {
    if (!onALaptopScreen()) GTEST_SKIP() << "Needs the 1280x800 offscreen screen the ui tests are run with.";
    window.show();
    window.selectTab("feed");
    settleAll();
    const int opened = window.height();
    // A check that fails shows its reason under the buttons, in room the
    // tallest tab already gives the window.
    window.feed()->presenter().setLink("http://calendar.example/feed.ics");
    window.feed()->presenter().checkAndSave();
    fx.dispatcher.runUntilIdle();
    settleAll();
    EXPECT_EQ(window.height(), opened);
    EXPECT_FALSE(window.scrollArea("feed")->verticalScrollBar()->isVisible());

    // Quiet hours switched on shows three more rows in the tallest tab.
    window.selectTab("notifications");
    settleAll();
    auto* quiet = window.findChild<QCheckBox*>("editor-QuietEnabled");
    ASSERT_NE(quiet, nullptr);
    quiet->click();
    fx.dispatcher.runUntilIdle();
    settleAll();
    const int grown = window.height();
    EXPECT_GT(grown, opened);
    // As tall as the tab needs, or as the screen allows (then it scrolls).
    EXPECT_TRUE(!window.scrollArea("notifications")->verticalScrollBar()->isVisible() ||
                grown == roomFor(window).height());
    window.selectTab("feed");
    settleAll();
    EXPECT_EQ(window.height(), grown);

    // Sized by the person, the window stays as they left it, on every tab.
    window.resize(window.width(), opened + 40);
    window.feed()->presenter().forget();
    settleAll();
    EXPECT_EQ(window.height(), opened + 40);
    for (const char* tag : {"general", "notifications", "history"}) {
        SCOPED_TRACE(tag);
        window.selectTab(tag);
        settleAll();
        EXPECT_EQ(window.height(), opened + 40);
    }
}

// A tab not shown whose rows come and go (quiet hours switched on and off
// from elsewhere shows or hides three rows in the tallest tab) takes the
// window along each time: showing it later finds the window at its height.
TEST_F(SettingsWindowTest, AHiddenTabThatGrowsOrShrinksRefitsTheWindowBeforeItIsShown) {
    if (!onALaptopScreen()) GTEST_SKIP() << "Needs the 1280x800 offscreen screen the ui tests are run with.";
    window.show();
    window.selectTab("feed");
    settleAll();
    const int opened = window.height();
    int grown = -1;
    struct Case {
        const char* quiet;
        bool taller;
    };
    // Each change after the first too: Qt stops laying out a hidden tab once
    // it has been asked to.
    for (const auto& c : {Case{"1", true}, Case{"0", false}, Case{"1", true}}) {
        SCOPED_TRACE(std::string("quiet hours ") + c.quiet);
        ASSERT_TRUE(fx.model->settings().set("QuietEnabled", c.quiet));
        fx.model->settingsVersion.set(fx.model->settingsVersion.get() + 1);
        fx.dispatcher.runUntilIdle();
        settleAll();
        ASSERT_EQ(window.findChild<QCheckBox*>("editor-QuietEnabled")->isChecked(), c.taller);
        ASSERT_EQ(window.tab(), "feed");
        if (!c.taller) {
            EXPECT_EQ(window.height(), opened);
        } else if (grown < 0) {
            grown = window.height();
            EXPECT_GT(grown, opened);
        } else {
            EXPECT_EQ(window.height(), grown);
        }
    }
    window.selectTab("notifications");
    settleAll();
    EXPECT_EQ(window.height(), grown) << "showing the grown tab moves nothing";
    EXPECT_TRUE(!window.scrollArea("notifications")->verticalScrollBar()->isVisible() ||
                grown == roomFor(window).height());
}

// A window the desktop placed with its top above the usable area (its title
// bar under a top panel or off the screen) is moved down into it on the
// next fit; its left edge stays.
TEST_F(SettingsWindowTest, AWindowAboveTheUsableAreaIsMovedDownIntoIt) {
    window.show();
    window.selectTab("general");
    settleAll();
    const QRect area = usableArea(*window.screen());
    ASSERT_LT(window.frameGeometry().height(), area.height()) << "the window fits the screen";
    window.move(area.left() + 30, area.top() - 50);
    settleAll();
    ASSERT_LT(window.frameGeometry().top(), area.top());
    const int left = window.frameGeometry().left();
    window.selectTab("sync");
    settleAll();
    EXPECT_EQ(window.frameGeometry().left(), left);
    EXPECT_GE(window.frameGeometry().top(), area.top());
    EXPECT_LE(window.frameGeometry().bottom(), area.bottom());
}

TEST_F(SettingsWindowTest, AMaximizedWindowStaysMaximizedAcrossTabsAndChanges) {
    window.showMaximized();
    settleAll();
    ASSERT_TRUE(window.isMaximized());
    const QSize maximized = window.size();
    for (const char* tag : {"feed", "general", "history"}) {
        SCOPED_TRACE(tag);
        window.selectTab(tag);
        settleAll();
        EXPECT_TRUE(window.isMaximized());
        EXPECT_EQ(window.size(), maximized);
    }
    // A line that appears in the tab shown does not resize it either.
    window.selectTab("feed");
    window.feed()->presenter().setLink("http://calendar.example/feed.ics");
    window.feed()->presenter().checkAndSave();
    fx.dispatcher.runUntilIdle();
    settleAll();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(window.size(), maximized);
}

TEST_F(SettingsWindowTest, RebuildingASectionKeepsTheScrollPositionAndTheFocus) {
    window.show();
    QApplication::setActiveWindow(&window);
    window.selectTab("notifications");
    settle();
    // Shorter than its content, as on a small screen, so the tab scrolls.
    window.resize(window.width(), 300);
    settle();
    QScrollBar* bar = window.scrollArea("notifications")->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    auto* rows = window.rows("notifications");
    auto* email = rows->findChild<QCheckBox*>("editor-EmailChanges");
    ASSERT_NE(email, nullptr);
    email->setFocus();
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);

    struct Case {
        const char* name;
        std::function<void()> rebuild;
    };
    const Case cases[] = {
        {"e-mail switched on", [&] { rows->findChild<QCheckBox*>("editor-EmailChanges")->click(); }},
        {"e-mail switched off", [&] { rows->findChild<QCheckBox*>("editor-EmailChanges")->click(); }},
        {"a sync ending", [&] { fx.model->status.set(SyncStatus{true, "Outlook could not be updated - see the log",
                                                                 std::nullopt, false}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.rebuild();
        fx.dispatcher.runUntilIdle();
        settle();
        EXPECT_EQ(bar->value(), scrolled);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "editor-EmailChanges");
    }
}

TEST_F(SettingsWindowTest, TheBannersButtonComesBeforeTheFormInKeyboardOrder) {
    fx.model->status.set(SyncStatus{true, "No calendar is switched on", Fix::calendar(""), false});
    window.show();
    window.selectTab("feed");
    settle();
    ASSERT_TRUE(window.findChild<QPushButton*>("bannerButton")->isVisible());
    // The controls a Tab press visits after the tab bar, in order.
    std::vector<QWidget*> visited;
    QWidget* at = window.tabs()->tabBar();
    for (int guard = 0; guard < 400 && visited.size() < 2; ++guard) {
        at = at->nextInFocusChain();
        if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus)) visited.push_back(at);
    }
    ASSERT_EQ(visited.size(), 2u);
    EXPECT_EQ(visited[0]->objectName().toStdString(), "bannerButton");
    EXPECT_EQ(visited[1]->objectName().toStdString(), "link") << visited[1]->metaObject()->className();
}

TEST_F(SettingsWindowTest, TheFootersSymbolFollowsTheSyncState) {
    using Symbol = SettingsStyle::Symbol;
    struct Case {
        const char* name;
        SyncStatus status;
        Symbol symbol;
    };
    const Case cases[] = {
        {"setting up", SyncStatus{true, "Your calendar feed is not set up yet", Fix::feed(), true}, Symbol::notSetUp},
        {"a problem", SyncStatus{true, "Outlook needs you to sign in again", Fix::signIn("outlook"), false},
         Symbol::problem},
        {"in step", SyncStatus{false, "In step", std::nullopt, false}, Symbol::inStep},
    };
    window.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.model->status.set(c.status);
        auto* symbol = window.findChild<QLabel*>("footerSymbol");
        EXPECT_TRUE(symbol->isVisible());
        EXPECT_FALSE(symbol->pixmap().isNull());
        EXPECT_EQ(symbol->property("symbol").toInt(), static_cast<int>(c.symbol));
    }
}

// WCAG's contrast ratio between two colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(SettingsStyleTest, SecondaryTextReadsOnLightAndDarkPalettes) {
    struct Case {
        const char* name;
        QColor window, text, placeholder;
    };
    const Case cases[] = {
        {"light", QColor(0xef, 0xef, 0xef), QColor(0x00, 0x00, 0x00), QColor(0x80, 0x80, 0x80)},
        // A dark scheme whose placeholder colour is near-black on dark grey.
        {"dark", QColor(0x2a, 0x2e, 0x32), QColor(0xfc, 0xfc, 0xfc), QColor(0x30, 0x30, 0x30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::WindowText, c.text);
        palette.setColor(QPalette::PlaceholderText, c.placeholder);
        const QColor secondary = SettingsStyle::secondaryColor(palette);
        EXPECT_GE(contrast(secondary, c.window), 4.5);
        // Quieter than the text itself.
        EXPECT_LT(contrast(secondary, c.window), contrast(c.text, c.window));
    }
}

TEST(SettingsStyleTest, TheFeedLinksPlaceholderReadsOnLightAndDarkPalettes) {
    struct Case {
        const char* name;
        QColor window, text, base, placeholder;
    };
    // The dark scheme's placeholder colour is darker than its fields, as
    // some dark themes give it to Qt programs. The palette changes under the
    // open window too, as when the desktop switches its theme.
    const Case dark{"dark", QColor(0x2a, 0x2e, 0x32), QColor(0xfc, 0xfc, 0xfc), QColor(0x1b, 0x1e, 0x20),
                    QColor(0x30, 0x30, 0x30)};
    const Case light{"light", QColor(0xef, 0xef, 0xef), QColor(0x00, 0x00, 0x00), QColor(0xff, 0xff, 0xff),
                     QColor(0xc0, 0xc0, 0xc0)};
    const QPalette before = QApplication::palette();
    const auto apply = [](const Case& c) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::WindowText, c.text);
        palette.setColor(QPalette::Base, c.base);
        palette.setColor(QPalette::Text, c.text);
        palette.setColor(QPalette::PlaceholderText, c.placeholder);
        QApplication::setPalette(palette);
        settle();
    };
    apply(dark);
    test::ModelFixture fx;
    SettingsWindow window(*fx.model);
    window.selectTab("feed");
    window.show();
    auto* link = window.feed()->findChild<QLineEdit*>("link");
    ASSERT_NE(link, nullptr);
    ASSERT_FALSE(link->placeholderText().isEmpty());
    for (const Case& c : {dark, light, dark}) {
        SCOPED_TRACE(c.name);
        apply(c);
        const QPalette seen = link->palette();
        ASSERT_EQ(seen.color(QPalette::Base), c.base);
        const QColor placeholder = seen.color(QPalette::PlaceholderText);
        EXPECT_GE(contrast(placeholder, c.base), 4.5) << placeholder.name().toStdString();
        // Still a prompt, quieter than what the person types.
        EXPECT_LT(contrast(placeholder, c.base), contrast(c.text, c.base));
    }
    QApplication::setPalette(before);
}

TEST(SettingsHooksTest, TheUpdateSwitchIsOfferedOnlyWithAnUpdateFeed) {
    struct Case {
        bool feed;
        bool enabled;
        bool checked;
    };
    for (const Case c : {Case{true, true, true}, Case{false, false, false}}) {
        SCOPED_TRACE(c.feed ? "with a feed" : "without a feed");
        test::ModelFixture fx;
        SettingsWindowHooks hooks;
        hooks.autoUpdateEnabled = [] { return true; };
        hooks.setAutoUpdate = [](bool) {};
        hooks.updateFeedConfigured = [&] { return c.feed; };
        SettingsWindow window(*fx.model, hooks);
        auto* rows = window.rows("general");
        auto* update = rows->findChild<QCheckBox*>("autoUpdate");
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->isEnabled(), c.enabled);
        EXPECT_EQ(update->isChecked(), c.checked);
        const Product product = fx.model->product();
        EXPECT_EQ(rows->findChild<QLabel*>("autoUpdateNote")->text().toStdString(),
                  c.feed ? SettingsNotices::updateSwitchNote(product.name)
                         : SettingsNotices::noUpdateFeed(product.name, product.site));
    }
}

TEST(SettingsHooksTest, WithoutAPanelIconTheFooterOffersTheMenusQuit) {
    test::ModelFixture fx;
    test::RecordingPrompter prompter;
    Tray tray(prompter, fx.model->product().name, {});
    bool panelIcon = false;
    SettingsWindowHooks hooks;
    hooks.panelIconShown = [&] { return panelIcon; };
    hooks.confirmQuit = [&] { tray.confirmQuit(QuitPlace::settingsWindow); };
    SettingsWindow window(*fx.model, hooks);
    window.show();
    auto* quit = window.findChild<QPushButton*>("quit");
    ASSERT_TRUE(quit->isVisible());
    EXPECT_EQ(quit->text().toStdString(), "Quit " + fx.model->product().name + "\u2026");
    quit->click();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].question.title, quitQuestion(fx.model->product().name, false).title);
    // The log says where the quit was asked for.
    test::LogCapture log;
    prompter.asked[0].answer(0);
    EXPECT_EQ(log.containing("quit by the person from the Settings window.").size(), 1u);

    // With the icon in the panel, its menu is the way out.
    panelIcon = true;
    window.hide();
    window.show();
    EXPECT_FALSE(quit->isVisible());
}

// Every window, tab and button the help page names (it sets them in bold)
// is one the person can find: a tab, a button or a section of Settings, or
// an item of the panel menu.
TEST(HelpPageTextsTest, EveryNameTheHelpPageGivesIsOnScreen) {
    test::ModelFixture fx{test::ModelFixture::Later{}};
    // Signed in to both services, a calendar in use for Outlook only, so the
    // calendar rows show their every button.
    for (const char* store : {"outlook", "google"}) {
        KeychainTokenStore(fx.keychain, store)
            .save(TokenSet{"access", "refresh", fx.clock.now() + std::chrono::hours(1), "", "ada@example.test"});
    }
    fx.start();
    (void)fx.model->settings().mutate([](SettingsSnapshot& s) {
        s["SyncOutlook"] = "1";
        s["CalendarId"] = "cal-1";
        s["CalendarName"] = "Rota";
    });
    fx.model->settingsVersion.set(fx.model->settingsVersion.get() + 1);
    SettingsWindow window(*fx.model);
    window.show();
    settle();

    std::set<std::string> names;
    for (int i = 0; i < window.tabs()->count(); ++i) names.insert(window.tabs()->tabText(i).toStdString());
    for (auto* button : window.findChildren<QAbstractButton*>()) names.insert(button->text().toStdString());
    for (auto* box : window.findChildren<QGroupBox*>()) names.insert(box->title().toStdString());
    for (const auto& item : statusMenuItems(MenuState{})) names.insert(item.text);
    ASSERT_TRUE(names.contains("Sign out"));
    ASSERT_TRUE(names.contains("Change\u2026"));
    ASSERT_TRUE(names.contains("Choose\u2026"));

    const std::string page = HelpWindow::bundledPage(fx.model->ports().build);
    const std::regex bold("<b>([^<]*)</b>");
    int named = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), bold); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        EXPECT_TRUE(names.contains(name)) << "The help page names \"" << name << "\", which nothing on screen is called.";
        ++named;
    }
    EXPECT_GT(named, 0);
    // The window itself, which the page sends the person to by name.
    EXPECT_NE(page.find("Open Settings"), std::string::npos);
    EXPECT_TRUE(window.windowTitle().endsWith(" Settings"));
}

// Runs the Qt loop until `done` holds; the bound only ends a run that hangs.
bool runUntil(const std::function<bool()>& done) {
    const QDeadlineTimer bound(60'000);
    while (!done() && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return done();
}

// "Test Keyring" against the real Secret Service while it holds its answers,
// as one asking for a new keyring's password does: the window says the test
// is running and the loop answers; once the keyring answers, its report shows.
TEST(SettingsWindowKeyringTest, TheSelfTestWaitsForTheKeyringOffTheMainThreadAndSaysSo) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "needs the private Secret Service (scripts/with-keyring.sh)";
    QtDispatcher dispatcher;
    test::QuietPorts ports;
    test::TempDir dir;
    test::VirtualClock clock{Instant(std::chrono::seconds(1'800'000'000))};
    SecretServiceKeychainStore secrets;
    AppModelOptions options;
    options.dataFolder = dir.path();
    options.refreshSiteManifest = false;
    AppModel model(AppPorts{dispatcher, clock, ports.ticks, ports.network, ports.wake, ports.holds, ports.prompter,
                            ports.login, ports.host, ports.opener, BuildInfo{"1.4", "27"}},
                   Product::current(), secrets, options);
    bool readOnce = false;
    model.refresh([&] { readOnce = true; });
    ASSERT_TRUE(runUntil([&] { return readOnce; }));
    {
        SettingsWindow window(model);
        auto* test = window.findChild<QPushButton*>("testKeyring");
        auto* report = window.findChild<QLabel*>("keyringResult");
        ASSERT_NE(test, nullptr);
        ASSERT_NE(report, nullptr);

        test::HeldSecretService held;
        ASSERT_TRUE(held.held()) << held.why();
        test->click();
        EXPECT_EQ(report->text().toStdString(), SettingsPanels::keyringTestRunning());
        EXPECT_FALSE(test->isEnabled());
        bool answered = false;
        QTimer::singleShot(0, [&] {
            answered = report->text().toStdString() == SettingsPanels::keyringTestRunning();
            held.release();
        });
        EXPECT_TRUE(runUntil([&] { return test->isEnabled(); }));
        EXPECT_TRUE(answered);
        EXPECT_TRUE(report->text().startsWith("Keyring OK: ")) << report->text().toStdString();
    }
    dispatcher.stopWorker();
}

}  // namespace
}  // namespace zorvimate
