#include "ui/settings/SettingsStyle.hpp"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QLayoutItem>
#include <QPainter>
#include <QPolygonF>
#include <QPalette>
#include <QWidget>

namespace zorvimate {

QColor SettingsStyle::color(Tone tone) {
    const QPalette palette = QApplication::palette();
    // The warning colours in their lighter shades on a dark scheme, where the
    // deep ones would sink into the background.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    switch (tone) {
        case Tone::normal: return palette.color(QPalette::WindowText);
        case Tone::secondary: return secondaryColor(palette);
        case Tone::red: return dark ? QColor(0xff, 0x7b, 0x63) : QColor(0xc0, 0x1c, 0x28);
        case Tone::orange: return dark ? QColor(0xff, 0xa3, 0x48) : QColor(0xc6, 0x46, 0x00);
        case Tone::green: return dark ? QColor(0x57, 0xe3, 0x89) : QColor(0x26, 0xa2, 0x69);
        case Tone::accent: return palette.color(QPalette::Highlight);
    }
    return {};
}

namespace {

// `parts` of `total` of the way from the background to the text.
QColor towardsText(const QColor& text, const QColor& back, int parts, int total) {
    const auto mix = [&](int t, int b) { return (t * parts + b * (total - parts)) / total; };
    return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()), mix(text.blue(), back.blue()));
}

// Puts the placeholder colour back whenever the field's palette changes. The
// field's own palette already holds the new text and base colours then; a
// handler on the parent would run before the change reaches the field.
class PlaceholderKeeper final : public QObject {
public:
    explicit PlaceholderKeeper(QLineEdit* field) : QObject(field), field_(field) { apply(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && event->type() == QEvent::PaletteChange) apply();
        return false;
    }

private:
    void apply() {
        // A palette with only this role set: the field keeps inheriting the
        // rest. Setting an unchanged palette again sends no further event.
        QPalette own;
        own.setResolveMask(0);
        own.setColor(QPalette::PlaceholderText, SettingsStyle::placeholderColor(field_->palette()));
        field_->setPalette(own);
    }

    QLineEdit* field_;
};

}  // namespace

QColor SettingsStyle::secondaryColor(const QPalette& palette) {
    // Two thirds of the way from the background to the text: plainly quieter
    // than the text, and still well above the contrast small print needs.
    return towardsText(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 2, 3);
}

QColor SettingsStyle::placeholderColor(const QPalette& palette) {
    // A little nearer the field than secondary text: a prompt must not pass
    // for something typed, and it still reads at well over 4.5:1.
    return towardsText(palette.color(QPalette::Text), palette.color(QPalette::Base), 3, 5);
}

void SettingsStyle::makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(palette));
    widget->setPalette(palette);
}

void SettingsStyle::keepPlaceholderReadable(QLineEdit* field) {
    field->installEventFilter(new PlaceholderKeeper(field));
}

QPixmap SettingsStyle::symbol(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = std::max<qreal>(1.2, size / 10.0);
    QPen pen(color, line);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    const QRectF box = QRectF(0, 0, size, size).adjusted(line, line, -line, -line);
    switch (symbol) {
        case Symbol::notSetUp:
            pen.setDashPattern({1.6, 1.6});
            painter.setPen(pen);
            painter.drawEllipse(box);
            break;
        case Symbol::problem: {
            painter.setPen(pen);
            const QPointF top(box.center().x(), box.top());
            painter.drawPolygon(QPolygonF({top, box.bottomRight(), box.bottomLeft()}));
            const qreal x = box.center().x();
            painter.drawLine(QPointF(x, box.top() + box.height() * 0.38), QPointF(x, box.top() + box.height() * 0.66));
            painter.drawPoint(QPointF(x, box.top() + box.height() * 0.84));
            break;
        }
        case Symbol::inStep:
            painter.setPen(pen);
            painter.drawEllipse(box);
            painter.drawPolyline(QPolygonF({QPointF(box.left() + box.width() * 0.28, box.center().y()),
                                            QPointF(box.left() + box.width() * 0.45, box.top() + box.height() * 0.68),
                                            QPointF(box.left() + box.width() * 0.73, box.top() + box.height() * 0.34)}));
            break;
    }
    return pixmap;
}

namespace {

QLabel* label(const std::string& text, SettingsStyle::Tone tone, double scale, bool bold, bool selectable) {
    auto* l = new QLabel(SettingsStyle::q(text));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    QFont font = l->font();
    if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, SettingsStyle::color(tone));
    l->setPalette(palette);
    if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

QLabel* SettingsStyle::caption(const std::string& text, Tone tone, bool selectable) {
    return label(text, tone, 0.85, false, selectable);
}

QLabel* SettingsStyle::callout(const std::string& text, Tone tone, bool bold) {
    return label(text, tone, 1.0, bold, false);
}

void SettingsStyle::clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once (the handler that asked may still be
            // running on one of them), deleted when the loop comes round.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

}  // namespace zorvimate
