/*
 * Builds one group box for each section of visible settings, fills it with a control per row, and
 * sends what the person changes back through the presenter. Changes in the model's sync status and
 * email notice, and those the presenter reports, end in scheduleRebuild, which merges them into
 * one rebuild on the next pass of the event loop. That rebuild notes scroll position and focus,
 * has rebuildRows throw the old controls away and make new ones from the presenter's values, then
 * restores both. No control is updated in place, so state that must survive belongs in the
 * presenter, the model, the hooks or the kept calendar sections.
 */
#include "ui/settings/SettingsRowsWidget.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppModel.hpp"
#include "app/settings/ModelSettingsActions.hpp"
#include "app/settings/SettingEditors.hpp"
#include "app/settings/SettingRows.hpp"
#include "app/settings/SettingsNotices.hpp"
#include "core/edition/EditionText.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "ui/settings/CalendarSetupWidget.hpp"
#include "ui/settings/SettingsStyle.hpp"
#include "ui/settings/SettingsWindowHooks.hpp"

namespace zorvimate {

namespace {

using Tone = SettingsStyle::Tone;
QString q(const std::string& text) { return QString::fromStdString(text); }

// An hour outside 0 to 23 makes an invalid QTime, which the locale formats as empty text. The
// fallback then applies, so 24 becomes "24:00" instead of a blank entry in the picker.
std::string hourText(int hour) {
    const QString text = QLocale().toString(QTime(hour, 0), QLocale::ShortFormat);
    return text.isEmpty() ? std::to_string(hour) + ":00" : text.toStdString();
}

// Returns a row without a parent; the layout it is added to takes it over. Callers go on working
// with the row's own layout: the reminder editor changes its margins and the number field appends
// its range caption, so the row must keep a layout of its own.
QWidget* labelled(const std::string& label, QWidget* control) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new QLabel(q(label)));
    h->addStretch(1);
    h->addWidget(control);
    return row;
}

}  // namespace

// Only a reference to the hooks is kept, so they must stay alive as long as this widget calls
// them. The first rebuild runs at the end of this constructor, before anyone can have set
// onRebuilt, so that build is not reported.
SettingsRowsWidget::SettingsRowsWidget(AppModel& model, ModelSettingsActions& actions,
                                       const SettingsWindowHooks& hooks, std::set<SettingGroup> groups,
                                       QWidget* parent)
    : QWidget(parent), model_(model), actions_(actions), hooks_(hooks), groups_(std::move(groups)),
      presenter_(model.settings(), actions) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    presenter_.onChange([this] { scheduleRebuild(); });
    // The listeners may be called when this widget is going or gone, so each holds its own share
    // of the flag. The flag turns false at the start of the destructor, whereas a QPointer clears
    // only in the base class destructor, when presenter_ has already been destroyed.
    const auto alive = alive_;
    QPointer<SettingsRowsWidget> self(this);
    model.settingsVersion.listen([self, alive](const int&) {
        if (*alive && self) self->presenter_.settingsVersionChanged();
    });
    model.status.listen([self, alive](const SyncStatus&) {
        if (*alive && self) self->scheduleRebuild();
    });
    model.emailNotice.listen([self, alive](const std::string&) {
        if (*alive && self) self->scheduleRebuild();
    });
    // The permission matters only where the notification rows are shown. It is asked for again
    // whenever the application becomes active, because the person may have changed it in the
    // desktop's settings meanwhile.
    if (groups_.count(SettingGroup::notifications) != 0) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) checkNotificationPermission();
        });
        checkNotificationPermission();
    }
    rebuild();
}

// Runs before the members are destroyed, so a listener called from here on returns without
// touching them.
SettingsRowsWidget::~SettingsRowsWidget() { *alive_ = false; }

