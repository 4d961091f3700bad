#include "ui/PanelMenu.hpp"

#include <QEvent>
#include <QMenu>

namespace zorvimate {

namespace {

constexpr Qt::WindowFlags ownWindow = Qt::Tool | Qt::FramelessWindowHint;

// A pop-up closes by itself once an item is chosen or the person turns
// elsewhere; a window of its own has to be told: it closes on a choice and
// once it is no longer the active window.
class CloseWhenLeft final : public QObject {
public:
    explicit CloseWhenLeft(QMenu& menu) : QObject(&menu), menu_(menu) {
        menu.installEventFilter(this);
        connect(&menu, &QMenu::triggered, this, [this] { menu_.hide(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowDeactivate && menu_.isVisible()) menu_.hide();
        return QObject::eventFilter(watched, event);
    }

private:
    QMenu& menu_;
};

}  // namespace

void popUpFromPanel(QMenu& menu, QPoint at, const QString& platform) {
    if (!platform.startsWith(QLatin1String("wayland"))) {
        menu.popup(at);
        return;
    }
    if (menu.windowFlags() != ownWindow) {
        // Made a window of its own once, and it stays one.
        menu.setWindowFlags(ownWindow);
        new CloseWhenLeft(menu);
    }
    menu.popup(at);
    menu.activateWindow();
}

}  // namespace zorvimate
