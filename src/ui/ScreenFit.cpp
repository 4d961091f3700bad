#include "ui/ScreenFit.hpp"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zorvimate {

QRect usableArea(const QRect& geometry, const QRect& available, const QString& platform) {
    if (!platform.startsWith(QLatin1String("wayland")) || available != geometry) return available;
    const int top = panelAllowance / 2;
    return available.adjusted(0, top, 0, -(panelAllowance - top));
}

QRect usableArea(const QScreen& screen) {
    return usableArea(screen.geometry(), screen.availableGeometry(), QGuiApplication::platformName());
}

QMargins windowFrame(const QWidget& window) {
    if (window.isVisible()) {
        const QRect inner = window.geometry();
        const QRect outer = window.frameGeometry();
        const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
        // No title bar yet: not framed so far, framed by a compositor that
        // does not say so, or by a platform that draws only a border.
        if (known.top() > known.bottom()) return known;
    }
    // Desktops that scale draw their title bars scaled too; one that does
    // not leaves a little more room than needed, which costs only a few lines.
    return {4, 36, 4, 4};
}

QSize roomFor(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return usableArea(*screen).size().shrunkBy(windowFrame(window));
}

QPoint centredIn(const QRect& area, QSize outer) {
    return {area.left() + std::max(0, (area.width() - outer.width()) / 2),
            area.top() + std::max(0, (area.height() - outer.height()) / 2)};
}

void fitToScreen(QWidget& window, QSize wanted) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = usableArea(*screen);
    const QMargins frame = windowFrame(window);
    const QSize room = area.size().shrunkBy(frame);

    // A minimum set for a roomy screen gives way on a small or scaled one;
    // what the layout itself needs stays.
    const QSize layoutNeeds = window.minimumSizeHint().expandedTo(QSize(0, 0));
    if (window.minimumWidth() > room.width() || window.minimumHeight() > room.height()) {
        window.setMinimumSize(window.minimumSize().boundedTo(room).expandedTo(layoutNeeds));
    }

    if (!wanted.isValid()) wanted = window.testAttribute(Qt::WA_Resized) ? window.size() : window.sizeHint();
    const QSize least = layoutNeeds.expandedTo(window.minimumSize());
    QSize size = wanted.boundedTo(room).expandedTo(least);
    // Text that wraps grows taller in a narrower window.
    if (window.hasHeightForWidth()) {
        const int tallest = std::max(room.height(), least.height());
        size.setHeight(std::min(std::max(size.height(), window.heightForWidth(size.width())), tallest));
    }
    window.resize(size);
    // move() places the frame's corner.
    window.move(centredIn(area, window.size().grownBy(frame)));
}

}  // namespace zorvimate
