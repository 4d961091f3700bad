#include "ui/QuestionDialog.hpp"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvimate {

QuestionDialog::QuestionDialog(const Question& question, QWidget* parent)
    : QDialog(parent, question.details.empty() ? Qt::Dialog : Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName("question");
    setWindowTitle(QString::fromStdString(question.title));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QString::fromStdString(question.title));
    auto bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* message = new QLabel(QString::fromStdString(question.message));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    layout->addWidget(message);

    if (!question.details.empty()) {
        details_ = new QPlainTextEdit(QString::fromStdString(question.details));
        details_->setReadOnly(true);
        details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        details_->setMinimumSize(540, 340);
        details_->document()->setDocumentMargin(8);
        auto font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(12);
        details_->setFont(font);
        layout->addWidget(details_, 1);
    } else {
        setMinimumWidth(420);
    }

    auto* box = new QDialogButtonBox;
    for (std::size_t i = 0; i < question.buttons.size(); ++i) {
        auto* button = box->addButton(QString::fromStdString(question.buttons[i]), QDialogButtonBox::ActionRole);
        // With no default, Return must not press a button, the focused one included.
        button->setAutoDefault(false);
        button->setDefault(!question.noDefaultButton && i == 0);
        connect(button, &QPushButton::clicked, this, [this, i] {
            answer_ = static_cast<int>(i);
            accept();
        });
        buttons_.push_back(button);
    }
    layout->addWidget(box);
    if (details_) details_->setFocus();
}

}  // namespace zorvimate
