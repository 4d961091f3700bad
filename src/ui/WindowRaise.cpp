/*
 * Brings a window of the program forward, picked by its title or as the active modal one. Both
 * ways end in raiseAndActivate, and when nothing is found no window is touched.
 */
#include "ui/WindowRaise.hpp"

#include <QApplication>
#include <QWidget>

namespace zorvimate {

namespace {

bool isOrdinaryWindow(const QWidget& widget) {
    const auto flags = widget.windowFlags();
    // The type is compared after masking because Qt's window types share bits; testing single bits
    // would mix up popups, tool tips and plain windows.
    return widget.isWindow() && (flags & Qt::WindowType_Mask) != Qt::Popup &&
           (flags & Qt::WindowType_Mask) != Qt::ToolTip && !(flags & Qt::WindowStaysOnTopHint) &&
           !(flags & Qt::WindowDoesNotAcceptFocus);
}

QWidget* findWindow(const QString& title) {
    const auto windows = QApplication::topLevelWidgets();
    const bool settings = title == "Settings";
    if (settings) {
        for (auto* window : windows) {
            if (window->objectName().contains("settings", Qt::CaseInsensitive)) return window;
        }
    }
    // Hidden windows match here too, as raiseAndActivate shows them; the fallback below takes only
    // visible ones.
    for (auto* window : windows) {
        if (window->isWindow() && window->windowTitle().endsWith(title)) return window;
    }
    if (settings) {
        for (auto* window : windows) {
            if (window->isVisible() && isOrdinaryWindow(*window) && !window->windowTitle().endsWith("Log")) {
                return window;
            }
        }
    }
    return nullptr;
}

}  // namespace

void raiseAndActivate(QWidget& window) {
    // Comes first because showNormal also shows the window, so a minimised one skips the next
    // step.
    if (window.isMinimized()) window.showNormal();
    if (!window.isVisible()) window.show();
    window.raise();
    window.activateWindow();
}

bool raiseWaitingQuestion() {
    QWidget* question = QApplication::activeModalWidget();
    if (!question) return false;
    raiseAndActivate(*question);
    return true;
}

void bringWindowToFront(const std::string& title) {
    if (auto* window = findWindow(QString::fromStdString(title))) raiseAndActivate(*window);
}

}  // namespace zorvimate
