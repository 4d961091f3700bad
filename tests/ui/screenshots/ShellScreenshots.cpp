// Renders the shell's surfaces to PNG files for a person to look at: the
// status menu in three states, the terms prompt and the update announcement.
// Run under a real X server (xvfb-run) so fonts and styles are the desktop's.
#include <iostream>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QScreen>

#include "app/Terms.hpp"
#include "core/edition/Product.hpp"
#include "ui/QuestionDialog.hpp"
#include "ui/Tray.hpp"

namespace {

using namespace zorvimate;

class NoQuestions final : public Prompter {
public:
    void ask(const Question&, std::function<void(std::optional<int>)>) override {}
    void chooseSavePath(const std::string&, const std::string&,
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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QDir folder(argc > 1 ? argv[1] : "screenshots");
    QDir().mkpath(folder.path());
    bool ok = true;

    NoQuestions prompter;
    Tray tray(prompter, "Zorvimate", {});
    MenuState state;
    state.shortVersion = "2.1";
    state.feedSummary = "Feed: calendar.example.org";
    state.status.text = "Last sync: today 09:14";
    state.updateNote = "updated from v2.0 - see Help, What's new";
    tray.show(state);
    ok &= save(tray.menu(), folder, "tray-menu-in-step");
    state.updateNote.clear();
    state.status = {true, "Outlook could not be updated - see the log", Fix::signIn("outlook"), false};
    state.fixTitle = "Sign in to Outlook…";
    tray.show(state);
    ok &= save(tray.menu(), folder, "tray-menu-problem");
    state.syncing = true;
    state.syncProgress = "Outlook: 3 of 12";
    tray.show(state);
    ok &= save(tray.menu(), folder, "tray-menu-syncing");

    QFile terms(QString(ZORVIMATE_TERMS_FILE));
    terms.open(QIODevice::ReadOnly);
    QuestionDialog termsDialog(Terms::question(Product::general(), terms.readAll().toStdString(), false));
    ok &= save(termsDialog, folder, "terms-prompt");

    QuestionDialog update(makeQuestion("A new version of Zorvimate is available", "Version 2.1 (214) is available; you have 2.0 (200).\n\nQuicker sync after a wake."
                                   "\n\nZorvimate does not install updates itself: download the new version from its page.", {"Open Download Page", "Later"}));
    ok &= save(update, folder, "update-available");
    QuestionDialog failed(makeQuestion("Could not check for updates just now", "Zorvimate could not reach zorvimate.app to look for a newer version. Nothing is wrong "
                                   "with Zorvimate - it carries on syncing - and it checks again by itself once a day. "
                                   "You have version 2.0 (200).", {"OK"}));
    ok &= save(failed, folder, "update-check-failed");
    return ok ? 0 : 1;
}
