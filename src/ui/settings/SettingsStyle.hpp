#pragma once

#include <string>

#include <QColor>
#include <QLabel>
#include <QLayout>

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
    [[nodiscard]] static QColor color(Tone tone);
    /// Deletes every item and widget of the layout, nested layouts included.
    static void clear(QLayout* layout);
    [[nodiscard]] static QString q(const std::string& text) { return QString::fromStdString(text); }
};

}  // namespace zorvimate
