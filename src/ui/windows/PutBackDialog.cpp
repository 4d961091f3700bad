/*
 * Draws a modal sheet that lists calendars and writes stored history into the chosen one. The
 * state lives in a shared sheet object: clicks and typing change it, its load and put-back calls
 * report through callbacks, and both paths end in `render()`, which brings the widgets in line
 * with that state. Calendar rows are rebuilt only when the list differs from the one last shown;
 * other changes update the existing widgets. `start()` has to be called after construction to
 * fetch the calendars.
 */
#include "ui/windows/PutBackDialog.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QRadioButton>

#include "core/edition/FeedProvider.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/edition/Product.hpp"
#include "ui/settings/SettingsStyle.hpp"

namespace zorvimate {
namespace {

/// Operations that forward to the real ones only while the dialog lives.
std::function<void()> guarded(const std::shared_ptr<bool>& alive, std::function<void()> action) {
    return [weak = std::weak_ptr<bool>(alive), action = std::move(action)] {
        // The locked pointer is dropped before the action runs, so this tests for the dialog
        // without keeping it alive. It therefore relies on callbacks arriving on the thread that
        // destroys the dialog.
        if (weak.lock()) action();
    };
}

}  // namespace

PutBackDialog::PutBackDialog(PutBackSheet::Operations& operations, const std::string& serviceLabel, QWidget* parent)
    : QDialog(parent),
      operations_(operations),
      sheet_(std::make_shared<PutBackSheet>()),
      alive_(std::make_shared<bool>(true)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QString::fromStdString("Put your history back into " + serviceLabel), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    title->setFont(headline);
    layout->addWidget(title);

    explanation_ = new QLabel(this);
    explanation_->setWordWrap(true);
    SettingsStyle::makeSecondary(explanation_);
    layout->addWidget(explanation_);

    loadingLabel_ = new QLabel("Looking for your calendars…", this);
    // The list area has the same minimum height, so the sheet keeps its space when one replaces
    // the other.
    loadingLabel_->setMinimumHeight(150);
    loadingLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    layout->addWidget(loadingLabel_);

    listArea_ = new QWidget(this);
    listArea_->setMinimumHeight(150);
    listLayout_ = new QVBoxLayout(listArea_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setAlignment(Qt::AlignTop);
    layout->addWidget(listArea_);
    rows_ = new QButtonGroup(this);
    // Each radio button sits in its own row widget, and Qt's automatic exclusivity covers only
    // siblings, so the group is what keeps a single row checked.
    rows_->setExclusive(true);

    newName_ = new QLineEdit(this);
    // `textEdited` fires for typing but not for `setText`, so the `setText` in `render()` cannot
    // loop back here.
    connect(newName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        sheet_->newName = text.toStdString();
        render();
    });

    busyArea_ = new QWidget(this);
    auto* busyLayout = new QVBoxLayout(busyArea_);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->setSpacing(4);
    bar_ = new QProgressBar(busyArea_);
    bar_->setTextVisible(false);
    progress_ = new QLabel(busyArea_);
    QFont bold = progress_->font();
    bold.setBold(true);
    progress_->setFont(bold);
    progress_->setStyleSheet("color: #1a7f37;");
    busyLayout->addWidget(bar_);
    busyLayout->addWidget(progress_);
    layout->addWidget(busyArea_);

    result_ = new QLabel(this);
    result_->setWordWrap(true);
    result_->setFont(bold);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result_->setMargin(10);
    layout->addWidget(result_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new QPushButton("Cancel", this);
    putBack_ = new QPushButton("Put back", this);
    // Dialog buttons are auto-default in Qt: with the focus on it, this one would otherwise take
    // Enter from "Put back".
    close_->setAutoDefault(false);
    putBack_->setDefault(true);
    buttons->addWidget(close_);
    buttons->addWidget(putBack_);
    layout->addLayout(buttons);

    connect(close_, &QPushButton::clicked, this, &PutBackDialog::reject);
    connect(putBack_, &QPushButton::clicked, this, [this] {
        if (!sheet_->canPutBack()) return;
        sheet_->putBack(operations_, Product::current().name, guarded(alive_, [this] { render(); }));
        // Draws the new state at once instead of waiting for the first callback.
        render();
    });
    render();
}

PutBackDialog::PutBackDialog(std::unique_ptr<PutBackSheet::Operations> operations, const std::string& serviceLabel,
                             QWidget* parent)
    : PutBackDialog(*operations, serviceLabel, parent) {
    // The delegated constructor has already bound `operations_` to this object and rendered
    // through it. Moving the pointer leaves the object at the same address, so the reference stays
    // valid. The pointer must not be null.
    ownOperations_ = std::move(operations);
}

// The token expires before the members and child widgets go, so a guarded callback arriving during
// teardown does nothing.
PutBackDialog::~PutBackDialog() { alive_.reset(); }

void PutBackDialog::start() {
    sheet_->load(operations_, Product::current().name, true, guarded(alive_, [this] { render(); }));
    render();
}

// Qt sends Escape and the window's close request through this virtual too, so one check covers
// every way to dismiss the sheet.
void PutBackDialog::reject() {
    // Escape and the close button do nothing while a put-back runs.
    if (sheet_->busy) return;
    QDialog::reject();
}

bool PutBackDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == newName_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn)) {
        choose(std::string(PutBackSheet::newCalendar));
    }
    // The event is not consumed, so the field still gets its click or focus after its row is
    // chosen.
    return QDialog::eventFilter(watched, event);
}

