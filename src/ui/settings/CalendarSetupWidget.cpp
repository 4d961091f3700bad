/*
 * Shows one provider's account and calendar rows, and passes their clicks to a presenter the
 * widget owns. The presenter's own changes, a new settings version and a new sync status each lead
 * to update(), which redraws the rows and messages and then the picker sheet. A calendar request
 * from the app model goes to the presenter instead. The listeners on the model check a shared flag
 * first, so that a call arriving after the widget is gone does nothing.
 */
#include "ui/settings/CalendarSetupWidget.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppModel.hpp"
#include "ui/settings/CalendarPickerDialog.hpp"
#include "ui/settings/SettingsStyle.hpp"

namespace zorvimate {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Changes the text colour in a copy of the label's palette, which leaves its other colours as they
// were.
void tone(QLabel* label, SettingsStyle::Tone t) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SettingsStyle::color(t));
    label->setPalette(palette);
}

}  // namespace

CalendarSetupWidget::CalendarSetupWidget(AppModel& model, CalendarSetupActions& actions, const ProviderDef& provider,
                                         QWidget* parent)
    : QWidget(parent), presenter_(provider, actions) {
    setObjectName(q("calendar-" + provider.id));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    // Fills the two members through references and returns the layout, so that the caller can put
    // more into the row.
    const auto row = [&](QLabel*& label, QPushButton*& button, const char* name) {
        auto* h = new QHBoxLayout;
        label = new QLabel;
        button = new QPushButton;
        button->setObjectName(name);
        h->addWidget(label);
        h->addStretch(1);
        h->addWidget(button);
        v->addLayout(h);
        return h;
    };
    QHBoxLayout* accountLine = row(account_, accountButton_, "accountButton");
    signInAgain_ = new QPushButton(q("Sign in\u2026"));
    signInAgain_->setObjectName("signInAgain");
    // The row holds the label at 0, the stretch at 1 and the account button at 2, so this button
    // goes in at 2 and stands just left of the account button.
    accountLine->insertWidget(accountLine->indexOf(accountButton_), signInAgain_);
    row(calendar_, calendarButton_, "calendarButton");
    signingIn_ = SettingsStyle::callout("", SettingsStyle::Tone::green);
    message_ = SettingsStyle::caption("", SettingsStyle::Tone::orange, true);
    message_->setObjectName("message");
    v->addWidget(signingIn_);
    v->addWidget(message_);
    connect(accountButton_, &QPushButton::clicked, this, [this] {
        // The row is read again at the click, so the action fits the state at that moment.
        // Unlocking comes before signing out, and signing in is what remains when neither applies.
        const AccountRow account = presenter_.accountRow();
        if (account.unlock) {
            presenter_.unlock();
        } else if (account.signOut) {
            presenter_.signOut();
        } else {
            presenter_.signIn();
        }
    });
    // The same sign-in the banner's fix button starts through the calendar request.
    connect(signInAgain_, &QPushButton::clicked, this, [this] { presenter_.signIn(); });
    connect(calendarButton_, &QPushButton::clicked, this, [this] { presenter_.loadCalendars(); });
    // Has to exist before the first update(), which uses the picker without a null check.
    picker_ = new CalendarPickerDialog(presenter_, this);
    presenter_.onChange([this] { update(); });
    QPointer<CalendarSetupWidget> self(this);
    // The listeners hold their own share of the flag, so it can be read after the widget is
    // destroyed. The QPointer alone is not enough: it is still set while this class's members are
    // being torn down.
    const auto alive = alive_;
    model.calendarRequest.listen([self, alive](const std::optional<std::string>& request) {
        if (*alive && self) self->presenter_.calendarRequestChanged(request);
    });
    model.settingsVersion.listen([self, alive](const int&) {
        if (*alive && self) self->update();
    });
    model.status.listen([self, alive](const SyncStatus&) {
        if (*alive && self) self->update();
    });
    update();
}

// Clears the flag before any member is destroyed, so a listener called from then on returns
// without touching the presenter.
CalendarSetupWidget::~CalendarSetupWidget() { *alive_ = false; }

// Hides QWidget::update(), which just schedules a repaint and is not virtual: a call through a
// QWidget pointer would repaint and refresh nothing.
void CalendarSetupWidget::update() {
    const AccountRow account = presenter_.accountRow();
    account_->setText(q(account.label));
    tone(account_, account.secondary ? SettingsStyle::Tone::secondary : SettingsStyle::Tone::normal);
    accountButton_->setText(q(account.button));
    accountButton_->setEnabled(account.enabled);
    // An empty title means there is nothing to offer, and the button goes away instead of standing
    // there blank.
    accountButton_->setVisible(!account.button.empty());
    signInAgain_->setVisible(account.signInAgain);
    signInAgain_->setEnabled(account.signInAgainEnabled);
    const CalendarRow calendar = presenter_.calendarRow();
    calendar_->setText(q(calendar.label));
    tone(calendar_, calendar.inUse ? SettingsStyle::Tone::normal : SettingsStyle::Tone::secondary);
    calendarButton_->setText(q(calendar.button));
    calendarButton_->setEnabled(calendar.enabled);
    signingIn_->setText(q(presenter_.signingInText()));
    signingIn_->setVisible(!presenter_.signingInText().empty());
    message_->setText(q(presenter_.message()));
    message_->setVisible(!presenter_.message().empty());
    // The sheet shares this presenter and is refreshed from here, which is also how it opens and
    // closes.
    picker_->update();
}

}  // namespace zorvimate
