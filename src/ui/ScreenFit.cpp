#include "ui/ScreenFit.hpp"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zorvimate {

namespace {

// The frame the desktop draws around a window, in the window's own units.
// Known once the window is on screen; before that, room for a title bar and
// thin borders drawn by the window manager at its own, unscaled size.
QMargins frameOf(const QWidget& window, const QScreen& screen) {
    if (window.isVisible()) {
        const QRect inner = window.geometry();
        const QRect outer = window.frameGeometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                outer.bottom() - inner.bottom()};
    }
    const auto unscaled = [&](int pixels) { return static_cast<int>(std::ceil(pixels / screen.devicePixelRatio())); };
    return {unscaled(4), unscaled(36), unscaled(4), unscaled(4)};
}

}  // namespace

void fitToScreen(QWidget& window, QSize wanted) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameOf(window, *screen);
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());

    if (!wanted.isValid()) wanted = window.testAttribute(Qt::WA_Resized) ? window.size() : window.sizeHint();
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    QSize size = wanted.boundedTo(room).expandedTo(least);
    // Text that wraps grows taller in a narrower window.
    if (window.hasHeightForWidth()) {
        const int tallest = std::max(room.height(), least.height());
        size.setHeight(std::min(std::max(size.height(), window.heightForWidth(size.width())), tallest));
    }
    window.resize(size);

    // move() places the frame's corner; a window larger than the room keeps
    // its title bar at the top left of the area.
    const QSize outer = window.size().grownBy(frame);
    const int x = area.left() + std::max(0, (area.width() - outer.width()) / 2);
    const int y = area.top() + std::max(0, (area.height() - outer.height()) / 2);
    window.move(x, y);
}

}  // namespace zorvimate
