/*
 * Ties one window-wide shortcut, holding the platform's close keys and Ctrl+W, to the window's own
 * close().
 */
#include "ui/windows/CloseKey.hpp"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace zorvimate {

void closeOnCloseKey(QWidget& window) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
    const QKeySequence ctrlW(Qt::CTRL | Qt::Key_W);
    // Added only when missing, so the list holds Ctrl+W once.
    if (!keys.contains(ctrlW)) keys.prepend(ctrlW);
    auto* shortcut = new QShortcut(&window);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
}

}  // namespace zorvimate
