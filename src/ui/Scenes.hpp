#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "app/Ports.hpp"

namespace zorvimate {

/// Makes the content of each window the first time it is opened. A factory
/// left empty gives a plain placeholder window.
struct SceneFactory {
    std::function<std::unique_ptr<QWidget>()> settings;
    std::function<std::unique_ptr<QWidget>()> log;
    std::function<std::unique_ptr<QWidget>()> help;
};

/// The program's three windows, each made once, when first opened, and kept
/// (closing hides it) so a second opening shows the same one. A window is
/// first shown at its size fitted into the screen's available area. Opening a window
/// raises it again a moment later, when the desktop has mapped it: Settings at
/// 0.05, 0.3 and 0.9 s, the log and help windows at 0.05 and 0.3 s. Main thread.
class Scenes {
public:
    Scenes(Dispatcher& dispatcher, SceneFactory factory);
    ~Scenes();
    Scenes(const Scenes&) = delete;
    Scenes& operator=(const Scenes&) = delete;

    void openSettings();
    void openLog();
    void openHelp();

    /// Called each time the person closes the Settings window (it is hidden,
    /// ready for the next opening).
    void onSettingsClosed(std::function<void()> closed) { settingsClosed_ = std::move(closed); }

    /// The window with that object name ("settings", "log", "help"), or null
    /// when it was never opened.
    [[nodiscard]] QWidget* existing(const std::string& name) const;

private:
    QWidget& window(std::unique_ptr<QWidget>& slot, const std::function<std::unique_ptr<QWidget>()>& make,
                    const char* name, const char* title, QSize size);
    void open(QWidget& window, const std::string& raiseTitle, std::initializer_list<double> raiseAfter);

    Dispatcher& dispatcher_;
    SceneFactory factory_;
    std::unique_ptr<QWidget> settings_;
    std::unique_ptr<QWidget> log_;
    std::unique_ptr<QWidget> help_;
    std::function<void()> settingsClosed_;
};

}  // namespace zorvimate
