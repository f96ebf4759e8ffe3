#include "composition/protocol.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"

#include <cmath>
#include <limits>

namespace glimra::controller::test {
namespace {

namespace protocol = composition::protocol;
using appkit::NSEventType;
using appkit::NSRect;
using engine::test::dict;
using engine::test::num;

class Frames : public PlayerTest {
protected:
    void SetUp() override { start(); }
    double time() const { return output("time").doubleValue(); }
    void render(const appkit::CVTimeStamp& stamp) {
        controller->renderAtTime(&stamp);
        app->runPending();
    }
};

// The composition's time counts from the first frame; a time before the start counts as the start.
TEST_F(Frames, TimeCountsFromTheFirstFrame) {
    controller->_startTime = -1; // as set-up leaves it, before any frame
    frameAt(100);
    EXPECT_EQ(time(), 0);
    EXPECT_EQ(controller->_startTime, 100);
    frameAt(100.5);
    EXPECT_DOUBLE_EQ(time(), 0.5);
    frameAt(99); // a notification frame may come with an earlier time
    EXPECT_EQ(time(), 0);
    frameAt(102);
    EXPECT_DOUBLE_EQ(time(), 2);
}

// Set-up's own notification frames (the window becoming key...) come first, at the link's time.
TEST_F(Frames, SetUpsFramesFixTheStart) {
    app->launch();
    EXPECT_EQ(controller->_startTime, 10);
    frameAt(11);
    EXPECT_DOUBLE_EQ(time(), 1);
}

// A stamp without a valid video time counts as time 0.
TEST_F(Frames, AnInvalidFirstStampStartsTheClockAtZero) {
    controller->_startTime = -1;
    render(stampAt(42, false));
    EXPECT_EQ(controller->_startTime, 0);
    EXPECT_EQ(time(), 0);
    frameAt(3);
    EXPECT_DOUBLE_EQ(time(), 3);
    render(stampAt(7, false));
    EXPECT_EQ(time(), 0);
    appkit::CVTimeStamp noScale = stampAt(5);
    noScale.videoTimeScale = 0; // no rate: no time, rather than a division by zero
    render(noScale);
    EXPECT_EQ(time(), 0);
}

// The display link's callback renders for the output time, not for now.
TEST_F(Frames, TheLinkRendersForTheOutputTime) {
    const auto deadline = clock->nextDeadline();
    ASSERT_TRUE(deadline);
    clock->setNow(*deadline);
    ASSERT_TRUE(clock->nextDeadline());
    appkit::CVDisplayLinkStop(controller->_displayLink); // the frame has been rendered
    // The link woke at refresh 601 ("now") and rendered for refresh 602, the output time.
    EXPECT_DOUBLE_EQ(controller->_startTime + time(), 602.0 / 60.0);
}

// Each frame takes one queued event, the oldest; frames without one give the composition none.
TEST_F(Frames, OneEventPerFrameOldestFirst) {
    auto& view = *controller->runnerView;
    for (const char* key : {"a", "b", "c"}) {
        view.keyDown(appkit::test::keyEvent(NSEventType::KeyDown, key));
    }
    std::vector<std::string> typed;
    for (int frame = 1; frame <= 4; ++frame) {
        frameAt(frame);
        typed.push_back(*output("typed").stringValue());
    }
    EXPECT_EQ(typed, (std::vector<std::string>{"a", "ab", "abc", "abc"}));
}

struct PointerCase {
    appkit::NSPoint pointer;
    double x;
    double y;
};

// The pointer is normalised against the whole window frame, title bar included, and not clamped.
TEST_F(Frames, PointerIsNormalisedAgainstTheWindowFrame) {
    const NSRect frame = controller->appWindow->frame(); // (464, 258) 512 x 406
    const std::vector<PointerCase> cases{
        {frame.origin, 0, 0},
        {{frame.origin.x + frame.size.width, frame.origin.y + frame.size.height}, 1, 1},
        {{frame.origin.x + 128, frame.origin.y + 203}, 0.25, 0.5},
        {{frame.origin.x - 256, frame.origin.y - 406}, -0.5, -1},
        {{frame.origin.x + 1024, frame.origin.y + 812}, 2, 2},
    };
    for (const auto& c : cases) {
        app->backend().setPointerLocation(c.pointer);
        frameAt(1);
        EXPECT_FLOAT_EQ(static_cast<float>(output("mouseX").doubleValue()), static_cast<float>(c.x))
            << c.pointer.x;
        EXPECT_FLOAT_EQ(static_cast<float>(output("mouseY").doubleValue()), static_cast<float>(c.y))
            << c.pointer.y;
    }
}

// The window input carries the frame's origin and the content's size, in single precision.
TEST_F(Frames, WindowInputHoldsTheFrameOriginAndTheContentSize) {
    controller->appWindow->setFrame(NSRect{{10.1, 20.2}, {300.3, 222.7}}, true);
    frameAt(1);
    const Object input = output("windowInput");
    EXPECT_EQ(input.objectForKey(protocol::windowXPosition).doubleValue(),
              static_cast<double>(10.1f));
    EXPECT_EQ(input.objectForKey(protocol::windowYPosition).doubleValue(),
              static_cast<double>(20.2f));
    EXPECT_EQ(input.objectForKey(protocol::windowWidth).doubleValue(), static_cast<double>(300.3f));
    EXPECT_EQ(input.objectForKey(protocol::windowHeight).doubleValue(),
              static_cast<double>(static_cast<float>(222.7 - appkit::headless::kTitleBarHeight)));
    EXPECT_TRUE(output("applicationInput").objectForKey(protocol::applicationPreferences));
}

TEST_F(Frames, OutputsAreSwappedInAndAppliedFromTheMainLoop) {
    EXPECT_FALSE(controller->_winDictOutput);
    requestWindow(dict({{"windowTitle", engine::test::str("first")}}));
    const appkit::CVTimeStamp stamp = stampAt(1);
    controller->renderAtTime(&stamp);
    EXPECT_EQ(controller->_winDictOutput.objectForKey(protocol::windowTitle),
              engine::test::str("first"))
        << "the frame holds the latest outputs";
    EXPECT_NE(controller->appWindow->title(), "first") << "applied later, from the main loop";
    app->runPending();
    EXPECT_EQ(controller->appWindow->title(), "first");
}

class PlainComposition : public PlayerTest {
protected:
    void SetUp() override { start(probeComposition(false)); }
};

// A composition that does not speak the protocol gets the pointer and events, and nothing else:
// no inputs, no outputs read, nothing queued for the main thread.
TEST_F(PlainComposition, NoProtocolTraffic) {
    requestWindow(dict({{"windowTitle", engine::test::str("ignored")}}));
    controller->runnerView->keyDown(appkit::test::keyEvent(NSEventType::KeyDown, "x"));
    app->runPending();
    const appkit::CVTimeStamp stamp = stampAt(1);
    controller->renderAtTime(&stamp);
    EXPECT_EQ(app->backend().runLoop().pendingTasks(), 0u);
    EXPECT_FALSE(output("windowInput"));
    EXPECT_FALSE(output("applicationInput"));
    EXPECT_TRUE(controller->_winDictInput.empty());
    EXPECT_FALSE(controller->_winDictOutput);
    EXPECT_FALSE(controller->_appDictOutput);
    EXPECT_EQ(*output("typed").stringValue(), "x");
    app->runPending();
    EXPECT_NE(controller->appWindow->title(), "ignored");
}

// Resizing the view updates the context and its viewport, pausing a running link; a stopped link
// stays stopped.
TEST_F(Frames, TheViewportFollowsTheViewsSize) {
    auto& window = *controller->appWindow;
    window.setFrame(NSRect{{0, 0}, {300.9, 222.6 + appkit::headless::kTitleBarHeight}}, true);
    EXPECT_TRUE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
    const auto* context = controller->cgl_ctx;
    EXPECT_EQ(context->pixelWidth(), 300);
    EXPECT_EQ(context->pixelHeight(), 222);

    appkit::CVDisplayLinkStop(controller->_displayLink);
    controller->runnerView->setFrame(NSRect{{0, 0}, {200, 150}});
    EXPECT_FALSE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
    EXPECT_EQ(context->pixelWidth(), 200);
}

} // namespace
} // namespace glimra::controller::test
