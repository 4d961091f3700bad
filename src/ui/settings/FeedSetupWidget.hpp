#pragma once

#include <QGroupBox>
#include <QPointer>

#include "app/settings/FeedSetupPresenter.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvimate {

/// The feed tab: the link, the login, Check and save, and Forget.
class FeedSetupWidget : public QGroupBox {
public:
    FeedSetupWidget(FeedSetupActions& actions, QWidget* parent = nullptr);
    [[nodiscard]] FeedSetupPresenter& presenter() { return presenter_; }
    void update();
    /// What the button and Return in a field do: starts a check unless one runs.
    void checkAndSave();

protected:
    void showEvent(QShowEvent* event) override;

private:
    FeedSetupPresenter presenter_;
    QLabel* paused_ = nullptr;
    QLineEdit* link_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* forget_ = nullptr;
    QLabel* unreadable_ = nullptr;
    QPushButton* unlock_ = nullptr;
    QWidget* fields_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* result_ = nullptr;
    QPointer<QWidget> focusBeforeCheck_;
};

}  // namespace zorvimate
