#pragma once

#include <vector>

#include <QDialog>

#include "app/Ports.hpp"

class QAbstractButton;
class QPlainTextEdit;
class QPushButton;

namespace zorvimate {

/// One modal question: the title in bold, the message, an optional long text
/// in a read-only scrolling box of about 540 × 340, and the buttons in order.
/// The first button answers Return unless the question has no default button
/// (the terms), in which case Return answers nothing at all. A question with
/// a long text stays above other windows.
class QuestionDialog final : public QDialog {
public:
    explicit QuestionDialog(const Question& question, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<QPushButton*>& buttons() const { return buttons_; }
    /// The scrolling box, or null when the question has no long text.
    [[nodiscard]] QPlainTextEdit* detailsBox() const { return details_; }
    /// The index of the button pressed; none while no button was pressed.
    [[nodiscard]] std::optional<int> answer() const { return answer_; }

private:
    std::vector<QPushButton*> buttons_;
    QPlainTextEdit* details_ = nullptr;
    std::optional<int> answer_;
};

}  // namespace zorvimate
