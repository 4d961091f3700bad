#pragma once

#include <QSize>

class QWidget;

namespace zorvimate {

/// Sizes and places a window so all of it, its title bar included, lies in
/// the available area of its screen (panels left out), at any scale: the
/// wanted size (the window's own size once resized, else its size hint, when
/// `wanted` is not given) gives way to the screen down to the window's
/// minimum, and the window is centred in that area. Call before showing,
/// or again after a change of content. Main thread.
void fitToScreen(QWidget& window, QSize wanted = {});

}  // namespace zorvimate
