/*
 * Builds the terms prompt and hands its outcome to a callback. The constructor lays out heading,
 * hint, text box and buttons, and the two buttons end the dialog through QDialog's accept and
 * reject. askTermsAgreement creates it without a parent, shows it and returns at once; the result
 * arrives later through the finished signal.
 */
#include "ui/TermsDialog.hpp"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/edition/Product.hpp"
#include "ui/WindowRaise.hpp"

namespace zorvimate {

TermsDialog::TermsDialog(const std::string& productName, const std::string& site, const std::string& shownText,
                         bool changed, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName("terms");
    const auto name = QString::fromStdString(productName);
    const auto message = changed ? QString("The %1 Terms of Service have changed").arg(name)
                                 : QString("%1 Terms of Service").arg(name);
    setWindowTitle(message);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(message);
    auto font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    // Both values go into one arg call, so a "%2" inside the name would stay as text instead of
    // taking the site.
    auto* info = new QLabel(QString("Please read these terms. %1 starts once you agree. The same text is at https://%2/terms.")
                                .arg(name, QString::fromStdString(site)));
    info->setWordWrap(true);
    layout->addWidget(info);

    text_ = new QPlainTextEdit(QString::fromStdString(shownText));
    text_->setReadOnly(true);
    // Set after setReadOnly, which resets these flags itself; keyboard selection could otherwise
    // be lost.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setMinimumSize(540, 340);
    text_->document()->setDocumentMargin(8);
    auto textFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    textFont.setPointSize(12);
    text_->setFont(textFont);
    layout->addWidget(text_, 1);

    auto* buttons = new QDialogButtonBox;
    agree_ = buttons->addButton("Agree", QDialogButtonBox::AcceptRole);
    quit_ = buttons->addButton(QString("Quit %1").arg(name), QDialogButtonBox::RejectRole);
    // Return must never agree: no button is the default, and a focused button
    // does not take Return either.
    for (auto* button : {agree_, quit_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(agree_, &QPushButton::clicked, this, &QDialog::accept);
    connect(quit_, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    // With the focus here the keys move through the terms, and Space does not press a button.
    text_->setFocus();
}

void askTermsAgreement(const std::string& shownText, bool changed, std::function<void(bool agreed)> answer) {
    const auto product = Product::current();
    auto* dialog = new TermsDialog(product.name, product.site, shownText, changed);
    // Nobody else owns the dialog, so it deletes itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Agree, Quit, Escape and the window's close button all end in finished, and only Agree gives
    // Accepted, so the rest answer false.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answer = std::move(answer)](int result) { answer(result == QDialog::Accepted); });
    dialog->show();
    raiseAndActivate(*dialog);
}

}  // namespace zorvimate