// Null until a rebuild has made the section for that provider. Once made, the pointer stays valid
// for the life of this widget, even while its row is hidden.
CalendarSetupWidget* SettingsRowsWidget::calendarSection(const std::string& providerId) const {
    const auto found = calendars_.find(providerId);
    return found == calendars_.end() ? nullptr : found->second;
}

// Does nothing without the hook. The answer may come after this widget has been deleted, hence the
// guarded pointer in place of a plain this.
void SettingsRowsWidget::checkNotificationPermission() {
    if (!hooks_.notificationsDenied) return;
    QPointer<SettingsRowsWidget> self(this);
    hooks_.notificationsDenied([self](bool denied) {
        if (self) self->presenter_.setNotificationsDenied(denied);
    });
}

void SettingsRowsWidget::scheduleRebuild() {
    // Deferred: the control whose signal asked for it must outlive its handler.
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild runs, so a request made while rebuilding queues another pass
        // instead of being lost. Requests made before the timer fires share the one pass: three
        // changes in a single handler cost one rebuild.
        rebuildPending_ = false;
        rebuild();
    });
}

void SettingsRowsWidget::rebuild() {
    // A rebuild replaces every control, which would send the scroll area back
    // towards the top and the keyboard focus elsewhere: both are put back
    // where the person had them, on the new control of the same name.
    QScrollArea* scroll = nullptr;
    // Climbs all the way up because a scroll area's content sits in its viewport, not directly in
    // the area. Without a parent, or outside any scroll area, the pointer stays null and the
    // scroll steps are skipped.
    for (QWidget* up = parentWidget(); up && !scroll; up = up->parentWidget()) scroll = qobject_cast<QScrollArea*>(up);
    const int scrolledTo = scroll ? scroll->verticalScrollBar()->value() : 0;
    QString focused;
    // Only a named control can be found again afterwards, so the names built from setting keys
    // must stay the same from one rebuild to the next. Focus outside this widget is left alone.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f) && !f->objectName().isEmpty()) {
        focused = f->objectName();
        // Parked on this widget meanwhile, so it does not travel on (and
        // scroll the area) as its control goes away.
        setFocus(Qt::OtherFocusReason);
    }
    rebuildRows();
    if (!focused.isEmpty()) {
        // The old control of this name has already left the tree in SettingsStyle::clear, so the
        // search can only meet the new one. If its row is no longer shown, the focus stays parked
        // on this widget.
        if (auto* again = findChild<QWidget*>(focused); again && again->isVisibleTo(this)) {
            again->setFocus(Qt::OtherFocusReason);
        }
    }
    if (scroll) {
        // The scroll bar's range follows the content only once the pending layout requests are
        // handled. Before that, setValue would clamp to the old range: a saved 300 against a
        // maximum of 0 would land on 0.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll->verticalScrollBar()->setValue(scrolledTo);
    }
    // Shown, the new rows' layout tells the tab's of the new height; not
    // shown, the tab would go on measuring the rows as they were.
    updateGeometry();
    // Last, so that the listener measures the new rows and not the old ones.
    if (rebuilt_) rebuilt_();
}

