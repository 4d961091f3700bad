#pragma once

#include <string>

class QWidget;

namespace zorvimate {

/// Shows the window if it is hidden or minimised, puts it in front and asks
/// for the keyboard focus. Some desktops (Wayland) refuse focus to a program
/// that did not just get input: then the window is only put in front, and
/// nothing tries again.
void raiseAndActivate(QWidget& window);

/// Brings the question that waits for an answer (the modal window that
/// blocks the others) forward; false when no question waits.
bool raiseWaitingQuestion();

/// Puts the program's window for `title` in front: for "Settings" the window
/// whose object name contains "settings" (any case), otherwise the first
/// window whose title ends with `title`; for "Settings" with neither, the
/// first visible, ordinary, focusable window whose title does not end with
/// "Log". Does nothing when no window matches. Main thread.
void bringWindowToFront(const std::string& title);

}  // namespace zorvimate
