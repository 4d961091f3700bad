// Renders the shell's surfaces to PNG files for a person to look at: the
// status menu in three states and opened by a left click on the icon, the
// terms prompt, the first start (the terms alone, then Settings after
// "Agree") and the update announcement. Run under a real X server
// (xvfb-run) so fonts and styles are the desktop's. With "--terms-only" it
// renders only the whole screen with the terms prompt, for a run at a scale
// (QT_SCALE_FACTOR) on a small screen.
#include <cstring>
#include <iostream>

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QScreen>

#include "SettingsWindowFixture.hpp"
#include "app/Terms.hpp"
#include "core/edition/Product.hpp"
#include "ui/QtPrompter.hpp"
#include "ui/QuestionDialog.hpp"
#include "ui/Scenes.hpp"
#include "ui/StartUp.hpp"
#include "ui/Tray.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace {

using namespace zorvimate;

class NoQuestions final : public Prompter {
public:
    void ask(const Question&, std::function<void(std::optional<int>)>) override {}
    void chooseSavePath(const std::string&, const std::string&, const std::string&,
                        std::function<void(std::optional<std::string>)>) override {}
};

bool save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.show();
    widget.adjustSize();
    QApplication::processEvents();
    const auto file = folder.filePath(name + ".png");
    const bool ok = widget.grab().save(file);
    std::cout << (ok ? "" : "could not write ") << file.toStdString() << "\n";
    widget.hide();
    return ok;
}

void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

// The whole screen, or the part of it given, as a person would see it.
bool saveScreen(const QDir& folder, const QString& name, QRect part = {}) {
    settle();
    auto* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = part.isValid() ? screen->grabWindow(0, part.x(), part.y(), part.width(), part.height())
                                        : screen->grabWindow(0);
    const auto file = folder.filePath(name + ".png");
    const bool ok = shot.save(file);
    std::cout << (ok ? "" : "could not write ") << file.toStdString() << "\n";
    return ok;
}

QuestionDialog* openQuestion() {
    for (auto* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->objectName() == "question") return static_cast<QuestionDialog*>(window);
    }
    return nullptr;
}

std::string termsText() {
    QFile terms(QString(ZORVIMATE_TERMS_FILE));
    terms.open(QIODevice::ReadOnly);
    return terms.readAll().toStdString();
}

// The first start of a fresh install: the terms come alone; after "Agree",
// Settings opens at the feed, the first thing to set up.
bool firstStart(const QDir& folder) {
    test::ModelFixture fixture{test::ModelFixture::Later{}};
    const auto terms = fixture.dir.path() / "resources" / "Terms";
    std::filesystem::create_directories(terms);
    test::writeFile(terms / "terms-Zorvimate.txt", termsText());
    QtPrompter prompter;
    AppModelOptions options;
    options.resourceDirs = {fixture.dir.path() / "resources"};
    options.dataFolder = fixture.dir.path() / "data";
    options.refreshSiteManifest = false;
    options.sleeper = &fixture.pauses;
    auto& p = fixture.ports;
    AppModel model({fixture.dispatcher, fixture.clock, p.ticks, p.network, p.wake, p.holds, prompter, p.login, p.host,
                    p.opener, BuildInfo{"2.1", "214"}},
                   Product::current(), fixture.keychain, std::move(options));
    SceneFactory factory;
    factory.settings = [&] { return std::make_unique<SettingsWindow>(model); };
    Scenes scenes(fixture.dispatcher, factory);
    model.openSettingsAction = [&] { scenes.openSettings(); };
    greet(model, true);
    fixture.dispatcher.advance(2);
    bool ok = saveScreen(folder, "first-start-1-terms-alone");
    auto* prompt = openQuestion();
    if (!prompt) return false;
    prompt->buttons()[0]->click();
    fixture.dispatcher.advance(2);
    ok &= saveScreen(folder, "first-start-2-settings-after-agree");
    if (auto* settings = scenes.existing("settings")) settings->hide();
    return ok;
}

// The status menu as a left click on the icon opens it, in the screen's corner.
bool leftClickMenu(Tray& tray, const QDir& folder) {
    QCursor::setPos(900, 40);
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    settle();
    const QRect around = tray.menu().geometry().adjusted(-24, -24, 24, 24);
    const bool ok = tray.menu().isVisible() && saveScreen(folder, "tray-menu-left-click", around);
    tray.menu().hide();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool termsOnly = argc > 1 && std::strcmp(argv[1], "--terms-only") == 0;
    const QDir folder(argc > 1 + termsOnly ? argv[1 + termsOnly] : "screenshots");
    QDir().mkpath(folder.path());
    if (termsOnly) {
        QtPrompter prompter;
        prompter.ask(Terms::question(Product::general(), termsText(), false), [](std::optional<int>) {});
        const auto scale = qgetenv("QT_SCALE_FACTOR");
        return saveScreen(folder, "terms-prompt-scaled-" + QString::fromUtf8(scale.isEmpty() ? "1" : scale) + "x") ? 0
                                                                                                                   : 1;
    }
    bool ok = true;
    ok &= firstStart(folder);

    NoQuestions prompter;
    Tray tray(prompter, "Zorvimate", {});
    MenuState state;
    state.shortVersion = "2.1";
    state.feedSummary = "Feed: calendar.example.org";
    state.status.text = "Last sync: today 09:14";
    state.updateNote = "updated from v2.0 - see Help, What's new";
    tray.show(state);
    ok &= save(tray.menu(), folder, "tray-menu-in-step");
    ok &= leftClickMenu(tray, folder);
    state.updateNote.clear();
    state.status = {true, "Outlook could not be updated - see the log", Fix::signIn("outlook"), false};
    state.fixTitle = "Sign in to Outlook…";
    tray.show(state);
    ok &= save(tray.menu(), folder, "tray-menu-problem");
    state.syncing = true;
    state.syncProgress = "Outlook: 3 of 12";
    tray.show(state);
    ok &= save(tray.menu(), folder, "tray-menu-syncing");

    QuestionDialog termsDialog(Terms::question(Product::general(), termsText(), false));
    ok &= save(termsDialog, folder, "terms-prompt");

    QuestionDialog quit(quitQuestion("Zorvimate", true));
    ok &= save(quit, folder, "quit-question");

    QuestionDialog update(makeQuestion("A new version of Zorvimate is available", "Version 2.1 (214) is available; you have 2.0 (200).\n\nQuicker sync after a wake."
                                   "\n\nZorvimate does not install updates itself: download the new version from its page.", {"Open Download Page", "Later"}));
    ok &= save(update, folder, "update-available");
    QuestionDialog failed(makeQuestion("Could not check for updates just now", "Zorvimate could not reach zorvimate.app to look for a newer version. Nothing is wrong "
                                   "with Zorvimate - it carries on syncing - and it checks again by itself once a day. "
                                   "You have version 2.0 (200).", {"OK"}));
    ok &= save(failed, folder, "update-check-failed");
    return ok ? 0 : 1;
}