void SettingsRowsWidget::rebuildRows() {
    // The kept calendar sections are taken out of the old boxes before the layout is cleared. Left
    // inside, they would be deleted along with their box and calendars_ would hold dangling
    // pointers. A section whose row is not shown this time stays here as a hidden child.
    for (auto& [id, section] : calendars_) {
        section->hide();
        section->setParent(this);
    }
    SettingsStyle::clear(layout_);
    const Product product = Product::current();
    // One snapshot decides which rows exist throughout this pass, so the section list and the
    // visibility check in the loop work from the same settings.
    const auto settings = presenter_.snapshot();
    const auto rows = SettingRows::visibleRows(groups_, settings, product.feed);
    for (const auto& section : SettingRows::rowSections(rows)) {
        auto* box = new QGroupBox(q(SettingRows::groupTitle(section.group, product.feed)));
        box->setObjectName(q(SettingRows::sectionId(section.group, product.feed)));
        auto* v = new QVBoxLayout(box);
        v->setSpacing(8);
        if (section.group == SettingGroup::sync) {
            const std::string notice = SettingsNotices::problemNotice(model_.status.get());
            if (!notice.empty()) v->addWidget(SettingsStyle::callout(notice, Tone::red));
        }
        if (section.group == SettingGroup::notifications && presenter_.notificationsDenied()) {
            v->addWidget(SettingsStyle::caption(SettingsNotices::notificationsDenied(product.name), Tone::orange));
        }
        for (const SettingDef* row : section.rows) {
            if (SettingRows::isVisible(row->key, settings)) v->addWidget(rowWidget(*row));
        }
        // The test button is replaced in every rebuild, so its title, its enabled state and the
        // notice beside it are all read from the presenter. A running test therefore stays greyed
        // out on the new button.
        if (section.group == SettingGroup::notifications) {
            auto* line = new QWidget;
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 0, 0);
            auto* test = new QPushButton(q(presenter_.testButtonTitle()));
            test->setObjectName("testNotifications");
            test->setEnabled(!presenter_.testing());
            connect(test, &QPushButton::clicked, this, [this] { presenter_.startNotificationTest(); });
            h->addWidget(test);
            if (!presenter_.testNotice().empty()) h->addWidget(SettingsStyle::caption(presenter_.testNotice()), 1);
            h->addStretch(1);
            v->addWidget(line);
        }
        if (section.group == SettingGroup::sync && !presenter_.notice().empty()) {
            auto* notice = SettingsStyle::caption(presenter_.notice(), Tone::orange);
            notice->setObjectName("calendarNotice");
            v->addWidget(notice);
        }
        if (section.group == SettingGroup::startup) {
            if (!presenter_.startupNotice().empty()) {
                v->addWidget(SettingsStyle::caption(presenter_.startupNotice(), Tone::orange));
            }
            // The switch needs both the reading and the writing hook, otherwise it is left out. A
            // missing updateFeedConfigured hook counts as a configured feed.
            if (hooks_.autoUpdateEnabled && hooks_.setAutoUpdate) {
                // Without an update feed there is nothing to check: the switch
                // is shown off and greyed, with the reason in its place.
                const bool feed = !hooks_.updateFeedConfigured || hooks_.updateFeedConfigured();
                auto* update = new QCheckBox(q(std::string(SettingsNotices::updateSwitchLabel)));
                update->setObjectName("autoUpdate");
                update->setChecked(feed && hooks_.autoUpdateEnabled());
                update->setEnabled(feed);
                // Connected after setChecked because toggled also fires for changes made by code;
                // the other way round, building the row would write the setting. The rebuild then
                // shows the state the hook reports, which need not be the one clicked.
                connect(update, &QCheckBox::toggled, this, [this](bool on) {
                    hooks_.setAutoUpdate(on);
                    scheduleRebuild();
                });
                v->addWidget(update);
                auto* note = SettingsStyle::caption(feed ? SettingsNotices::updateSwitchNote(product.name)
                                                         : SettingsNotices::noUpdateFeed(product.name, product.site));
                note->setObjectName("autoUpdateNote");
                v->addWidget(note);
            }
        }
        layout_->addWidget(box);
        // Shown now rather than from the loop, so the rebuilt rows can take
        // the focus back and the scroll area measures them at once.
        box->show();
    }
}

// Puts the editor and its optional note in one named widget, so that an indented row moves both in
// together.
QWidget* SettingsRowsWidget::rowWidget(const SettingDef& row) {
    auto* w = new QWidget;
    w->setObjectName(q("row-" + row.key));
    auto* v = new QVBoxLayout(w);
    v->setSpacing(3);
    v->setContentsMargins(SettingRows::isIndented(row) ? SettingsStyle::nestIndent : 0, 0, 0, 0);
    v->addWidget(editor(row));
    const Product product = Product::current();
    if (!row.note.empty()) v->addWidget(SettingsStyle::caption(EditionText::note(row, product)));
    return w;
}

