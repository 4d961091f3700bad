#include "ui/QtPrompter.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "ui/WindowRaise.hpp"

namespace zorvimate {

void QtPrompter::ask(const Question& question, std::function<void(std::optional<int> button)> answer) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(question.title),
                                QString::fromStdString(question.title));
    box->setInformativeText(QString::fromStdString(question.message));
    box->setObjectName("question");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    std::vector<QAbstractButton*> buttons;
    for (const auto& text : question.buttons) {
        buttons.push_back(box->addButton(QString::fromStdString(text), QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    // Escape and the window's close button dismiss the question without a button.
    box->setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answer = std::move(answer)](int) {
        const auto* clicked = box->clickedButton();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == clicked) return answer(static_cast<int>(i));
        }
        answer(std::nullopt);
    });
    box->show();
    raiseAndActivate(*box);
}

void QtPrompter::chooseSavePath(const std::string& defaultName, const std::string& extension,
                                std::function<void(std::optional<std::string> path)> answer) {
    auto* dialog = new QFileDialog(nullptr, QString(), QDir::home().filePath(QString::fromStdString(defaultName)));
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
    dialog->show();
    raiseAndActivate(*dialog);
}

}  // namespace zorvimate
