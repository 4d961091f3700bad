/*
 * Builds the sheet once, then redraws it from the presenter. Typing and clicks go straight to the
 * presenter, and update() copies the presenter's answers back into the widgets and opens or hides
 * the sheet. The dialog does not subscribe to changes, so its owner has to call update() after
 * each one. The rows of the calendar list are the one part made anew, and just when the entries
 * differ from those last shown.
 */
#include "ui/settings/CalendarPickerDialog.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/settings/SettingsStyle.hpp"

namespace zorvimate {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The presenter is kept by reference and must stay alive as long as the sheet can take clicks or
// be updated.
CalendarPickerDialog::CalendarPickerDialog(CalendarSetupPresenter& presenter, QWidget* parent)
    : QDialog(parent), presenter_(presenter) {
    setObjectName("calendarPicker");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(12);
    headline_ = SettingsStyle::callout("", SettingsStyle::Tone::normal, true);
    intro_ = SettingsStyle::callout("", SettingsStyle::Tone::secondary);
    // The rows sit in a widget of their own so that update() can hide the whole list in one call.
    listBox_ = new QWidget;
    listBox_->setMinimumHeight(120);
    list_ = new QVBoxLayout(listBox_);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setAlignment(Qt::AlignTop);
    forgetNote_ = SettingsStyle::caption("");
    divider_ = new QFrame;
    divider_->setFrameShape(QFrame::HLine);
    orNew_ = SettingsStyle::callout("Or make a new calendar", SettingsStyle::Tone::normal, true);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("New calendar name"));
    name_ = new QLineEdit;
    name_->setObjectName("newName");
    nameRow->addWidget(name_, 1);
    history_ = new QCheckBox;
    history_->setObjectName("includeHistory");
    historyNote_ = SettingsStyle::caption("");
    googleHint_ = SettingsStyle::caption("");
    bar_ = new QProgressBar;
    progress_ = SettingsStyle::callout("", SettingsStyle::Tone::green, true);
    progress_->setObjectName("progress");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel");
    create_ = new QPushButton("Create");
    create_->setObjectName("create");
    // As the default button of a dialog, Create is also what Return in the name field presses.
    create_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    // The order here is the order on screen. Adding a widget to the layout also hands it to the
    // dialog, which then owns it.
    for (QWidget* w : std::initializer_list<QWidget*>{headline_, intro_, listBox_, forgetNote_, divider_, orNew_}) {
        v->addWidget(w);
    }
    v->addLayout(nameRow);
    for (QWidget* w : std::initializer_list<QWidget*>{history_, historyNote_, googleHint_, bar_, progress_}) {
        v->addWidget(w);
    }
    v->addLayout(buttons);

    // textEdited and clicked fire for the person's input but not for setText or setChecked, so the
    // values update() writes do not come back to the presenter as edits.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { presenter_.setNewName(text.toStdString()); });
    connect(history_, &QCheckBox::clicked, this, [this](bool on) { presenter_.setIncludeHistory(on); });
    connect(cancel_, &QPushButton::clicked, this, [this] { presenter_.cancel(); });
    connect(create_, &QPushButton::clicked, this, [this] { presenter_.create(); });
}

// QDialog::reject() is not called, so the sheet stays open until the presenter stops asking for it
// and update() hides it.
void CalendarPickerDialog::reject() {
    // Escape: the same as Cancel, which does nothing while a creation runs.
    presenter_.cancel();
}

void CalendarPickerDialog::fillList(const PickerView& view) {
    // Unchanged entries keep their rows, so an update that concerns something else, such as a
    // typed letter, does not replace a button that is being used or has the focus.
    if (view.entries == shownEntries_) return;
    shownEntries_ = view.entries;
    SettingsStyle::clear(list_);
    for (const auto& entry : view.entries) {
        auto* row = new QWidget;
        row->setObjectName(q("entry-" + entry.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(q(entry.name)));
        if (!entry.tag.empty()) {
            auto* tag = entry.inUse ? SettingsStyle::caption(entry.tag, SettingsStyle::Tone::accent)
                                    : SettingsStyle::caption(entry.tag);
            tag->setWordWrap(false);
            h->addWidget(tag);
        }
        h->addStretch(1);
        auto* use = new QPushButton("Use");
        use->setObjectName("use");
        use->setEnabled(entry.useEnabled);
        // The id is copied into the handler because entry belongs to the view, which is gone once
        // update() returns, long before a click.
        connect(use, &QPushButton::clicked, this, [this, id = entry.id] { presenter_.use(id); });
        h->addWidget(use);
        if (entry.showForget) {
            auto* forget = new QPushButton("Forget");
            forget->setObjectName("forget");
            forget->setEnabled(entry.forgetEnabled);
            connect(forget, &QPushButton::clicked, this, [this, id = entry.id] { presenter_.forget(id); });
            h->addWidget(forget);
        }
        list_->addWidget(row);
    }
}

void CalendarPickerDialog::update() {
    if (!presenter_.showPicker()) {
        // hide() is used because reject() would send another cancel to the presenter.
        if (isVisible()) hide();
        return;
    }
    const PickerView view = presenter_.picker();
    headline_->setText(q(view.headline));
    intro_->setText(q(view.intro));
    fillList(view);
    // The list, the divider and the "Or make a new calendar" heading come and go together; without
    // a list the sheet is just the form for a new calendar.
    listBox_->setVisible(view.showList);
    forgetNote_->setText(q(view.forgetNote));
    forgetNote_->setVisible(!view.forgetNote.empty());
    divider_->setVisible(view.showList);
    orNew_->setVisible(view.showList);
    // Writing the text moves the cursor to the end, so it is written only when it differs;
    // otherwise typing in the middle of a name would throw the cursor out of place.
    if (name_->text().toStdString() != presenter_.newName()) name_->setText(q(presenter_.newName()));
    history_->setText(q(view.historyLabel));
    history_->setChecked(presenter_.includeHistory());
    history_->setVisible(!view.historyLabel.empty());
    historyNote_->setText(q(view.historyNote));
    historyNote_->setVisible(!view.historyNote.empty());
    googleHint_->setText(q(view.googleHint));
    googleHint_->setVisible(!view.googleHint.empty());
    // Progress that cannot be counted shows as text alone, without the bar.
    bar_->setVisible(view.showProgress && !view.indeterminate);
    // The range goes first because QProgressBar ignores a value outside its current range: going
    // from a total of 10 to one of 50 with 20 done, a value set first would be lost.
    bar_->setRange(0, view.progressTotal);
    bar_->setValue(view.progressDone);
    progress_->setText(q(view.progressText));
    progress_->setVisible(view.showProgress);
    cancel_->setEnabled(view.cancelEnabled);
    create_->setEnabled(view.createEnabled);
    // Opening comes last, so the sheet appears already filled. open() returns at once, and the
    // check keeps later updates from opening it again.
    if (!isVisible()) open();
}

}  // namespace zorvimate
