#include "ui/settings/FeedSetupWidget.hpp"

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

void syncText(QLineEdit* field, const std::string& text) {
    if (field->text().toStdString() != text) field->setText(q(text));
}

}  // namespace

FeedSetupWidget::FeedSetupWidget(FeedSetupActions& actions, QWidget* parent)
    : QGroupBox(parent), presenter_(actions) {
    setObjectName("feedSetup");
    const FeedSetupTexts texts = FeedSetupPresenter::texts(Product::current());
    setTitle(q(texts.header));
    auto* v = new QVBoxLayout(this);
    v->addWidget(SettingsStyle::callout(texts.intro, SettingsStyle::Tone::secondary));
    paused_ = SettingsStyle::callout("", SettingsStyle::Tone::red);
    v->addWidget(paused_);
    auto* form = new QFormLayout;
    link_ = new QLineEdit;
    link_->setObjectName("link");
    link_->setPlaceholderText(QString::fromUtf8(FeedSetupTexts::linkPlaceholder));
    username_ = new QLineEdit;
    username_->setObjectName("username");
    password_ = new QLineEdit;
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(q(texts.linkLabel), link_);
    form->addRow(q(texts.usernameLabel), username_);
    if (!texts.usernameHint.empty()) form->addRow(SettingsStyle::caption(texts.usernameHint));
    form->addRow(q(texts.passwordLabel), password_);
    v->addLayout(form);
    if (!texts.steps.empty()) {
        v->addWidget(SettingsStyle::caption(texts.stepsHeading, SettingsStyle::Tone::normal));
        for (const auto& step : texts.steps) v->addWidget(SettingsStyle::caption(step));
    }
    auto* buttons = new QHBoxLayout;
    check_ = new QPushButton;
    check_->setObjectName("checkAndSave");
    check_->setDefault(true);
    forget_ = new QPushButton("Forget");
    forget_->setObjectName("forget");
    progress_ = SettingsStyle::callout("", SettingsStyle::Tone::green);
    buttons->addWidget(check_);
    buttons->addWidget(forget_);
    buttons->addStretch(1);
    buttons->addWidget(progress_);
    v->addLayout(buttons);
    result_ = SettingsStyle::caption("", SettingsStyle::Tone::green, true);
    result_->setObjectName("result");
    v->addWidget(result_);
    v->addWidget(SettingsStyle::caption(texts.footnote));

    connect(link_, &QLineEdit::textEdited, this, [this](const QString& t) { presenter_.setLink(t.toStdString()); });
    connect(username_, &QLineEdit::textEdited, this,
            [this](const QString& t) { presenter_.setUsername(t.toStdString()); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& t) { presenter_.setPassword(t.toStdString()); });
    connect(link_, &QLineEdit::returnPressed, this, [this] { presenter_.checkAndSave(); });
    connect(check_, &QPushButton::clicked, this, [this] { presenter_.checkAndSave(); });
    connect(forget_, &QPushButton::clicked, this, [this] { presenter_.forget(); });
    presenter_.onChange([this] { update(); });
    update();
}

void FeedSetupWidget::showEvent(QShowEvent* event) {
    presenter_.shown();
    QGroupBox::showEvent(event);
}

void FeedSetupWidget::update() {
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
    const auto& result = presenter_.result();
    result_->setVisible(result.has_value());
    if (result) {
        result_->setText(q(result->message));
        QPalette palette = result_->palette();
        palette.setColor(QPalette::WindowText,
                         SettingsStyle::color(result->ok ? SettingsStyle::Tone::green : SettingsStyle::Tone::red));
        result_->setPalette(palette);
    }
}

}  // namespace zorvimate