// The id is not checked against the list; one that matches no row is still stored as the
// selection.
void PutBackDialog::choose(const std::string& id) {
    sheet_->selection = id;
    render();
}

void PutBackDialog::rebuildList() {
    for (QAbstractButton* button : rows_->buttons()) {
        rows_->removeButton(button);
        // Deletion is deferred because a rebuild can start inside this button's own click signal.
        // Removing it from the group first keeps `render()` from visiting it.
        button->deleteLater();
    }
    // The name field outlives its row: detached here, it is not deleted with the old row and moves
    // into the new one below.
    newName_->setParent(nullptr);
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();  // gone from the sheet now, freed when the loop next runs
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto& calendar : sheet_->calendars) {
        auto* row = new QWidget(listArea_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* radio = new QRadioButton(QString::fromStdString(calendar.name), row);
        radio->setProperty("calendarId", QString::fromStdString(calendar.id));
        rows_->addButton(radio);
        rowLayout->addWidget(radio);
        if (calendar.current) {
            auto* note = new QLabel("your schedule syncs here", row);
            QFont caption = note->font();
            caption.setPointSizeF(caption.pointSizeF() * 0.85);
            note->setFont(caption);
            SettingsStyle::makeSecondary(note);
            rowLayout->addWidget(note);
        }
        rowLayout->addStretch(1);
        connect(radio, &QRadioButton::clicked, this, [this, id = calendar.id] { choose(id); });
        listLayout_->addWidget(row);
    }
    auto* row = new QWidget(listArea_);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* radio = new QRadioButton("A new calendar named", row);
    radio->setProperty("calendarId", QString::fromStdString(std::string(PutBackSheet::newCalendar)));
    rows_->addButton(radio);
    rowLayout->addWidget(radio);
    newName_->setParent(row);
    rowLayout->addWidget(newName_, 1);
    connect(radio, &QRadioButton::clicked, this, [this] { choose(std::string(PutBackSheet::newCalendar)); });
    // A click into the name field chooses its row too.
    newName_->installEventFilter(this);
    listLayout_->addWidget(row);
    // Remembered so that `render()` can tell whether the rows are out of date.
    shownCalendars_ = sheet_->calendars;
}

void PutBackDialog::render() {
    const PutBackSheet& sheet = *sheet_;
    explanation_->setText(QString::fromStdString(
        std::to_string(operations_.historyCount()) + " past " + FeedProvider::current().eventNounPlural +
        " are kept on this " + std::string(PlatformWords::computer) +
        ". Select the calendar to write them into, then press Put back. Only the ones that calendar does not "
        "already have are written, so nothing is doubled - and this does not change where your schedule syncs."));
    loadingLabel_->setVisible(sheet.loading);
    listArea_->setVisible(!sheet.loading);
    // With no calendars both lists are empty and compare equal; the button check still builds the
    // "new calendar" row the first time. Skipping needless rebuilds also leaves the name field in
    // place while someone types.
    if (!sheet.loading && (shownCalendars_ != sheet.calendars || rows_->buttons().isEmpty())) rebuildList();
    listArea_->setEnabled(!sheet.busy);
    for (QAbstractButton* button : rows_->buttons()) {
        const bool chosen = sheet.selection && button->property("calendarId").toString().toStdString() == *sheet.selection;
        // Qt ignores unchecking the checked button of an exclusive group, so the old row clears
        // when the chosen one is checked. `setChecked` does not emit `clicked`, so `choose()` is
        // not called again.
        if (button->isChecked() != chosen) button->setChecked(chosen);
    }
    // Setting the same text again would move the cursor to the end after each keystroke in the
    // middle.
    if (newName_->text().toStdString() != sheet.newName) newName_->setText(QString::fromStdString(sheet.newName));

    busyArea_->setVisible(sheet.busy);
    if (sheet.total < 1) {
        bar_->setRange(0, 0);  // indeterminate
    } else {
        // With a total of 40 and 10 done, the bar stands at a quarter.
        bar_->setRange(0, sheet.total);
        bar_->setValue(sheet.done);
    }
    progress_->setText(QString::fromStdString(sheet.progress.empty() ? "Working…" : sheet.progress));

    const bool showResult = !sheet.busy && !sheet.result.empty();
    result_->setVisible(showResult);
    result_->setText(QString::fromStdString((sheet.failed ? "⚠ " : "✓ ") + sheet.result));
    result_->setStyleSheet(sheet.failed ? "background: rgba(255,59,48,26); border-radius: 8px;"
                                        : "background: rgba(52,199,89,26); border-radius: 8px;");

    close_->setText(QString::fromStdString(sheet.closeTitle()));
    close_->setEnabled(!sheet.busy);
    putBack_->setEnabled(sheet.canPutBack());
}

}  // namespace zorvimate
