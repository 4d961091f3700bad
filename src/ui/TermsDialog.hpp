#pragma once

#include <functional>
#include <string>

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace zorvimate {

/// The Terms of Service prompt: the terms in a read-only box, "Agree" and
/// "Quit <name>". Neither button is the default, so Return never agrees by
/// accident; the dialog stays above other windows. Accepted means agreed.
class TermsDialog final : public QDialog {
public:
    /// `shownText` is the terms as they should read (paragraphs already
    /// reflowed); `changed` words the title for a person who agreed to an
    /// earlier version.
    TermsDialog(const std::string& productName, const std::string& site, const std::string& shownText, bool changed,
                QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* agreeButton() const { return agree_; }
    [[nodiscard]] QPushButton* quitButton() const { return quit_; }
    [[nodiscard]] QPlainTextEdit* textBox() const { return text_; }

private:
    QPushButton* agree_;
    QPushButton* quit_;
    QPlainTextEdit* text_;
};

/// Shows the prompt without blocking the caller and answers on the main
/// thread once the person chose (true: agreed). Closing it is no agreement.
void askTermsAgreement(const std::string& shownText, bool changed, std::function<void(bool agreed)> answer);

}  // namespace zorvimate