// Makes the control for one row without a parent; rowWidget's layout takes it over. Initial values
// are set before the signals are connected, or the signal used is one that only the person's
// action sends, so a rebuild never writes a setting back.
QWidget* SettingsRowsWidget::editor(const SettingDef& row) {
    const Product product = Product::current();
    const std::string label = EditionText::label(row, product);
    const std::string key = row.key;
    const std::string value = presenter_.value(key);
    // The key is captured by value because the handlers outlive this call. The activated signal
    // comes only from a choice by the person, not from setCurrentIndex.
    const auto combo = [this, key](const std::vector<EditorOption>& options, const std::string& selected) {
        auto* box = new QComboBox;
        box->setObjectName(q("editor-" + key));
        for (const auto& o : options) box->addItem(q(o.label), q(o.value));
        // The match is on the stored value, not on the label. A value that is not among the
        // options gives index -1, which leaves the box without a selection.
        box->setCurrentIndex(box->findData(q(selected)));
        connect(box, &QComboBox::activated, this, [this, key, box](int index) {
            presenter_.writeSetting(key, box->itemData(index).toString().toStdString());
        });
        return box;
    };
    switch (SettingEditors::editorFor(row)) {
        case EditorKind::toggle: {
            auto* box = new QCheckBox(q(label));
            box->setObjectName(q("editor-" + key));
            box->setChecked(presenter_.switchState(key));
            connect(box, &QCheckBox::clicked, this, [this, key](bool on) { presenter_.setSwitch(key, on); });
            return box;
        }
        case EditorKind::emailSwitch: {
            auto* w = new QWidget;
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(0, 0, 0, 0);
            auto* box = new QCheckBox(q(label));
            box->setObjectName(q("editor-" + key));
            box->setChecked(presenter_.switchState(key));
            connect(box, &QCheckBox::clicked, this, [this](bool on) { presenter_.setEmail(on); });
            v->addWidget(box);
            // The lines under the switch come from the saved settings and share one tone: if the
            // status is a problem, each of them is red. The model's own email notice follows
            // separately in orange.
            const EmailStatus status = ChangeEmail::statusLines(presenter_.snapshot());
            for (const auto& line : status.lines) {
                v->addWidget(SettingsStyle::caption(line, status.problem ? Tone::red : Tone::secondary));
            }
            if (!model_.emailNotice.get().empty()) {
                v->addWidget(SettingsStyle::caption(model_.emailNotice.get(), Tone::orange));
            }
            return w;
        }
        case EditorKind::reminder: {
            auto* w = new QWidget;
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(0, 0, 0, 0);
            auto* box = new QCheckBox(q(label));
            box->setObjectName(q("editor-" + key));
            // The value holds both the switch and the time: "0" means off, and anything else means
            // on. With "60" the box is ticked and the picker appears; with "0" the picker is left
            // out.
            box->setChecked(value != "0");
            connect(box, &QCheckBox::clicked, this, [this](bool on) { presenter_.setReminder(on); });
            v->addWidget(box);
            if (value != "0") {
                // The same number goes into the option list and, as text, into the selection,
                // because the combo box finds its entry by comparing text.
                auto* picker = labelled("How long before",
                                        combo(SettingEditors::minuteOptions(SettingEditors::reminderMinutes(),
                                                                            SettingEditors::number(value, 240)),
                                              std::to_string(SettingEditors::number(value, 240))));
                picker->layout()->setContentsMargins(SettingsStyle::nestIndent, 0, 0, 0);
                v->addWidget(picker);
            }
            return w;
        }
        case EditorKind::hourPicker:
            return labelled(SettingEditors::fixedLabel(key),
                            combo(SettingEditors::hourOptions(hourText), std::to_string(SettingEditors::number(value, 0))));
        case EditorKind::minutePicker: {
            const auto minutes = SettingEditors::number(value, 120);
            return labelled(label, combo(SettingEditors::minuteOptions(SettingEditors::alarmMinutes(), minutes),
                                         std::to_string(minutes)));
        }
        case EditorKind::intervalPicker: {
            std::string selected;
            // This call also fills in selected, so it has to finish before the combo is built.
            // Written as arguments of a single call, the two could be evaluated in either order.
            const auto options = SettingEditors::intervalOptions(presenter_.snapshot(), selected);
            return labelled(label, combo(options, selected));
        }
        case EditorKind::stepper: {
            auto* spin = new QSpinBox;
            spin->setObjectName(q("editor-" + key));
            const auto [low, high] = SettingEditors::stepperRange(row);
            // The range comes before the value because a spin box clamps to its current range,
            // which is 0 to 99 by default. Set first, a stored 150 would be cut to 99 even if the
            // row allows more.
            spin->setRange(static_cast<int>(low), static_cast<int>(high));
            spin->setValue(static_cast<int>(SettingEditors::number(value, 10)));
            spin->setSuffix(" or more");
            connect(spin, &QSpinBox::valueChanged, this,
                    [this, key](int n) { presenter_.writeSetting(key, std::to_string(n)); });
            return labelled(label, spin);
        }
        case EditorKind::numberField: {
            auto* field = new QLineEdit(q(value));
            field->setObjectName(q("editor-" + key));
            field->setFixedWidth(70);
            field->setAlignment(Qt::AlignRight);
            // The textEdited signal reports typing only, and does so at every keystroke, so the
            // presenter also receives unfinished or empty text.
            connect(field, &QLineEdit::textEdited, this,
                    [this, key](const QString& text) { presenter_.typeNumber(key, text.toStdString()); });
            auto* w = labelled(label, field);
            const std::string range = SettingEditors::rangeText(row);
            if (!range.empty()) w->layout()->addWidget(SettingsStyle::caption(range));
            return w;
        }
        case EditorKind::radio: {
            auto* w = new QWidget;
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(0, 0, 0, 0);
            v->addWidget(new QLabel(q(label)));
            // The group makes the buttons exclusive, and as a child of the row's widget it is
            // deleted with it. If the stored value matches no option, no button starts out
            // checked.
            auto* group = new QButtonGroup(w);
            for (const auto& o : SettingEditors::choiceOptions(row, false)) {
                auto* button = new QRadioButton(q(o.label));
                button->setChecked(o.value == value);
                group->addButton(button);
                connect(button, &QRadioButton::clicked, this,
                        [this, key, v = o.value] { presenter_.writeSetting(key, v); });
                v->addWidget(button);
            }
            return w;
        }
        case EditorKind::wordedPicker:
            return labelled(label, combo(SettingEditors::choiceOptions(row, true), value));
        case EditorKind::retentionPicker:
            return labelled(SettingEditors::fixedLabel(key), combo(SettingEditors::retentionOptions(value), value));
        case EditorKind::calendarSection: {
            const std::string id = key == "CalendarName" ? "outlook" : "google";
            // A reference to the map's slot, so the section made below is stored at once and found
            // again in the next rebuild. Providers::def must know the id, since its result is
            // dereferenced.
            auto& section = calendars_[id];
            if (!section) section = new CalendarSetupWidget(model_, actions_, *Providers::def(id), this);
            auto* w = new QWidget;
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(0, 0, 0, 0);
            v->addWidget(new QLabel(q(label)));
            section->setParent(w);
            v->addWidget(section);
            // Needed because rebuildRows hid the section, and a widget also stays hidden after a
            // change of parent until it is shown again.
            section->show();
            return w;
        }
        case EditorKind::readOnly:
            return labelled(label, SettingsStyle::caption(value));
    }
    // Reached only by a kind without a case above. An empty widget keeps rowWidget working, since
    // it adds whatever it gets.
    return new QWidget;
}

}  // namespace zorvimate
