#include "tests/appkit/support/headless_app.h"
#include "view/runner_view.h"
#include "view/runner_window.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace glimra::view {
namespace {

using appkit::NSEvent;
using appkit::NSEventType;
using appkit::test::keyEvent;
using appkit::test::mouseEvent;

std::optional<NSEvent> dequeue(RunnerView& view) {
    std::lock_guard guard(view.lock());
    return view.nextQueuedEvent();
}

// The characters of every queued event, oldest first, emptying the queue.
std::vector<std::string> drain(RunnerView& view) {
    std::vector<std::string> events;
    while (const auto event = dequeue(view)) {
        events.push_back(event->characters);
    }
    return events;
}

TEST(RunnerView, QueuesEventsInArrivalOrderAndHandsThemOutOneAtATime) {
    RunnerView view;
    EXPECT_FALSE(dequeue(view)); // empty: nothing, and still empty
    EXPECT_FALSE(dequeue(view));

    std::vector<std::string> typed;
    for (int i = 0; i < 40; ++i) { // well past the starting capacity
        typed.push_back(std::to_string(i));
        view.keyDown(keyEvent(NSEventType::KeyDown, typed.back()));
    }
    const auto first = dequeue(view);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->characters, "0");
    std::vector<std::string> rest = drain(view);
    rest.insert(rest.begin(), "0");
    EXPECT_EQ(rest, typed);
    EXPECT_FALSE(dequeue(view));
}

// A player window of the style at (100, 100), 200 x 150, holding a view.
struct ViewInWindow {
    std::shared_ptr<RunnerWindow> window;
    std::shared_ptr<RunnerView> view = std::make_shared<RunnerView>();

    explicit ViewInWindow(appkit::NSWindowStyleMask style)
        : window(std::make_shared<RunnerWindow>(appkit::NSMakeRect(100, 100, 200, 150), style,
                                                appkit::NSBackingStoreBuffered, false)) {
        window->setContentView(view);
    }
};

// Every input message the view takes goes into the queue unchanged and no further; pointer
// movement without a button held is left to the platform and never queued.
TEST(RunnerView, QueuesTheFifteenInputMessagesAndNotPlainMovement) {
    appkit::test::HeadlessApp app;
    app.launch();
    const auto [window, view] = ViewInWindow(appkit::NSBorderlessWindowMask);
    window->setAcceptsMouseMovedEvents(true);
    window->makeFirstResponder(view.get());
    window->makeKeyAndOrderFront(nullptr);
    // A window without a title bar still becomes key and main.
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(window->isMainWindow());

    const std::vector<NSEventType> queued{
        NSEventType::KeyDown,        NSEventType::KeyUp,        NSEventType::FlagsChanged,
        NSEventType::LeftMouseDown,  NSEventType::LeftMouseUp,  NSEventType::LeftMouseDragged,
        NSEventType::RightMouseDown, NSEventType::RightMouseUp, NSEventType::RightMouseDragged,
        NSEventType::OtherMouseDown, NSEventType::OtherMouseUp, NSEventType::OtherMouseDragged,
        NSEventType::ScrollWheel,    NSEventType::TabletPoint,  NSEventType::TabletProximity};
    for (const NSEventType type : queued) {
        NSEvent event = mouseEvent(type, appkit::NSMakePoint(10, 20));
        event.characters = "k";
        window->sendEvent(event);
        window->sendEvent(mouseEvent(NSEventType::MouseMoved, appkit::NSMakePoint(11, 21)));
    }
    for (const NSEventType type : queued) {
        const auto event = dequeue(*view);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, type);
        EXPECT_EQ(event->locationInWindow, appkit::NSMakePoint(10, 20));
    }
    EXPECT_FALSE(dequeue(*view));
}

TEST(RunnerView, AnswersAsAFirstResponderThatTakesTheFirstClick) {
    RunnerView view;
    EXPECT_TRUE(view.acceptsFirstResponder());
    EXPECT_TRUE(view.becomeFirstResponder());
    EXPECT_TRUE(view.resignFirstResponder());
    EXPECT_TRUE(view.acceptsFirstMouse(nullptr));
}

// A click on an inactive player window makes it key and reaches the composition too.
TEST(RunnerView, TheActivatingClickIsQueued) {
    appkit::test::HeadlessApp app;
    app.launch();
    const auto [window, view] = ViewInWindow(appkit::NSTitledWindowMask);
    window->orderFront(nullptr);
    ASSERT_FALSE(window->isKeyWindow());
    ASSERT_EQ(appkit::test::clickAt(app, appkit::NSMakePoint(150, 150)), window.get());
    EXPECT_TRUE(window->isKeyWindow());
    const auto down = dequeue(*view);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->type, NSEventType::LeftMouseDown);
}

// A subclass registered with the runtime that replaces enqueueEvent: has its implementation called
// by the handlers once one of its views exists.
std::vector<std::string> divertedEvents;
void divertingEnqueue(RunnerView* /*self*/, runtime::SEL /*sel*/, const NSEvent& event) {
    divertedEvents.push_back(event.characters);
}

TEST(RunnerView, ASubclassesEnqueueImplementationTakesOver) {
    runtime::Class* subclass =
        runtime::objc_registerClass("DivertingRunnerView", RunnerView::runtimeClass());
    ASSERT_NE(subclass, nullptr);
    runtime::class_addMethod(subclass, runtime::sel_registerName("enqueueEvent:"),
                             runtime::makeImplementation(&divertingEnqueue));
    divertedEvents.clear();

    RunnerView plain;
    plain.keyDown(keyEvent(NSEventType::KeyDown, "a"));
    EXPECT_EQ(drain(plain), std::vector<std::string>{"a"});

    RunnerView diverting(appkit::NSZeroRect, subclass);
    diverting.keyDown(keyEvent(NSEventType::KeyDown, "b"));
    EXPECT_EQ(divertedEvents, std::vector<std::string>{"b"});
    EXPECT_FALSE(dequeue(diverting));

    // The slot follows the latest view made: a plain view restores the queueing.
    RunnerView again;
    again.keyDown(keyEvent(NSEventType::KeyDown, "c"));
    EXPECT_EQ(drain(again), std::vector<std::string>{"c"});
}

} // namespace
} // namespace glimra::view
