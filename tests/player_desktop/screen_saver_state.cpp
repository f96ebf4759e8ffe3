// The X server's screen saver, for the tests, on the display DISPLAY names:
//
//   glimra_screen_saver_state set SECONDS   the saver starts after SECONDS idle (0: never)
//   glimra_screen_saver_state               writes its state ("on", "off", "cycle" or
//                                           "disabled") and the idle time: "off idle=1234"
//
// Exit status 1 when the server cannot be reached or has no screen-saver extension.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

int main(int argc, char** argv) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "glimra_screen_saver_state: cannot reach the X server\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (argc == 3 && std::strcmp(argv[1], "set") == 0) {
        const auto seconds = static_cast<std::int16_t>(std::atoi(argv[2]));
        const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(connection, xcb_set_screen_saver_checked(connection, seconds, seconds,
                                                                       XCB_BLANKING_PREFERRED,
                                                                       XCB_EXPOSURES_ALLOWED)),
            &std::free);
        xcb_disconnect(connection);
        return error ? 1 : 0;
    }
    const std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> info(
        xcb_screensaver_query_info_reply(
            connection, xcb_screensaver_query_info(connection, screens.data->root), nullptr),
        &std::free);
    xcb_disconnect(connection);
    if (!info) {
        std::fprintf(stderr, "glimra_screen_saver_state: the X server has no screen saver\n");
        return 1;
    }
    const char* state = info->state == XCB_SCREENSAVER_STATE_ON      ? "on"
                        : info->state == XCB_SCREENSAVER_STATE_OFF   ? "off"
                        : info->state == XCB_SCREENSAVER_STATE_CYCLE ? "cycle"
                                                                     : "disabled";
    std::printf("%s idle=%u\n", state, info->ms_since_user_input);
    return 0;
}
