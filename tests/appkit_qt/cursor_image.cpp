// Prints what the X server shows as the pointer's image right now, as the XFixes extension tells
// it: "WIDTHxHEIGHT opaque=N", N the number of pixels that are not fully transparent (0 for a
// hidden cursor). The desktop tests read the cursor with it; no standard X tool does.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

int main() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "cursor_image: cannot connect to the X display\n");
        return 1;
    }
    xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, 4, 0), nullptr);
    if (version == nullptr) {
        std::fprintf(stderr, "cursor_image: the X server has no XFixes extension\n");
        return 1;
    }
    std::free(version);
    xcb_xfixes_get_cursor_image_reply_t* image = xcb_xfixes_get_cursor_image_reply(
        connection, xcb_xfixes_get_cursor_image(connection), nullptr);
    if (image == nullptr) {
        std::fprintf(stderr, "cursor_image: the X server did not send the cursor image\n");
        return 1;
    }
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image);
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image);
    int opaque = 0;
    for (int index = 0; index < count; ++index) {
        if ((pixels[index] >> 24) != 0) {
            ++opaque;
        }
    }
    std::printf("%ux%u opaque=%d\n", image->width, image->height, opaque);
    std::free(image);
    xcb_disconnect(connection);
    return 0;
}
