#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/Ports.hpp"
#include "app/windows/LogTail.hpp"

namespace zorvimate {

/// The log window: the last 600 lines of the log file, re-read every 2 s
/// through the dispatcher's timer, following new lines while the switch is on.
/// Ctrl+W closes it.
class LogWindow final : public QWidget {
public:
    /// `reveal` shows the log file in the file manager.
    LogWindow(std::filesystem::path logFile, Dispatcher& dispatcher, std::function<void(const std::string&)> reveal,
              QWidget* parent = nullptr);
    ~LogWindow() override;

    static constexpr double refreshSeconds = 2.0;
    /// The scroll waits this long so the new text is laid out first.
    static constexpr double scrollDelaySeconds = 0.05;

    [[nodiscard]] QPlainTextEdit* textArea() const { return text_; }
    [[nodiscard]] QCheckBox* followSwitch() const { return follow_; }
    [[nodiscard]] const LogTail& tail() const { return tail_; }
    /// Puts exactly the loaded text on the clipboard (empty when nothing was loaded).
    void copyAll();
    /// Reads the file now; what the timer does.
    void refresh();

private:
    void arm();
    void scrollToEnd();

    LogTail tail_;
    Dispatcher& dispatcher_;
    std::function<void(const std::string&)> reveal_;
    QPlainTextEdit* text_;
    QCheckBox* follow_;
    std::shared_ptr<Cancellable> timer_;
    std::shared_ptr<Cancellable> scroll_;
};

}  // namespace zorvimate
