#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QPoint>

struct xcb_connection_t;
class QSocketNotifier;

namespace zorvimate::test {

/// An old-style system tray as X11 panels run it (the freedesktop system
/// tray over XEmbed), on a connection of its own to the test's X server:
/// it owns the screen's tray selection, docks the icons that ask into a
/// panel window at the screen's bottom right, and clicks and points at them
/// as a person does, through the X server's XTEST extension, so the X
/// server routes the pointer to whichever window is under it. Its events
/// are read from the Qt event loop. Main thread.
class XEmbedTray final : public QObject {
public:
    XEmbedTray();
    /// Goes as a panel that quits does: the icons it docked go back to the screen.
    ~XEmbedTray() override;
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    /// Whether it reached the X server, which offers XTEST, and owns the tray.
    [[nodiscard]] bool running() const { return running_; }
    /// The X windows docked and still there, in order.
    [[nodiscard]] const std::vector<unsigned>& icons() const { return icons_; }
    /// The middle of an icon on the screen, as the X server says.
    [[nodiscard]] QPoint centreOf(unsigned icon);
    /// Says again that it owns the tray, as a panel that restarts does:
    /// clients dock their icons anew.
    void announce();
    /// Moves the pointer to `at`.
    void pointAt(QPoint at);
    /// Presses and lets go `button` (1 left, 3 right) at `at`.
    void click(QPoint at, int button);
    /// The top-level X windows from the bottom of the stack to its top.
    [[nodiscard]] std::vector<unsigned> stacking();
    /// Reads what the X server sent; the event loop calls it too.
    void pump();

private:
    void fakeInput(int type, int detail, QPoint at);
    void dock(unsigned icon);

    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<QSocketNotifier> readable_;
    unsigned root_ = 0;
    unsigned panel_ = 0;
    unsigned selection_ = 0;
    unsigned managerAtom_ = 0;
    unsigned opcodeAtom_ = 0;
    unsigned xembedAtom_ = 0;
    int xtestOpcode_ = 0;
    bool running_ = false;
    std::vector<unsigned> icons_;
};

}  // namespace zorvimate::test
