#include "ui/QtPrompter.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "ui/QuestionDialog.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/WindowRaise.hpp"

namespace zorvimate {

namespace {

// A question that stays above other windows (the terms) blocks every later
// one until it is answered; a later one that did not stay above too would
// open hidden behind it, and the person could answer neither.
void keepAboveOpenQuestion(QWidget& dialog) {
    const QWidget* open = QApplication::activeModalWidget();
    if (open && open != &dialog && open->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
}

}  // namespace

void QtPrompter::ask(const Question& question, std::function<void(std::optional<int> button)> answer) {
    auto* dialog = new QuestionDialog(question);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Escape and the window's close button end an ordinary question without
    // a button: none. The terms stay until one of their buttons is pressed.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answer = std::move(answer)](int) { answer(dialog->answer()); });
    keepAboveOpenQuestion(*dialog);
    fitToScreen(*dialog);
    dialog->show();
    raiseAndActivate(*dialog);
}

void QtPrompter::chooseSavePath(const std::string& title, const std::string& defaultName, const std::string& extension,
                                std::function<void(std::optional<std::string> path)> answer) {
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(title),
                                   QDir::home().filePath(QString::fromStdString(defaultName)));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    if (!extension.empty()) {
        dialog->setDefaultSuffix(QString::fromStdString(extension));
        dialog->setNameFilter(QString("*.%1").arg(QString::fromStdString(extension)));
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const auto files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) return answer(files.front().toStdString());
        answer(std::nullopt);
    });
    keepAboveOpenQuestion(*dialog);
    fitToScreen(*dialog);
    dialog->show();
    raiseAndActivate(*dialog);
}

}  // namespace zorvimate
