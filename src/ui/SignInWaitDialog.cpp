#include "ui/SignInWaitDialog.hpp"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ScreenFit.hpp"
#include "ui/WindowRaise.hpp"

namespace zorvimate {

SignInWaitDialog::SignInWaitDialog(std::function<QWidget*()> owner) : owner_(std::move(owner)) {}

SignInWaitDialog::~SignInWaitDialog() { delete dialog_.data(); }

QWidget* SignInWaitDialog::startedFrom() const {
    // Where the person just asked for the sign-in. A menu is no window to
    // belong to, and the wait window itself cannot be its own; nor can a
    // question that goes once answered (the sign-in may follow its answer),
    // which would take the wait window and its Cancel along.
    QWidget* active = QApplication::activeWindow();
    if (active && active != dialog_.data() && active->windowType() != Qt::Popup &&
        !active->testAttribute(Qt::WA_DeleteOnClose)) {
        return active;
    }
    return owner_ ? owner_() : nullptr;
}

void SignInWaitDialog::show(std::function<void()> onCancel) {
    onCancel_ = std::move(onCancel);
    QWidget* from = startedFrom();
    if (!dialog_) {
        // Without a window to belong to, a dialog is placed with a hidden
        // stand-in of the program's, so any window of the program may cover it.
        dialog_ = new QDialog(from);
        dialog_->setObjectName("signInWait");
        dialog_->setWindowTitle("Sign in");
        auto* layout = new QVBoxLayout(dialog_);
        layout->addWidget(new QLabel(QString::fromUtf8(SignInFlow::waitingText.data(),
                                                       static_cast<int>(SignInFlow::waitingText.size()))));
        auto* buttons = new QDialogButtonBox;
        buttons->addButton(QString::fromUtf8(SignInFlow::cancelButton.data(),
                                             static_cast<int>(SignInFlow::cancelButton.size())),
                           QDialogButtonBox::RejectRole);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_, &QDialog::reject);
        // Cancel, Escape and the close button all end in rejected; `hide`
        // does not, so a finished sign-in never reports a cancel.
        QObject::connect(dialog_, &QDialog::rejected, dialog_, [this] {
            if (auto cancel = std::exchange(onCancel_, {})) cancel();
        });
    } else if (from && dialog_->parentWidget() != from) {
        // A later sign-in started from another window moves along with it.
        dialog_->setParent(from, dialog_->windowFlags());
    }
    fitToScreen(*dialog_);
    raiseAndActivate(*dialog_);
}

void SignInWaitDialog::hide() {
    onCancel_ = {};
    if (dialog_) dialog_->hide();
}

}  // namespace zorvimate
