#pragma once

#include <vector>

#include <QDialog>

#include "app/Ports.hpp"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zorvimate {

/// One modal question: the title in bold, the message, an optional long text
/// in a read-only scrolling box (about 540 × 340, smaller where the screen is
/// smaller), and the buttons in order; a warning question shows the desktop's
/// warning sign beside its texts. The first button answers Return unless the
/// question has no default button (the terms): then Return answers nothing,
/// and neither Escape nor the window's close button end it: one of its
/// buttons must. A question with a long text stays above other windows.
class QuestionDialog final : public QDialog {
public:
    explicit QuestionDialog(const Question& question, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<QPushButton*>& buttons() const { return buttons_; }
    /// The scrolling box, or null when the question has no long text.
    [[nodiscard]] QPlainTextEdit* detailsBox() const { return details_; }
    /// The message line under the title.
    [[nodiscard]] QLabel* messageLabel() const { return message_; }
    /// The warning sign, or null for a question without one.
    [[nodiscard]] QLabel* warningSign() const { return sign_; }
    /// The index of the button pressed; none while no button was pressed.
    [[nodiscard]] std::optional<int> answer() const { return answer_; }

protected:
    /// Escape and the window's close button end the question without an
    /// answer, unless one of its buttons must answer it. The program's own
    /// closing of every window when it quits always closes it.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<QPushButton*> buttons_;
    QLabel* message_ = nullptr;
    QLabel* sign_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    bool buttonsOnly_ = false;
    std::optional<int> answer_;
};

/// The message as the dialog shows it: a web address in it is kept on one
/// line (no break after "https://" or a slash), the rest wraps as usual.
[[nodiscard]] QString unbrokenAddresses(const QString& message);

}  // namespace zorvimate
