#pragma once

#include <functional>
#include <memory>

#include "app/SignInFlow.hpp"

class QDialog;

namespace zorvimate {

/// The small window that stands for a sign-in while it happens in the
/// browser: the waiting sentence and "Cancel". Main thread only.
class SignInWaitDialog final : public SignInWaitWindow {
public:
    SignInWaitDialog();
    ~SignInWaitDialog() override;

    void show(std::function<void()> onCancel) override;
    void hide() override;

    /// The window, made on first showing; null before (tests).
    [[nodiscard]] QDialog* window() const { return dialog_.get(); }

private:
    std::unique_ptr<QDialog> dialog_;
    std::function<void()> onCancel_;
};

}  // namespace zorvimate
