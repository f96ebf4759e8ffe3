/*
 * Tests when the player keeps the display awake, as recorded by the headless backend's flag,
 * reason and change count. Entering full screen prevents sleep with one reason and leaving it
 * releases. A composition whose attributes set velorn.mt.preventsDisplaySleep prevents sleep from
 * the start with another reason. applicationWillTerminate, destroying the controller and closing
 * the window in full screen each let the display sleep again.
 */
#include "platform/appkit/application.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"

#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>

namespace glimra::controller::test {
namespace {

using engine::test::dict;
using engine::test::num;
using engine::test::str;
using engine::test::yes;

// Each kind of prevention records its own reason, so a test can tell full screen apart from the
// file's request.
constexpr const char* kFullScreenReason = "Playing in full screen";
constexpr const char* kAlwaysReason = "The composition keeps the display awake";

// The display is kept awake through the headless window server, which records it.
class DisplaySleep : public PlayerTest {
protected:
    // Each call renders at a later frame time (1, 2, 3, …) before applying updates, so the
    // requests are taken up by a fresh frame.
    void apply(Object windowRequests) {
        requestWindow(std::move(windowRequests));
        renderAt(++frame_);
        controller->applyUpdates();
    }
    void enterFullScreen() { apply(dict({{"windowFullscreen", yes()}})); }
    // An empty request dictionary lacks windowFullscreen, which leaves full screen.
    void leaveFullScreen() { apply(dict({})); }
    appkit::headless::HeadlessBackend& backend() { return app->backend(); }

private:
    double frame_ = 0;
};

TEST_F(DisplaySleep, KeptAwakeWhileInFullScreenOnly) {
    start();
    app->runPending();
    EXPECT_FALSE(backend().isDisplaySleepPrevented());
    apply(dict({{"windowTitle", str("windowed")}}));
    EXPECT_FALSE(backend().isDisplaySleepPrevented());

    enterFullScreen();
    EXPECT_TRUE(controller->_isFullScreen);
    EXPECT_TRUE(backend().isDisplaySleepPrevented());
    EXPECT_EQ(backend().displaySleepReason(), kFullScreenReason);
    enterFullScreen(); // staying in full screen takes nothing more
    EXPECT_EQ(backend().displaySleepChanges(), 1);

    leaveFullScreen();
    EXPECT_FALSE(controller->_isFullScreen);
    EXPECT_FALSE(backend().isDisplaySleepPrevented());
    leaveFullScreen();
    // Repeated entries or exits change nothing: enter is change 1 and leave is change 2.
    EXPECT_EQ(backend().displaySleepChanges(), 2);

    // Quitting in full screen lets the display sleep again.
    enterFullScreen();
    EXPECT_TRUE(backend().isDisplaySleepPrevented());
    controller->applicationWillTerminate({});
    EXPECT_FALSE(backend().isDisplaySleepPrevented());
    // Entering again is change 3 and the release on termination is change 4.
    EXPECT_EQ(backend().displaySleepChanges(), 4);
}

// A composition whose file asks for it keeps the display awake from its first frame to the end,
// in full screen or not; the key reads as a boolean.
TEST_F(DisplaySleep, KeptAwakeAllTheTimeWhenTheFileAsks) {
    struct Case {
        Object value;
        bool declaresProtocol;
        bool kept;
    };
    // Yes, "YES" and 1 read as true, while false, "no" and an absent key read as false. The num(1)
    // case declares no protocol, so no full-screen requests are made for it.
    const Case cases[] = {
        {yes(), true, true},      {str("YES"), true, true},
        {num(1), false, true},    {Object::boolean(false), true, false},
        {str("no"), true, false}, {Object(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        // A null value gives no attributes at all, not a dictionary holding nil.
        const Object attributes =
            c.value ? dict({{"velorn.mt.preventsDisplaySleep", c.value}}) : Object();
        start(probeComposition(c.declaresProtocol, attributes));
        app->runPending();
        EXPECT_EQ(backend().isDisplaySleepPrevented(), c.kept);
        if (c.kept) {
            EXPECT_EQ(backend().displaySleepReason(), kAlwaysReason);
        }
        if (c.declaresProtocol) {
            enterFullScreen();
            EXPECT_TRUE(backend().isDisplaySleepPrevented());
            leaveFullScreen();
            EXPECT_EQ(backend().isDisplaySleepPrevented(), c.kept);
        }
        // When sleep is kept from the start, full screen adds no change, so the count stays at 1.
        // Otherwise entering and leaving give 2, and with neither nothing changes.
        EXPECT_EQ(backend().displaySleepChanges(), c.kept ? 1 : (c.declaresProtocol ? 2 : 0));
        controller->applicationWillTerminate({});
        EXPECT_FALSE(backend().isDisplaySleepPrevented());
        // Tears down by hand so the next case's start begins from a fresh fixture.
        TearDown();
    }
}

TEST_F(DisplaySleep, ReleasedWhenTheControllerGoes) {
    start();
    app->runPending();
    enterFullScreen();
    ASSERT_TRUE(backend().isDisplaySleepPrevented());
    // Dropping the last reference to the controller must release the prevention.
    controller.reset();
    EXPECT_FALSE(backend().isDisplaySleepPrevented());
}

// Closing the window in full screen quits; the display may sleep again by the time the
// application says it will terminate.
TEST_F(DisplaySleep, ClosingTheWindowInFullScreenLetsTheDisplaySleep) {
    // The threadsafe style runs the death test in a new process, so the child does not share the
    // parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start();
    app->runPending();
    // The child prints the state in full screen and again when termination is announced, then
    // closes the window. Exit code 0, not 3, shows that the close itself quit before std::exit(3)
    // was reached.
    EXPECT_EXIT(
        {
            enterFullScreen();
            std::fprintf(stderr, "full screen: %s\n",
                         backend().isDisplaySleepPrevented() ? "kept awake" : "may sleep");
            foundation::NSNotificationCenter::defaultCenter().addObserver(
                this, appkit::NSApplicationWillTerminateNotification, nullptr,
                [&](const foundation::NSNotification&) {
                    std::fprintf(stderr, "terminating: %s\n",
                                 backend().isDisplaySleepPrevented() ? "kept awake" : "may sleep");
                });
            controller->appWindow->close();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("full screen: kept awake"),
                         ::testing::HasSubstr("terminating: may sleep")));
}

} // namespace
} // namespace glimra::controller::test
