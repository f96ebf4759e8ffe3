// A window manager for the desktop tests that keeps every window where it first mapped it, as a
// tiling window manager keeps a tiled window: a configure request of a mapped window is answered
// with a synthetic configure notify that leaves the window where it is (ICCCM's answer to a
// request it does not carry out). It offers its own full screen (_NET_WM_STATE_FULLSCREEN), which
// covers the screen and gives the window back its place when taken off. It draws no decoration
// and does not reparent.
//
//   glimra_keeping_wm            runs on the display DISPLAY names until the X server goes away
//   glimra_keeping_wm --silent   the same, but leaves requests it does not carry out unanswered
//                                (as sway's window manager for X windows does)

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <xcb/xcb.h>

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Place {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
};

class KeepingWindowManager {
public:
    KeepingWindowManager(xcb_connection_t* connection, xcb_screen_t* screen, bool silent)
        : connection_(connection)
        , screen_(screen)
        , silent_(silent)
        , state_(atom(connection, "_NET_WM_STATE"))
        , fullScreen_(atom(connection, "_NET_WM_STATE_FULLSCREEN")) {}

    // False when another window manager runs.
    bool start() {
        const std::uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        const Reply<xcb_generic_error_t> error(xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, screen_->root,
                                                              XCB_CW_EVENT_MASK, &mask)));
        if (error) {
            return false;
        }
        // The EWMH check window, naming itself, and what the window manager supports.
        const xcb_window_t check = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, check, screen_->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t checkAtom = atom(connection_, "_NET_SUPPORTING_WM_CHECK");
        for (const xcb_window_t window : {screen_->root, check}) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, checkAtom,
                                XCB_ATOM_WINDOW, 32, 1, &check);
        }
        const std::array<xcb_atom_t, 2> supported{state_, fullScreen_};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, screen_->root,
                            atom(connection_, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                            supported.size(), supported.data());
        xcb_flush(connection_);
        return true;
    }

    void run() {
        while (const Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection_)}) {
            switch (event->response_type & 0x7f) {
            case XCB_MAP_REQUEST:
                mapRequested(*reinterpret_cast<const xcb_map_request_event_t*>(event.get()));
                break;
            case XCB_CONFIGURE_REQUEST:
                configureRequested(
                    *reinterpret_cast<const xcb_configure_request_event_t*>(event.get()));
                break;
            case XCB_CLIENT_MESSAGE:
                clientMessage(*reinterpret_cast<const xcb_client_message_event_t*>(event.get()));
                break;
            case XCB_DESTROY_NOTIFY:
                managed_.erase(
                    reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
                break;
            default:
                break;
            }
            xcb_flush(connection_);
        }
    }

private:
    void mapRequested(const xcb_map_request_event_t& request) {
        managed_.insert(request.window);
        xcb_map_window(connection_, request.window);
    }

    void configureRequested(const xcb_configure_request_event_t& request) {
        if (!managed_.contains(request.window)) {
            // Not yet on screen: it goes where it asks.
            std::array<std::uint32_t, 7> values{};
            std::size_t count = 0;
            const auto add = [&](std::uint16_t bit, std::uint32_t value) {
                if ((request.value_mask & bit) != 0) {
                    values.at(count++) = value;
                }
            };
            add(XCB_CONFIG_WINDOW_X, static_cast<std::uint32_t>(request.x));
            add(XCB_CONFIG_WINDOW_Y, static_cast<std::uint32_t>(request.y));
            add(XCB_CONFIG_WINDOW_WIDTH, request.width);
            add(XCB_CONFIG_WINDOW_HEIGHT, request.height);
            add(XCB_CONFIG_WINDOW_BORDER_WIDTH, request.border_width);
            add(XCB_CONFIG_WINDOW_SIBLING, request.sibling);
            add(XCB_CONFIG_WINDOW_STACK_MODE, request.stack_mode);
            xcb_configure_window(connection_, request.window, request.value_mask, values.data());
            return;
        }
        const auto place = placeOf(request.window);
        if (!place || silent_) {
            return;
        }
        xcb_configure_notify_event_t answer{};
        answer.response_type = XCB_CONFIGURE_NOTIFY;
        answer.event = request.window;
        answer.window = request.window;
        answer.x = place->x;
        answer.y = place->y;
        answer.width = place->width;
        answer.height = place->height;
        xcb_send_event(connection_, 0, request.window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&answer));
    }

    void clientMessage(const xcb_client_message_event_t& message) {
        if (message.type != state_ || message.format != 32 ||
            (message.data.data32[1] != fullScreen_ && message.data.data32[2] != fullScreen_)) {
            return;
        }
        const std::uint32_t action = message.data.data32[0]; // 0 remove, 1 add, 2 toggle
        const bool isFull = saved_.contains(message.window);
        const bool wanted = action == 2 ? !isFull : action == 1;
        if (wanted == isFull) {
            return;
        }
        Place target;
        if (wanted) {
            const auto place = placeOf(message.window);
            if (!place) {
                return;
            }
            saved_[message.window] = *place;
            target = {0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
        } else {
            target = saved_[message.window];
            saved_.erase(message.window);
        }
        const std::array<std::uint32_t, 4> values{static_cast<std::uint32_t>(target.x),
                                                  static_cast<std::uint32_t>(target.y),
                                                  target.width, target.height};
        xcb_configure_window(connection_, message.window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values.data());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, message.window, state_,
                            XCB_ATOM_ATOM, 32, wanted ? 1 : 0, &fullScreen_);
    }

    // Where a window is on the root window (it is the root's child: nothing is reparented).
    std::unique_ptr<Place> placeOf(xcb_window_t window) {
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!geometry) {
            return nullptr;
        }
        return std::make_unique<Place>(
            Place{geometry->x, geometry->y, geometry->width, geometry->height});
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    bool silent_;
    xcb_atom_t state_;
    xcb_atom_t fullScreen_;
    std::set<xcb_window_t> managed_;
    std::map<xcb_window_t, Place> saved_; // the place of each window in full screen
};

} // namespace

int main(int argc, char** argv) {
    const bool silent = argc == 2 && std::string(argv[1]) == "--silent";
    if (argc > 1 && !silent) {
        std::fprintf(stderr, "usage: glimra_keeping_wm [--silent]\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "glimra_keeping_wm: cannot connect to the X display\n");
        xcb_disconnect(connection);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screenNumber && screens.rem > 0; ++index) {
        xcb_screen_next(&screens);
    }
    KeepingWindowManager manager(connection, screens.data, silent);
    if (screens.rem == 0 || !manager.start()) {
        std::fprintf(stderr, "glimra_keeping_wm: another window manager runs\n");
        xcb_disconnect(connection);
        return 1;
    }
    manager.run();
    xcb_disconnect(connection);
    return 0;
}
