#pragma once

#include <functional>
#include <memory>

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace zorvimate {

/// Watches the X server's old-style (XEmbed) system tray: whether a tray
/// manager (a panel) holds the screen's tray selection. The X server tells
/// of each new owner and of an owner that goes (its window or its
/// connection closed) through its XFixes extension, on Qt's own connection,
/// so nothing is asked while nothing changes and an idle program sleeps.
/// Main thread.
class TrayManagerWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    /// Starts watching; `changed` is called from the event loop after each
    /// change of owner. Null where there is nothing to watch this way: not
    /// on X11, or an X server without XFixes.
    [[nodiscard]] static std::unique_ptr<TrayManagerWatch> start(std::function<void()> changed);
    ~TrayManagerWatch() override;
    TrayManagerWatch(const TrayManagerWatch&) = delete;
    TrayManagerWatch& operator=(const TrayManagerWatch&) = delete;

    /// Whether a tray manager holds the tray now.
    [[nodiscard]] bool trayPresent() const { return owner_ != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    TrayManagerWatch(std::function<void()> changed, unsigned root, unsigned selection, unsigned owner,
                     int selectionNotify);

    std::function<void()> changed_;
    unsigned root_;
    unsigned selection_;
    unsigned owner_;
    /// The XFixes event code of a selection's news on this connection.
    int selectionNotify_;
};

}  // namespace zorvimate
