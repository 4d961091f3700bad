#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "app/settings/CalendarSetupPresenter.hpp"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zorvimate {

/// The sheet in which a person picks, forgets or creates the calendar a
/// provider writes into. Window-modal over the settings window; it shows
/// whatever the section's presenter says and holds no state of its own.
class CalendarPickerDialog : public QDialog {
public:
    CalendarPickerDialog(CalendarSetupPresenter& presenter, QWidget* parent);
    /// Re-reads the presenter: shows or hides the sheet and fills it.
    void update();

protected:
    void reject() override;

private:
    void fillList(const PickerView& view);

    CalendarSetupPresenter& presenter_;
    QLabel* headline_ = nullptr;
    QLabel* intro_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QWidget* listBox_ = nullptr;
    QLabel* forgetNote_ = nullptr;
    QFrame* divider_ = nullptr;
    QLabel* orNew_ = nullptr;
    QLineEdit* name_ = nullptr;
    QCheckBox* history_ = nullptr;
    QLabel* historyNote_ = nullptr;
    QLabel* googleHint_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* create_ = nullptr;
    std::vector<PickerEntry> shownEntries_;
};

}  // namespace zorvimate
