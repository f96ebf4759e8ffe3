// The executable's own XGetGeometry (platform/appkit/qt/drawable_geometry.cpp), which Mesa's
// software rasteriser calls for the window it draws into, against the session's X server.
#include "platform/appkit/qt/drawable_geometry.h"
#include "tests/appkit_qt/desktop_session.h"

#include <gtest/gtest.h>
#include <memory>
// Xlib's macros (None, Bool, Status) come after the headers they would break.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace glimra::appkit::qt::test {
namespace {

// Xlib's own handler ends the process on any error; the failed requests here are expected.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

struct Answer {
    Status status = 0;
    Window root = 0xdeadbeef;
    int x = 0x5eed;
    int y = 0x5eed;
    unsigned width = 0xdeadbeef;
    unsigned height = 0xdeadbeef;
    unsigned border = 0xdeadbeef;
    unsigned depth = 0xdeadbeef;
};

Answer geometryOf(Display* display, Drawable drawable) {
    Answer answer;
    answer.status = XGetGeometry(display, drawable, &answer.root, &answer.x, &answer.y,
                                 &answer.width, &answer.height, &answer.border, &answer.depth);
    return answer;
}

// A window's size as the server gave it; once another client destroyed the window, the call
// fails and still answers that size, never what the caller's variables held; a drawable never
// seen answers zeros.
TEST(DrawableGeometryTest, AWindowThatIsGoneAnswersTheSizeItLastHad) {
    EXPECT_TRUE(drawableGeometryGuarded());
    std::string error;
    const std::string name = sessionDisplay(error);
    ASSERT_FALSE(name.empty()) << error;
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(name.c_str()),
                                                                     &XCloseDisplay);
    ASSERT_NE(display, nullptr) << name;
    const auto previous = XSetErrorHandler(ignoreErrors);
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> other(XOpenDisplay(name.c_str()),
                                                                   &XCloseDisplay);
    ASSERT_NE(other, nullptr) << name;

    const Window window = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0,
                                              123, 45, 0, 0, 0);
    const Answer shown = geometryOf(display.get(), window);
    ASSERT_NE(shown.status, 0);
    EXPECT_EQ(shown.width, 123U);
    EXPECT_EQ(shown.height, 45U);
    EXPECT_EQ(shown.root, DefaultRootWindow(display.get()));

    // Destroyed by another client, as xdotool windowclose does.
    XDestroyWindow(other.get(), window);
    XSync(other.get(), False);
    const Answer gone = geometryOf(display.get(), window);
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.width, 123U);
    EXPECT_EQ(gone.height, 45U);
    EXPECT_EQ(gone.depth, shown.depth);
    EXPECT_EQ(gone.root, shown.root);

    const Answer unknown = geometryOf(display.get(), XAllocID(display.get()));
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.width, 0U);
    EXPECT_EQ(unknown.height, 0U);
    EXPECT_EQ(unknown.root, 0U);
    XSetErrorHandler(previous);
}

} // namespace
} // namespace glimra::appkit::qt::test
