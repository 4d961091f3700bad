#pragma once

#include <QPoint>
#include <QString>

class QMenu;

namespace zorvimate {

/// Opens the menu a click on the panel icon asked for, at `at`, on the
/// platform `platform` (by its Qt name, "xcb", "wayland", …). Elsewhere it is
/// the usual pop-up. On Wayland a pop-up must belong to a window of ours and
/// hold the person's last input there; the panel's click went to the panel,
/// so with any of our windows open the compositor turns the pop-up down and
/// the menu closes as it opens. There the menu is a frameless window of its
/// own instead, which needs no such grab: choosing an item, Escape or the
/// keyboard going to another window closes it. Main thread.
void popUpFromPanel(QMenu& menu, QPoint at, const QString& platform);

}  // namespace zorvimate
