#pragma once

#include <string>

#include <QColor>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>

namespace zorvimate {

/// The few looks the settings window repeats: caption notes, coloured message
/// lines and the one nesting indent.
class SettingsStyle {
public:
    /// Rows under a parent switch and sub rows are inset by this much.
    static constexpr int nestIndent = 18;
    enum class Tone { normal, secondary, red, orange, green, accent };

    /// A wrapping label in a smaller font and the tone's colour.
    [[nodiscard]] static QLabel* caption(const std::string& text, Tone tone = Tone::secondary, bool selectable = false);
    /// A wrapping label in the normal font and the tone's colour.
    [[nodiscard]] static QLabel* callout(const std::string& text, Tone tone = Tone::normal, bool bold = false);
    /// The tone's colour on the application's palette. The secondary tone is
    /// mixed from the palette's own text and window colours, so it reads on a
    /// light and a dark scheme alike (a theme's placeholder colour may not).
    [[nodiscard]] static QColor color(Tone tone);
    [[nodiscard]] static QColor secondaryColor(const QPalette& palette);
    /// Gives a widget's text the secondary colour of its own palette.
    static void makeSecondary(QWidget* widget);
    /// A text field's placeholder colour, mixed from the palette's text and
    /// base colours: plainly quieter than typed text, yet readable on light
    /// and dark fields (a dark theme's own placeholder colour can be darker
    /// than the field).
    [[nodiscard]] static QColor placeholderColor(const QPalette& palette);
    /// Gives the field's placeholder that colour, now and after every change
    /// of its palette (a switch of the desktop's theme).
    static void keepPlaceholderReadable(QLineEdit* field);
    /// The small symbols beside the footer's sync state.
    enum class Symbol { notSetUp, problem, inStep };
    /// The symbol drawn in a colour at a size in device-independent pixels;
    /// drawn here, because desktop icon themes name these shapes differently
    /// or not at all.
    [[nodiscard]] static QPixmap symbol(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio);
    /// Deletes every item and widget of the layout, nested layouts included.
    static void clear(QLayout* layout);
    [[nodiscard]] static QString q(const std::string& text) { return QString::fromStdString(text); }
};

}  // namespace zorvimate
