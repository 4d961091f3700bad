#pragma once

class QWidget;

namespace zorvimate {

/// Lets the desktop's close key (Ctrl+W, and the platform's own where it has
/// another) close the window from anywhere inside it. A window whose title
/// bar is out of reach (a scaled screen, a compositor that placed it partly
/// off screen) can still be closed from the keyboard.
void closeOnCloseKey(QWidget& window);

}  // namespace zorvimate
