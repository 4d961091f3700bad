// Saves PNGs of the settings window for review: every tab at first start and
// configured, each at the size it opens at, the calendar picker sheet, the
// feed section with an error, a locked keyring, and the window in a light and a dark palette.
// Run under Xvfb on a 1280x800 screen:
//   xvfb-run -s "-screen 0 1280x800x24" build/test/tests/ui/settings_screenshots <folder>
#include <chrono>
#include <filesystem>
#include <iostream>

#include <QApplication>
#include <QPalette>
#include <QTabWidget>

#include "SettingsWindowFixture.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "ui/settings/CalendarPickerDialog.hpp"
#include "ui/settings/CalendarSetupWidget.hpp"
#include "ui/settings/FeedSetupWidget.hpp"
#include "ui/settings/SettingsRowsWidget.hpp"
#include "ui/settings/SettingsWindow.hpp"

using namespace zorvimate;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The widget as it stands; the settings window sizes itself to each tab.
void shoot(QWidget& widget, const std::filesystem::path& file) {
    settle();
    widget.grab().save(QString::fromStdString(file.string()));
    std::cout << file.string() << " " << widget.width() << "x" << widget.height() << "\n";
}

// A sheet or dialog at the size its content asks for.
void shootFitted(QWidget& widget, const std::filesystem::path& file) {
    settle();
    widget.adjustSize();
    shoot(widget, file);
}

void everyTab(SettingsWindow& window, const std::filesystem::path& folder, const std::string& state) {
    for (int i = 0; i < window.tabs()->count(); ++i) {
        window.tabs()->setCurrentIndex(i);
        shoot(window, folder / (state + "-" + std::to_string(i + 1) + "-" + window.tab() + ".png"));
    }
}

// A dark scheme of the kind KDE's and GNOME's dark themes give Qt programs.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2a, 0x2e, 0x32), base(0x1b, 0x1e, 0x20), text(0xfc, 0xfc, 0xfc);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    // The role that used to colour secondary text, as dark as such schemes make it.
    p.setColor(QPalette::PlaceholderText, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x74, 0x78));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x74, 0x78));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x74, 0x78));
    return p;
}

// The General and Feed tabs carry most of the secondary text: the option
// notes, the version, the banner's hint and the footer's state.
void inPalette(const QPalette& palette, const std::filesystem::path& folder, const std::string& name) {
    QApplication::setPalette(palette);
    test::ModelFixture fx;
    fx.model->refresh();
    fx.model->updateNote.set("Zorvimate updated from v1.3 - see Help, What's new.");
    // As on a desktop without a panel icon, in a copy without an update feed.
    SettingsWindowHooks hooks;
    hooks.autoUpdateEnabled = [] { return true; };
    hooks.setAutoUpdate = [](bool) {};
    hooks.updateFeedConfigured = [] { return false; };
    hooks.panelIconShown = [] { return false; };
    hooks.confirmQuit = [] {};
    SettingsWindow window(*fx.model, hooks);
    window.show();
    for (const char* tab : {"general", "feed", "notifications"}) {
        window.selectTab(tab);
        shoot(window, folder / ("palette-" + name + "-" + tab + ".png"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::filesystem::path folder = argc > 1 ? argv[1] : "settings-screenshots";
    std::filesystem::create_directories(folder);
    {
        test::ModelFixture fx;
        fx.model->refresh();
        SettingsWindow window(*fx.model);
        window.show();
        everyTab(window, folder, "first-start");
        // The feed section after a check that failed.
        window.selectTab("feed");
        window.feed()->presenter().setLink("http://calendar.example/feed.ics");
        window.feed()->presenter().checkAndSave();
        // While the check runs: the row keeps its place and its one line.
        shoot(window, folder / "feed-checking.png");
        fx.dispatcher.runUntilIdle();
        shoot(window, folder / "feed-error.png");
    }
    {
        // Signed in to Outlook in a build with client ids, and the sign-in
        // refused since: the row offers "Sign in…" beside "Sign out".
        test::ModelFixture fx{test::ModelFixture::Later{}};
        fx.product.entraClientId = "00000000-1111-2222-3333-444444444444";
        fx.product.googleClientId = "123-abc.apps.googleusercontent.com";
        fx.start();
        KeychainTokenStore(fx.keychain, "outlook")
            .save(TokenSet{"access", "refresh", fx.clock.now() + std::chrono::hours(1), "", "ada@example.test"});
        auto& settings = fx.model->settings();
        (void)settings.mutate([](SettingsSnapshot& s) {
            s["SyncOutlook"] = "1";
            s["CalendarName"] = "Zorvimate";
            s["CalendarId"] = "cal-1";
            s["OutlookSignInRequired"] = "1";
            s["EmailChanges"] = "1";
            s["QuietEnabled"] = "1";
        });
        fx.model->credentials().save(FeedCredential{"ada", "secret", "https://calendar.example/feed.ics"});
        fx.model->refresh();
        SettingsWindow window(*fx.model);
        window.show();
        everyTab(window, folder, "configured");
        // The picker sheet, as the Google section opens it.
        window.selectTab("sync");
        auto* google = window.rows("sync")->calendarSection("google");
        google->presenter().loadCalendars();
        fx.dispatcher.runUntilIdle();
        settle();
        shootFitted(*google->picker(), folder / "picker-google.png");
    }
    {
        // The feed credential and an Outlook sign-in stored, and the keyring
        // locked since: the banner, the feed section and the sign-in row
        // offer the unlock instead of empty fields or "sign in again".
        test::ModelFixture fx{test::ModelFixture::Later{}};
        fx.product.entraClientId = "00000000-1111-2222-3333-444444444444";
        fx.start();
        KeychainTokenStore(fx.keychain, "outlook")
            .save(TokenSet{"access", "refresh", fx.clock.now() + std::chrono::hours(1), "", "ada@example.test"});
        (void)fx.model->settings().mutate([](SettingsSnapshot& s) {
            s["SyncOutlook"] = "1";
            s["CalendarName"] = "Zorvimate";
            s["CalendarId"] = "cal-1";
        });
        fx.model->credentials().save(FeedCredential{"ada", "secret", "https://calendar.example/feed.ics"});
        fx.keychain.unavailable(KeyringUnavailable::locked);
        fx.keychain.answerUnlocks(UnlockOutcome::dismissed);
        fx.model->refresh();
        fx.dispatcher.runUntilIdle();
        SettingsWindow window(*fx.model);
        window.show();
        everyTab(window, folder, "keyring-locked");
    }
    {
        // The feed credential and an Outlook sign-in stored, and the
        // keyring's first reading not back yet: the feed section and the
        // sign-in row say it is being read, with nothing that would replace
        // what is stored.
        test::ModelFixture fx{test::ModelFixture::Later{}};
        fx.product.entraClientId = "00000000-1111-2222-3333-444444444444";
        KeychainTokenStore(fx.keychain, "outlook")
            .save(TokenSet{"access", "refresh", fx.clock.now() + std::chrono::hours(1), "", "ada@example.test"});
        KeychainCredentialStore(fx.keychain).save(FeedCredential{"ada", "secret", "https://calendar.example/feed.ics"});
        fx.build();
        SettingsWindow window(*fx.model);
        window.show();
        everyTab(window, folder, "keyring-reading");
    }
    const QPalette light = QApplication::palette();
    inPalette(light, folder, "light");
    inPalette(darkPalette(), folder, "dark");
    QApplication::setPalette(light);
    return 0;
}
