// Saves PNGs of the settings window for review: every tab at first start and
// configured, the calendar picker sheet, and the feed section with an error.
// Run under Xvfb: xvfb-run build/test/tests/ui/settings_screenshots <folder>
#include <filesystem>
#include <iostream>

#include <QApplication>
#include <QTabWidget>

#include "SettingsWindowFixture.hpp"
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

void shoot(QWidget& widget, const std::filesystem::path& file) {
    settle();
    widget.adjustSize();
    settle();
    widget.grab().save(QString::fromStdString(file.string()));
    std::cout << file.string() << "\n";
}

void everyTab(SettingsWindow& window, const std::filesystem::path& folder, const std::string& state) {
    for (int i = 0; i < window.tabs()->count(); ++i) {
        window.tabs()->setCurrentIndex(i);
        shoot(window, folder / (state + "-" + std::to_string(i + 1) + "-" + window.tab() + ".png"));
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
        window.resize(620, 720);
        window.show();
        everyTab(window, folder, "first-start");
        // The feed section after a check that failed.
        window.selectTab("feed");
        window.feed()->presenter().setLink("http://calendar.example/feed.ics");
        window.feed()->presenter().checkAndSave();
        fx.dispatcher.runUntilIdle();
        shoot(window, folder / "feed-error.png");
    }
    {
        test::ModelFixture fx;
        auto& settings = fx.model->settings();
        (void)settings.mutate([](SettingsSnapshot& s) {
            s["SyncOutlook"] = "1";
            s["CalendarName"] = "Zorvimate";
            s["CalendarId"] = "cal-1";
            s["EmailChanges"] = "1";
            s["QuietEnabled"] = "1";
        });
        fx.model->credentials().save(FeedCredential{"ada", "secret", "https://calendar.example/feed.ics"});
        fx.model->refresh();
        fx.model->status.set(SyncStatus{true, "Outlook needs you to sign in again", Fix::signIn("outlook"), false});
        SettingsWindow window(*fx.model);
        window.resize(620, 720);
        window.show();
        everyTab(window, folder, "configured");
        // The picker sheet, as the Google section opens it.
        window.selectTab("sync");
        auto* google = window.rows("sync")->calendarSection("google");
        google->presenter().loadCalendars();
        fx.dispatcher.runUntilIdle();
        settle();
        shoot(*google->picker(), folder / "picker-google.png");
    }
    return 0;
}
