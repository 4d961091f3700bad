#pragma once

#include <memory>

#include <QWidget>

#include "app/settings/CalendarSetupPresenter.hpp"

class QLabel;
class QPushButton;

namespace zorvimate {

class AppModel;
class CalendarPickerDialog;

/// One provider's account and calendar rows, with the picker sheet they open.
class CalendarSetupWidget : public QWidget {
public:
    CalendarSetupWidget(AppModel& model, CalendarSetupActions& actions, const ProviderDef& provider,
                        QWidget* parent = nullptr);
    ~CalendarSetupWidget() override;

    [[nodiscard]] CalendarSetupPresenter& presenter() { return presenter_; }
    [[nodiscard]] CalendarPickerDialog* picker() const { return picker_; }

private:
    void update();

    CalendarSetupPresenter presenter_;
    QLabel* account_ = nullptr;
    QPushButton* accountButton_ = nullptr;
    /// "Sign in…" beside "Sign out" while the sign-in is required.
    QPushButton* signInAgain_ = nullptr;
    QLabel* calendar_ = nullptr;
    QPushButton* calendarButton_ = nullptr;
    QLabel* signingIn_ = nullptr;
    QLabel* message_ = nullptr;
    CalendarPickerDialog* picker_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
