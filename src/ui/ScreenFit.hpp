#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

namespace zorvimate {

/// The part of a screen a window may cover, in the window's units: the
/// screen's available area (panels left out). Wayland tells a program the
/// whole screen as available, so there room for the desktop's panels is kept
/// free all the same (`panelAllowance`, half at the top, half at the bottom).
[[nodiscard]] QRect usableArea(const QScreen& screen);
/// The same worked out from the screen's geometry, what the platform (by its
/// Qt name, "xcb", "wayland", …) calls available, and the platform.
[[nodiscard]] QRect usableArea(const QRect& geometry, const QRect& available, const QString& platform);
/// Height kept for panels where the platform does not say where they are:
/// a top bar and a bottom panel or dock of the common desktops.
inline constexpr int panelAllowance = 64;

/// The frame the desktop draws around a window: its own once shown and
/// framed; before that, or where the compositor draws a title bar without
/// telling (Wayland), room for a title bar and thin borders at the screen's scale.
[[nodiscard]] QMargins windowFrame(const QWidget& window);

/// The largest inside a window can have with its frame in the usable area
/// of its screen.
[[nodiscard]] QSize roomFor(const QWidget& window);

/// Where move() puts a window whose frame is `outer` large so it is centred
/// in `area`; one larger than the area keeps its top-left corner (and with it
/// the title bar) at the area's top left.
[[nodiscard]] QPoint centredIn(const QRect& area, QSize outer);

/// Sizes and places a window so all of it, its title bar included, lies in
/// the usable area of its screen, at any scale: the wanted size (the
/// window's own size once resized, else its size hint, when `wanted` is not
/// given) gives way to the screen, and so does a minimum size the screen
/// cannot hold, down to what the window's layout needs (its content then
/// scrolls). The window is centred in that area. Call before showing, or
/// again after a change of content. Main thread.
void fitToScreen(QWidget& window, QSize wanted = {});

}  // namespace zorvimate
