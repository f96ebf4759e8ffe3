// The executable's own XGetGeometry (platform/appkit/qt/drawable_geometry.cpp), which Mesa's
// software rasteriser calls for the window it draws into, against the session's X server.
#include "platform/appkit/qt/drawable_geometry.h"
#include "tests/appkit_qt/desktop_session.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <xcb/xcb.h>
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

// A connection to the session's X server, with Xlib's errors ignored while the test runs.
class DrawableGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        name = sessionDisplay(error);
        ASSERT_FALSE(name.empty()) << error;
        display.reset(XOpenDisplay(name.c_str()));
        ASSERT_NE(display, nullptr) << name;
        previous = XSetErrorHandler(ignoreErrors);
    }
    void TearDown() override { XSetErrorHandler(previous); }

    std::string name;
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display{nullptr, &XCloseDisplay};
    XErrorHandler previous = nullptr;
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
TEST_F(DrawableGeometryTest, AWindowThatIsGoneAnswersTheSizeItLastHad) {
    EXPECT_TRUE(drawableGeometryGuarded());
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
}

// The record a frame reads instead of asking the server: gone once a call failed, and no longer
// once a call for the id succeeds (the server gave the id to a new drawable) or it is forgotten.
TEST_F(DrawableGeometryTest, AFailedCallMarksTheDrawableGoneUntilItsIdIsMadeAgainOrForgotten) {
    // Another client, whose ids the test chooses before it makes windows with them.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(
        xcb_connect(name.c_str(), nullptr), &xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(other.get()), 0) << name;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data;
    // Waits until the server has carried out what the other client asked.
    const auto sync = [&] {
        std::free(
            xcb_get_input_focus_reply(other.get(), xcb_get_input_focus(other.get()), nullptr));
    };
    const auto makeWindow = [&](xcb_window_t id) {
        xcb_create_window(other.get(), XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 64, 32, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        sync();
    };

    // An id no drawable has yet: gone as soon as a call fails, and a window made with it then
    // answers and is not gone.
    const xcb_window_t reused = xcb_generate_id(other.get());
    EXPECT_FALSE(drawableGone(reused));
    EXPECT_EQ(geometryOf(display.get(), reused).status, 0);
    EXPECT_TRUE(drawableGone(reused));
    makeWindow(reused);
    const Answer made = geometryOf(display.get(), reused);
    EXPECT_NE(made.status, 0);
    EXPECT_EQ(made.width, 64U);
    EXPECT_FALSE(drawableGone(reused));

    // A window destroyed: gone after the next call, and no longer once forgotten, which also drops
    // the size it had.
    xcb_destroy_window(other.get(), reused);
    sync();
    EXPECT_FALSE(drawableGone(reused)) << "nothing asked the server yet";
    EXPECT_EQ(geometryOf(display.get(), reused).width, 64U);
    EXPECT_TRUE(drawableGone(reused));
    forgetDrawable(reused);
    EXPECT_FALSE(drawableGone(reused));
    EXPECT_EQ(geometryOf(display.get(), reused).width, 0U);
    forgetDrawable(reused);

    // One drawable's failure says nothing of another's.
    const xcb_window_t alive = xcb_generate_id(other.get());
    makeWindow(alive);
    EXPECT_NE(geometryOf(display.get(), alive).status, 0);
    EXPECT_FALSE(drawableGone(alive));
}

} // namespace
} // namespace glimra::appkit::qt::test
