#include "XEmbedTray.hpp"

#include <sys/uio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace zorvimate::test {

namespace {

// The X server's extension for synthetic input. Its client library is not
// needed for its one request: FakeInput, minor opcode 2, nine words long.
xcb_extension_t xtestExtension{"XTEST", 0};
constexpr std::uint8_t fakeInputRequest = 2;

struct FakeInput {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint8_t type;
    std::uint8_t detail;
    std::uint8_t pad0[2];
    std::uint32_t time;
    xcb_window_t root;
    std::uint8_t pad1[8];
    std::int16_t rootX;
    std::int16_t rootY;
    std::uint8_t pad2[7];
    std::uint8_t deviceId;
};
static_assert(sizeof(FakeInput) == 36);

// The system tray protocol's message and the XEmbed one's.
constexpr std::uint32_t requestDock = 0;
constexpr std::uint32_t embeddedNotify = 0;
constexpr std::uint16_t iconSize = 24;
constexpr std::uint16_t panelWidth = 6 * iconSize;

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

}  // namespace

XEmbedTray::XEmbedTray() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_screen_t& screen = *screens.data;
    root_ = screen.root;
    const auto* xtest = xcb_get_extension_data(connection_, &xtestExtension);
    if (!xtest || !xtest->present) return;
    xtestOpcode_ = xtest->major_opcode;

    // The panel: a strip at the bottom right, above every window the window
    // manager would place (there is none: nothing moves it).
    panel_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen.black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, panel_, root_,
                      static_cast<std::int16_t>(screen.width_in_pixels - panelWidth),
                      static_cast<std::int16_t>(screen.height_in_pixels - iconSize), panelWidth, iconSize, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, panel_);

    // Take the tray and say so to every client on the screen.
    selection_ = atom(connection_, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    managerAtom_ = atom(connection_, "MANAGER");
    opcodeAtom_ = atom(connection_, "_NET_SYSTEM_TRAY_OPCODE");
    xembedAtom_ = atom(connection_, "_XEMBED");
    xcb_set_selection_owner(connection_, panel_, selection_, XCB_CURRENT_TIME);
    announce();

    auto* owner = xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    running_ = owner && owner->owner == panel_;
    std::free(owner);
    readable_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, this, [this] { pump(); });
    pump();
}

XEmbedTray::~XEmbedTray() {
    // As a panel that quits: its connection closes, and with it go its
    // windows and the tray; the icons still docked go back to the screen.
    readable_.reset();
    xcb_disconnect(connection_);
}

void XEmbedTray::announce() {
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = root_;
    manager.type = managerAtom_;
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection_;
    manager.data.data32[2] = panel_;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    pump();
}

void XEmbedTray::pump() {
    // xcb reads what the server sent while it writes or waits for a reply,
    // and keeps those events where the socket's notifier never sees them:
    // it ends only once everything is written and nothing is left to read.
    for (;;) {
        xcb_flush(connection_);
        xcb_generic_event_t* event = xcb_poll_for_event(connection_);
        if (!event) break;
        const int type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto& message = *reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message.type == opcodeAtom_ && message.data.data32[1] == requestDock) dock(message.data.data32[2]);
        } else if (type == XCB_DESTROY_NOTIFY) {
            // An icon goes away with its window (Qt makes a new one when a tray comes).
            const auto gone = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
            icons_.erase(std::remove(icons_.begin(), icons_.end(), gone), icons_.end());
        }
        std::free(event);
    }
}

void XEmbedTray::dock(unsigned icon) {
    // Into the panel, one slot after the other, told it is embedded (the
    // icon maps itself then) and shown.
    if (std::find(icons_.begin(), icons_.end(), icon) != icons_.end()) return;
    // Watched first, and only an icon still there is docked: Qt makes its
    // icon window anew when a tray announces itself, so the request may name
    // a window gone already, whose end no event would tell. Once the watch
    // is in place, its end is told.
    const std::uint32_t watch[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    const auto watched = xcb_change_window_attributes_checked(connection_, icon, XCB_CW_EVENT_MASK, watch);
    if (auto* gone = xcb_request_check(connection_, watched)) {
        std::free(gone);
        return;
    }
    // Kept in the save-set, as trays keep them: an icon outlives the panel.
    xcb_change_save_set(connection_, XCB_SET_MODE_INSERT, icon);
    const auto x = static_cast<std::int16_t>(icons_.size() * iconSize);
    xcb_reparent_window(connection_, icon, panel_, x, 0);
    const std::uint32_t size[] = {iconSize, iconSize};
    xcb_configure_window(connection_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_client_message_event_t embedded{};
    embedded.response_type = XCB_CLIENT_MESSAGE;
    embedded.format = 32;
    embedded.window = icon;
    embedded.type = xembedAtom_;
    embedded.data.data32[0] = XCB_CURRENT_TIME;
    embedded.data.data32[1] = embeddedNotify;
    embedded.data.data32[3] = panel_;
    xcb_send_event(connection_, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&embedded));
    xcb_map_window(connection_, icon);
    icons_.push_back(icon);
}

QPoint XEmbedTray::centreOf(unsigned icon) {
    const auto asked = xcb_translate_coordinates(connection_, icon, root_, 0, 0);
    auto* where = xcb_translate_coordinates_reply(connection_, asked, nullptr);
    const QPoint centre = where ? QPoint(where->dst_x + iconSize / 2, where->dst_y + iconSize / 2) : QPoint();
    std::free(where);
    pump();
    return centre;
}

void XEmbedTray::fakeInput(int type, int detail, QPoint at) {
    FakeInput request{};
    request.type = static_cast<std::uint8_t>(type);
    request.detail = static_cast<std::uint8_t>(detail);
    request.root = root_;
    request.rootX = static_cast<std::int16_t>(at.x());
    request.rootY = static_cast<std::int16_t>(at.y());
    // xcb writes the opcodes and the length into the first word, and needs
    // the two entries before the ones it is given for its own use.
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    const xcb_protocol_request_t kind{2, &xtestExtension, fakeInputRequest, 1};
    xcb_send_request(connection_, 0, parts + 2, &kind);
}

void XEmbedTray::pointAt(QPoint at) {
    fakeInput(XCB_MOTION_NOTIFY, 0, at);
    pump();
}

void XEmbedTray::click(QPoint at, int button) {
    // A panel stays above the windows (a window opened since could cover it).
    const std::uint32_t top[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, panel_, XCB_CONFIG_WINDOW_STACK_MODE, top);
    fakeInput(XCB_MOTION_NOTIFY, 0, at);
    fakeInput(XCB_BUTTON_PRESS, button, at);
    fakeInput(XCB_BUTTON_RELEASE, button, at);
    pump();
}

std::vector<unsigned> XEmbedTray::stacking() {
    std::vector<unsigned> windows;
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
    }
    std::free(tree);
    pump();
    return windows;
}

}  // namespace zorvimate::test
