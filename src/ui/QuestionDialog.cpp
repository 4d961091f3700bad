#include "ui/QuestionDialog.hpp"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

namespace zorvimate {

namespace {

// A long text asks for about 540 × 340 but gives way, and scrolls, where the
// screen has less room (a scaled screen, a small laptop).
class DetailsBox final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override { return {540, 340}; }
    QSize minimumSizeHint() const override { return {240, 90}; }
};

}  // namespace

QString unbrokenAddresses(const QString& message) {
    // A word joiner between the characters of an address forbids a line
    // break there; it takes no room and is not drawn.
    static const QRegularExpression address(QStringLiteral("https?://\\S+"));
    QString shown;
    qsizetype from = 0;
    for (auto it = address.globalMatch(message); it.hasNext();) {
        const auto match = it.next();
        shown += message.mid(from, match.capturedStart() - from);
        const QString found = match.captured();
        for (qsizetype i = 0; i < found.size(); ++i) {
            if (i > 0 && !found[i].isLowSurrogate()) shown += QChar(0x2060);
            shown += found[i];
        }
        from = match.capturedEnd();
    }
    return shown + message.mid(from);
}

QuestionDialog::QuestionDialog(const Question& question, QWidget* parent)
    : QDialog(parent, question.details.empty() ? Qt::Dialog : Qt::Dialog | Qt::WindowStaysOnTopHint),
      buttonsOnly_(question.noDefaultButton) {
    setObjectName("question");
    setWindowTitle(QString::fromStdString(question.title));
    // A question only its buttons answer offers no close button either.
    if (buttonsOnly_) {
        setWindowFlag(Qt::CustomizeWindowHint);
        setWindowFlag(Qt::WindowTitleHint);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    }
    auto* layout = new QVBoxLayout(this);
    auto* texts = new QVBoxLayout;
    auto* heading = new QLabel(QString::fromStdString(question.title));
    auto bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    message_ = new QLabel(unbrokenAddresses(QString::fromStdString(question.message)));
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    texts->addWidget(message_);
    if (question.warning) {
        auto* top = new QHBoxLayout;
        sign_ = new QLabel;
        sign_->setObjectName("warningSign");
        const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        sign_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
        sign_->setAlignment(Qt::AlignTop);
        top->addWidget(sign_, 0, Qt::AlignTop);
        top->addLayout(texts, 1);
        layout->addLayout(top);
    } else {
        layout->addLayout(texts);
    }

    if (!question.details.empty()) {
        details_ = new DetailsBox(QString::fromStdString(question.details));
        details_->setReadOnly(true);
        details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        details_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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

void QuestionDialog::keyPressEvent(QKeyEvent* event) {
    if (buttonsOnly_ && event->key() == Qt::Key_Escape) return event->accept();
    QDialog::keyPressEvent(event);
}

void QuestionDialog::closeEvent(QCloseEvent* event) {
    // The window manager's close comes from outside (spontaneous); quitting
    // closes every window from inside and must not be refused.
    if (buttonsOnly_ && event->spontaneous()) return event->ignore();
    QDialog::closeEvent(event);
}

}  // namespace zorvimate
