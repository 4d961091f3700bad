#pragma once

#include <functional>

#include <QPointer>

#include "app/SignInFlow.hpp"

class QDialog;
class QWidget;

namespace zorvimate {

/// The small window that stands for a sign-in while it happens in the
/// browser: the waiting sentence and "Cancel". It belongs to the window the
/// sign-in was started from (the program's window the person is in when it
/// shows), so the desktop keeps it above that window and a click there
/// cannot cover it. Main thread only.
class SignInWaitDialog final : public SignInWaitWindow {
public:
    /// `owner` names the window it belongs to when none of the program's
    /// windows is active as it shows (Settings, where sign-ins start); it may
    /// stay empty, or give null.
    explicit SignInWaitDialog(std::function<QWidget*()> owner = {});
    ~SignInWaitDialog() override;
    SignInWaitDialog(const SignInWaitDialog&) = delete;
    SignInWaitDialog& operator=(const SignInWaitDialog&) = delete;

    void show(std::function<void()> onCancel) override;
    void hide() override;

    /// The window, made on first showing; null before (tests).
    [[nodiscard]] QDialog* window() const { return dialog_.data(); }

private:
    [[nodiscard]] QWidget* startedFrom() const;

    std::function<QWidget*()> owner_;
    /// A child of the window it belongs to, which takes it along when it goes.
    QPointer<QDialog> dialog_;
    std::function<void()> onCancel_;
};

}  // namespace zorvimate
