#include "ui/SignInWaitDialog.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ScreenFit.hpp"
#include "ui/WindowRaise.hpp"

namespace zorvimate {

SignInWaitDialog::SignInWaitDialog() = default;
SignInWaitDialog::~SignInWaitDialog() = default;

void SignInWaitDialog::show(std::function<void()> onCancel) {
    onCancel_ = std::move(onCancel);
    if (!dialog_) {
        dialog_ = std::make_unique<QDialog>();
        dialog_->setObjectName("signInWait");
        dialog_->setWindowTitle("Sign in");
        auto* layout = new QVBoxLayout(dialog_.get());
        layout->addWidget(new QLabel(QString::fromUtf8(SignInFlow::waitingText.data(),
                                                       static_cast<int>(SignInFlow::waitingText.size()))));
        auto* buttons = new QDialogButtonBox;
        buttons->addButton(QString::fromUtf8(SignInFlow::cancelButton.data(),
                                             static_cast<int>(SignInFlow::cancelButton.size())),
                           QDialogButtonBox::RejectRole);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_.get(), &QDialog::reject);
        // Cancel, Escape and the close button all end in rejected; `hide`
        // does not, so a finished sign-in never reports a cancel.
        QObject::connect(dialog_.get(), &QDialog::rejected, dialog_.get(), [this] {
            if (auto cancel = std::exchange(onCancel_, {})) cancel();
        });
    }
    fitToScreen(*dialog_);
    raiseAndActivate(*dialog_);
}

void SignInWaitDialog::hide() {
    onCancel_ = {};
    if (dialog_) dialog_->hide();
}

}  // namespace zorvimate
