#include "ui/settings/SettingsStyle.hpp"

#include <QApplication>
#include <QLayoutItem>
#include <QPalette>
#include <QWidget>

namespace zorvimate {

QColor SettingsStyle::color(Tone tone) {
    switch (tone) {
        case Tone::normal: return QApplication::palette().color(QPalette::WindowText);
        case Tone::secondary: return QApplication::palette().color(QPalette::PlaceholderText);
        case Tone::red: return QColor(0xc0, 0x1c, 0x28);
        case Tone::orange: return QColor(0xc6, 0x46, 0x00);
        case Tone::green: return QColor(0x26, 0xa2, 0x69);
        case Tone::accent: return QApplication::palette().color(QPalette::Highlight);
    }
    return {};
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
