#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"

#include <chrono>

namespace glimra::controller::test {
namespace {

using engine::test::dict;
using engine::test::num;
using engine::test::str;
using engine::test::yes;

// The display link renders as fast as it can on its own thread while the main thread delivers
// notifications, input events and output applications and resizes the window. Run under
// ThreadSanitizer, this shows the two threads share only what the locks guard.
TEST_F(PlayerTest, RenderThreadAndMainThreadShareOnlyWhatTheLocksGuard) {
    clock.reset();
    appkit::CVDisplayLinkSetDefaultHostClock(nullptr); // the real clock, at 1000 Hz
    std::string error;
    appkit::headless::Configuration fast;
    fast.screens = *appkit::headless::Configuration::parseScreens("1440x900+0+0@1000", error);
    start(probeComposition(true, dict({{"velorn.mt.resizable", yes()}})), fast);
    app->launch();
    requestWindow(
        dict({{"windowTitle", str("stress")},
              {"windowHasShadow", yes()},
              {"windowLevel", num(2)},
              {"windowFrame",
               dict({{"x", num(100)}, {"y", num(100)}, {"w", num(320)}, {"h", num(240)}})}}));
    requestApplication(dict({{"applicationPreferences", dict({{"stress", yes()}})}}));

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int round = 0;
    auto& view = *controller->runnerView;
    while (std::chrono::steady_clock::now() < end) {
        ++round;
        view.keyDown(appkit::test::keyEvent(appkit::NSEventType::KeyDown, "k"));
        view.mouseDown(appkit::test::mouseEvent(appkit::NSEventType::LeftMouseDown, {5, 5}));
        controller->windowDidMove({});
        controller->applicationDidUnhide({});
        if (round % 16 == 0) {
            controller->appWindow->setFrame(appkit::NSRect{{50, 50}, {200.0 + round % 100, 200}},
                                            true);
        }
        app->runPending();
    }
    EXPECT_TRUE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
    appkit::CVDisplayLinkStop(controller->_displayLink);
    EXPECT_GT(round, 10);
    EXPECT_EQ(controller->appWindow->title(), "stress");
    EXPECT_GT(output("typed").stringValue()->size(), 0u);
}

} // namespace
} // namespace glimra::controller::test
