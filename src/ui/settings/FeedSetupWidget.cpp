/*
 * Shows the form for the feed's link, username and password, and keeps it in step with a presenter
 * the widget owns. Typing goes to the presenter field by field; the button and Return both go
 * through checkAndSave(), and each change the presenter reports comes back through update(), which
 * rewrites the whole form. Much of the work in update() keeps the form steady around a check: the
 * cursor, the keyboard focus and the height of the result line must not jump while it starts and
 * ends.
 */
#include "ui/settings/FeedSetupWidget.hpp"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/settings/SettingsStyle.hpp"

namespace zorvimate {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// setText moves the cursor to the end, so a field that already holds the text is left alone.
// Without this, each letter typed in the middle of a link would send the cursor to its end.
void syncText(QLineEdit* field, const std::string& text) {
    if (field->text().toStdString() != text) field->setText(q(text));
}

}  // namespace

FeedSetupWidget::FeedSetupWidget(FeedSetupActions& actions, QWidget* parent)
    : QGroupBox(parent), presenter_(actions) {
    setObjectName("feedSetup");
    // The texts are read once, here; a later update() does not change the labels, hints or steps.
    const FeedSetupTexts texts = FeedSetupPresenter::texts(Product::current());
    setTitle(q(texts.header));
    auto* v = new QVBoxLayout(this);
    v->addWidget(SettingsStyle::callout(texts.intro, SettingsStyle::Tone::secondary));
    paused_ = SettingsStyle::callout("", SettingsStyle::Tone::red);
    v->addWidget(paused_);
    // While the keyring cannot give what is stored, this line and the unlock
    // stand where the fields would show nothing.
    unreadable_ = SettingsStyle::callout("", SettingsStyle::Tone::orange);
    unreadable_->setObjectName("keyringUnreadable");
    v->addWidget(unreadable_);
    unlock_ = new QPushButton;
    unlock_->setObjectName("unlockKeyring");
    auto* unlockRow = new QHBoxLayout;
    unlockRow->addWidget(unlock_);
    unlockRow->addStretch(1);
    v->addLayout(unlockRow);
    // Holds the form, the steps and the buttons, so that one call hides them together. The result
    // line and the footnote are added to the outer layout and stay in place when the fields are
    // hidden.
    fields_ = new QWidget;
    auto* fieldsLayout = new QVBoxLayout(fields_);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    v->addWidget(fields_);
    auto* form = new QFormLayout;
    link_ = new QLineEdit;
    link_->setObjectName("link");
    link_->setPlaceholderText(QString::fromUtf8(FeedSetupTexts::linkPlaceholder));
    SettingsStyle::keepPlaceholderReadable(link_);
    username_ = new QLineEdit;
    username_->setObjectName("username");
    password_ = new QLineEdit;
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(q(texts.linkLabel), link_);
    form->addRow(q(texts.usernameLabel), username_);
    if (!texts.usernameHint.empty()) form->addRow(SettingsStyle::caption(texts.usernameHint));
    form->addRow(q(texts.passwordLabel), password_);
    fieldsLayout->addLayout(form);
    if (!texts.steps.empty()) {
        fieldsLayout->addWidget(SettingsStyle::caption(texts.stepsHeading, SettingsStyle::Tone::normal));
        for (const auto& step : texts.steps) fieldsLayout->addWidget(SettingsStyle::caption(step));
    }
    auto* buttons = new QHBoxLayout;
    check_ = new QPushButton;
    check_->setObjectName("checkAndSave");
    check_->setDefault(true);
    forget_ = new QPushButton("Forget");
    forget_->setObjectName("forget");
    // The button keeps one width for both its titles, and the progress line
    // keeps its place while hidden and never wraps, so nothing in the row
    // moves when a check starts or ends.
    check_->setText(QString::fromUtf8("Checking\u2026"));
    // The width is measured with the longer-lived title still to come: if "Checking…" needs 90
    // pixels and the usual title 120, the minimum becomes 120, and the button does not shrink when
    // the title changes.
    const int checkingWidth = check_->sizeHint().width();
    check_->setText(q(presenter_.checkTitle()));
    check_->setMinimumWidth(std::max(checkingWidth, check_->sizeHint().width()));
    progress_ = SettingsStyle::callout("", SettingsStyle::Tone::green);
    progress_->setObjectName("progress");
    progress_->setWordWrap(false);
    QSizePolicy keep = progress_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keep);
    buttons->addWidget(check_);
    buttons->addWidget(forget_);
    buttons->addStretch(1);
    buttons->addWidget(progress_);
    fieldsLayout->addLayout(buttons);
    result_ = SettingsStyle::caption("", SettingsStyle::Tone::green, true);
    result_->setObjectName("result");
    v->addWidget(result_);
    v->addWidget(SettingsStyle::caption(texts.footnote));

    // textEdited reports typing but not setText, so what update() writes into a field is not sent
    // back as an edit.
    connect(link_, &QLineEdit::textEdited, this, [this](const QString& t) { presenter_.setLink(t.toStdString()); });
    connect(username_, &QLineEdit::textEdited, this,
            [this](const QString& t) { presenter_.setUsername(t.toStdString()); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& t) { presenter_.setPassword(t.toStdString()); });
    // Return in any of the three fields is the same as the button.
    for (QLineEdit* field : {link_, username_, password_}) {
        connect(field, &QLineEdit::returnPressed, this, [this] { checkAndSave(); });
    }
    connect(check_, &QPushButton::clicked, this, [this] { checkAndSave(); });
    connect(forget_, &QPushButton::clicked, this, [this] { presenter_.forget(); });
    connect(unlock_, &QPushButton::clicked, this, [this] { presenter_.unlock(); });
    // Registered after the widgets are made, because update() uses them without null checks. The
    // direct call below then fills in the first state.
    presenter_.onChange([this] { update(); });
    update();
}

