// Renders the help, log and put-back windows to PNG files for a person to
// look at. Run under a real X server (xvfb-run) so fonts and styles are the
// desktop's. With "--scaled" it renders the whole screen with the help and
// the log window as the program opens them (fitted to the screen), for a run
// at a scale (QT_SCALE_FACTOR) on a small screen.
#include <cstring>
#include <fstream>
#include <iostream>

#include <QApplication>
#include <QDir>
#include <QScreen>

#include "support/VirtualTime.hpp"
#include "ui/DesktopIntegration.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/windows/HelpWindow.hpp"
#include "ui/windows/LogWindow.hpp"
#include "ui/windows/PutBackDialog.hpp"

namespace {

using namespace zorvimate;

class NoOpener final : public UrlOpener {
public:
    bool open(const std::string&) override { return true; }
};

/// Two calendars, one of them where the schedule syncs; the put-back waits at 7 of 19.
class ShownOperations final : public PutBackSheet::Operations {
public:
    int historyCount() override { return 19; }
    void candidates(std::function<void(std::vector<PutBackSheet::Calendar>)> done) override {
        done({{"work", "Work schedule", true}, {"old", "Trips 2025", false}});
    }
    void createCalendar(const std::string&, std::function<void(std::optional<std::string>, std::string)> done) override {
        done("new", "");
    }
    void restoreHistory(const std::string&, const std::string&, std::function<void(int, int)> progress,
                        std::function<void(std::string)> done) override {
        progress(7, 19);
        if (finish) done(finishWith);
    }
    bool finish = false;
    std::string finishWith;
};

bool save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const auto file = folder.filePath(name + ".png");
    const bool ok = widget.grab().save(file);
    std::cout << (ok ? "" : "could not write ") << file.toStdString() << "\n";
    widget.hide();
    return ok;
}

// The whole screen with the window on it, fitted as the program fits it.
bool saveOnScreen(QWidget& window, QSize asked, const QDir& folder, const QString& name) {
    fitToScreen(window, asked);
    window.show();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    const auto scale = qgetenv("QT_SCALE_FACTOR");
    const auto file = folder.filePath(name + "-scaled-" + QString::fromUtf8(scale.isEmpty() ? "1" : scale) + "x.png");
    const bool ok = QGuiApplication::primaryScreen()->grabWindow(0).save(file);
    std::cout << (ok ? "" : "could not write ") << file.toStdString() << " " << window.width() << "x"
              << window.height() << "\n";
    window.hide();
    return ok;
}

void writeLog(const std::string& logFile) {
    std::ofstream out(logFile, std::ios::trunc);
    const char* lines[] = {
        "2026-12-16 09:14:02  Zorvimate for Linux started (v2.1 build 214). Data folder: /home/ada/.local/share/Zorvimate",
        "2026-12-16 09:15:32  --- Feed pass started (Zorvimate for Linux) ---",
        "2026-12-16 09:15:33  Fetched the feed; it has changed since 08:59.",
        "2026-12-16 09:15:34  Writing into calendar 'Work schedule'.",
        "2026-12-16 09:15:36  Outlook: 2 created, 1 updated, 0 deleted.",
        "2026-12-16 09:15:36  Notice: Tue 17 Dec: Team review moved to 10:30"};
    for (int round = 0; round < 8; ++round) {
        for (const char* line : lines) out << line << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    identifyToDesktop(Product::general());
    const bool scaled = argc > 1 && std::strcmp(argv[1], "--scaled") == 0;
    const QDir folder(argc > 1 + scaled ? argv[1 + scaled] : "screenshots");
    QDir().mkpath(folder.path());
    bool ok = true;
    // On a scaled screen each window is fitted to the screen as the program
    // fits it and the whole screen is taken; otherwise the window alone, at
    // the size asked.
    const auto shoot = [&](QWidget& window, QSize asked, const QString& name) {
        if (scaled) return saveOnScreen(window, asked, folder, name);
        window.resize(asked);
        return save(window, folder, name);
    };

    NoOpener opener;
    HelpWindow help(HelpWindow::bundledPage(BuildInfo{"2.1", "214"}), opener);
    ok &= shoot(help, {880, 640}, "help-window");
    if (!scaled) {
        help.showAnchor("whats-new");
        ok &= save(help, folder, "help-window-whats-new");
    }

    QDir().mkpath(folder.filePath("log"));
    const auto logFile = QDir(folder.filePath("log")).filePath("zorvimate.log").toStdString();
    writeLog(logFile);
    test::VirtualClock clock(Instant{});
    test::VirtualDispatcher dispatcher(clock);
    LogWindow log(logFile, dispatcher, [](const std::string&) {});
    dispatcher.advance(0.1);
    ok &= shoot(log, {760, 520}, "log-window");
    if (scaled) return ok ? 0 : 1;

    ShownOperations operations;
    PutBackDialog ready(operations, "Outlook");
    ready.start();
    ok &= save(ready, folder, "put-back-ready");
    PutBackDialog busy(operations, "Outlook");
    busy.start();
    busy.putBackButton()->click();
    ok &= save(busy, folder, "put-back-busy");
    operations.finish = true;
    operations.finishWith = "'Work schedule': 12 past events put back, 7 already there.";
    PutBackDialog done(operations, "Outlook");
    done.start();
    done.putBackButton()->click();
    ok &= save(done, folder, "put-back-done");
    operations.finishWith = "Could not connect to Outlook: the service did not answer.";
    PutBackDialog failed(operations, "Outlook");
    failed.start();
    failed.putBackButton()->click();
    ok &= save(failed, folder, "put-back-failed");
    return ok ? 0 : 1;
}
