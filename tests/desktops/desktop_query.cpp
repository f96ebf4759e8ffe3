// What the X tools cannot do on the desktop a test session runs:
//
//   desktop_query compositor    whether a compositing manager runs: one owns the _NET_WM_CM_Sn
//                               selection of the default screen (its window is printed, status
//                               0; status 1 when none runs)
//   desktop_query close WINDOW  asks the window manager to close a window, as its close button
//                               does (the EWMH _NET_CLOSE_WINDOW request)
//
// The desktop sessions wait for a compositing manager with it (tests/appkit_qt/x11_session.sh);
// the desktop tests ask it what to expect, and close windows with it on every window manager.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <xcb/xcb.h>

namespace {

int compositor(xcb_connection_t* connection, int screen) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (atom == nullptr) {
        std::fprintf(stderr, "desktop_query: the X server did not name the atom %s\n",
                     name.c_str());
        return 2;
    }
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    std::free(atom);
    if (owner == nullptr) {
        std::fprintf(stderr, "desktop_query: the X server did not answer\n");
        return 2;
    }
    const xcb_window_t window = owner->owner;
    std::free(owner);
    if (window == XCB_NONE) {
        return 1;
    }
    std::printf("0x%x\n", window);
    return 0;
}

int close(xcb_connection_t* connection, int screen, const char* id) {
    char* end = nullptr;
    const unsigned long window = std::strtoul(id, &end, 0);
    if (end == id || *end != '\0' || window == 0 || window > 0xffffffffUL) {
        std::fprintf(stderr, "desktop_query: not a window: %s\n", id);
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screen && screens.rem > 0; ++index) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        std::fprintf(stderr, "desktop_query: the X display has no screen %d\n", screen);
        return 2;
    }
    const std::string name = "_NET_CLOSE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (atom == nullptr) {
        std::fprintf(stderr, "desktop_query: the X server did not name the atom %s\n",
                     name.c_str());
        return 2;
    }
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = static_cast<xcb_window_t>(window);
    request.type = atom->atom;
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = 2; // from a pager or other tool acting for the user
    std::free(atom);
    // Checked: the answer comes once the server has handled the request. Leaving without it, the
    // connection may close before the server has sent the event on, and the request is lost.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, screens.data->root,
                                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                           reinterpret_cast<const char*>(&request)));
    if (error != nullptr) {
        std::fprintf(stderr, "desktop_query: the X server refused the request (error %d)\n",
                     error->error_code);
        std::free(error);
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool compositorAsked = argc == 2 && std::strcmp(argv[1], "compositor") == 0;
    const bool closeAsked = argc == 3 && std::strcmp(argv[1], "close") == 0;
    if (!compositorAsked && !closeAsked) {
        std::fprintf(stderr, "usage: desktop_query compositor | close WINDOW\n");
        return 2;
    }
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "desktop_query: cannot connect to the X display\n");
        xcb_disconnect(connection);
        return 2;
    }
    const int status =
        compositorAsked ? compositor(connection, screen) : close(connection, screen, argv[2]);
    xcb_disconnect(connection);
    return status;
}