// Runs each time the group is shown, not just the first, and tells the presenter before Qt handles
// the event.
void FeedSetupWidget::showEvent(QShowEvent* event) {
    presenter_.shown();
    QGroupBox::showEvent(event);
}

void FeedSetupWidget::checkAndSave() {
    // Return in a field arrives here even while the button is disabled, so the presenter is asked
    // again; otherwise Return could start a check that the button refuses.
    if (!presenter_.checkEnabled()) return;
    // The button is disabled while the check runs, which sends the keyboard
    // focus on to the next control; it comes back here when the check ends.
    focusBeforeCheck_ = QApplication::focusWidget();
    // Comes after the focus is noted, since this call may already lead to update() and disable the
    // button.
    presenter_.checkAndSave();
}

// Hides QWidget::update(), as a full refresh from the presenter rather than a repaint. The buttons
// are enabled before the focus is handed back, and the result line's space is settled before the
// line is hidden; both orders matter.
void FeedSetupWidget::update() {
    const std::string unreadable = presenter_.unreadableNotice();
    unreadable_->setText(q(unreadable));
    unreadable_->setVisible(!unreadable.empty());
    unlock_->setText(q(presenter_.unlockTitle()));
    unlock_->setVisible(presenter_.unlockShown());
    unlock_->setEnabled(presenter_.unlockEnabled());
    fields_->setVisible(presenter_.fieldsShown());
    const std::string paused = presenter_.pausedWarning();
    paused_->setText(q(paused));
    paused_->setVisible(!paused.empty());
    syncText(link_, presenter_.link());
    syncText(username_, presenter_.username());
    syncText(password_, presenter_.password());
    check_->setText(q(presenter_.checkTitle()));
    check_->setEnabled(presenter_.checkEnabled());
    forget_->setVisible(presenter_.forgetShown());
    forget_->setEnabled(presenter_.forgetEnabled());
    progress_->setText(q(presenter_.progressText()));
    progress_->setVisible(presenter_.checking());
    // Waits until no check is running, and does nothing when no focus was noted. The button has
    // been enabled again above; before that, the test for an enabled widget would fail and the
    // focus would be lost.
    if (!presenter_.checking() && focusBeforeCheck_) {
        // The noted widget is cleared as it is taken, so the focus is given back once and later
        // updates do not pull it away from where the person has moved. The QPointer is null if the
        // widget has been deleted meanwhile.
        const QPointer<QWidget> back = std::exchange(focusBeforeCheck_, nullptr);
        if (back && back->isVisible() && back->isEnabled()) back->setFocus(Qt::OtherFocusReason);
    }
    const auto& result = presenter_.result();
    // A check clears the last result; its line stays reserved while the
    // check runs, so the rows do not close up and open again.
    QSizePolicy reserve = result_->sizePolicy();
    // The label's old text tells whether there was a line to keep. On a first check it is empty
    // and no space is held; after an earlier result the hidden label keeps its height until the
    // check ends. With no check running, a missing result gives the space up.
    reserve.setRetainSizeWhenHidden(presenter_.checking() && !result_->text().isEmpty());
    result_->setSizePolicy(reserve);
    result_->setVisible(result.has_value());
    // Without a result the old text stays in the hidden label on purpose: clearing it would empty
    // the text tested above, and the reserved line would collapse during the check.
    if (result) {
        result_->setText(q(result->message));
        // The same label serves success and failure, so its colour is set anew with each result:
        // green when it is ok, red when not.
        QPalette palette = result_->palette();
        palette.setColor(QPalette::WindowText,
                         SettingsStyle::color(result->ok ? SettingsStyle::Tone::green : SettingsStyle::Tone::red));
        result_->setPalette(palette);
    }
}

}  // namespace zorvimate
