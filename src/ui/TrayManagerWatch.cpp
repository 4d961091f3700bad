#include "ui/TrayManagerWatch.hpp"

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace zorvimate {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The screen Qt's connection opened: the one its display name names, as Qt
// takes it from DISPLAY.
int screenNumber() {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    return screen;
}

}  // namespace

std::unique_ptr<TrayManagerWatch> TrayManagerWatch::start(std::function<void()> changed) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* const connection = x11 ? x11->connection() : nullptr;
    if (!connection) return nullptr;
    const auto* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return nullptr;
    // The server takes XFixes requests only from a client that said which
    // version it speaks; saying it again is harmless.
    std::free(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));

    const int number = screenNumber();
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return nullptr;
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t selection = internAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(number));
    if (selection == XCB_ATOM_NONE) return nullptr;

    // Asked for the news first and for the owner after, so no change falls between the two.
    xcb_xfixes_select_selection_input(connection, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    auto* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t current = owner ? owner->owner : xcb_window_t{XCB_NONE};
    std::free(owner);

    std::unique_ptr<TrayManagerWatch> watch(new TrayManagerWatch(
        std::move(changed), root, selection, current, xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY));
    QCoreApplication::instance()->installNativeEventFilter(watch.get());
    return watch;
}

TrayManagerWatch::TrayManagerWatch(std::function<void()> changed, unsigned root, unsigned selection, unsigned owner,
                                   int selectionNotify)
    : changed_(std::move(changed)),
      root_(root),
      selection_(selection),
      owner_(owner),
      selectionNotify_(selectionNotify) {}

TrayManagerWatch::~TrayManagerWatch() {
    if (auto* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
}

bool TrayManagerWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != selectionNotify_) return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != selection_ || notify->window != root_) return false;
    // A panel that quits leaves the tray without an owner, whether its
    // window or its connection went first.
    owner_ = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notify->owner : XCB_NONE;
    // Told from the loop: what it does may show or hide windows, which is
    // no work for the middle of Qt's reading of the X server.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (changed_) changed_();
        },
        Qt::QueuedConnection);
    // Qt reads it too (its clipboard watches selections).
    return false;
}

}  // namespace zorvimate
