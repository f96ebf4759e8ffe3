/*
 * Checks EventQueue, which turns --event requests into synthetic window events for the render
 * loop. It covers when each event leaves the queue, how presses split into a down and an up, how a
 * normalised pointer becomes window pixels, and how key names become characters and key codes.
 */
#include "tools/glimra-render/events.h"

#include <gtest/gtest.h>
#include <vector>

namespace glimra::render_tool {
namespace {

using foundation::NSEventType;
using foundation::NSPoint;

// Events wait until their time, then leave the queue one per frame, in time order and, for the
// same time, in the order given; a click moves the pointer when it is delivered.
TEST(RenderEvents, OnePerFrameInTimeOrder) {
    const std::vector<EventRequest> requests = {
        {0.2, EventKind::Scroll, "", 0, -3},
        {0.1, EventKind::Click, "", 0.25, 0.75},
        {0.2, EventKind::Key, "a", 0, 0},
        {0.2, EventKind::RightClick, "", 1, 0},
    };
    EventQueue queue(requests, 200, 100, {0.5, 0.5});
    // Seven events are pending: the click, the key and the right click each give a down and an up,
    // and the scroll gives one.
    EXPECT_EQ(queue.pending(), 7U);
    EXPECT_FALSE(queue.next(0.0));
    EXPECT_EQ(queue.pointer(), (NSPoint{0.5, 0.5}));

    struct Expected {
        double frameTime;
        NSEventType type;
        NSPoint location;
        NSPoint pointer;
    };
    // Frames come 0.05 s apart, so the three events due at 0.2 leave one per frame, at 0.2, 0.25
    // and 0.35, in the order given, with ups in between. In the 200 by 100 window the click at
    // 0.25,0.75 lands at 50,75 and the right click at 1,0 lands at 200,0. The scroll and the key
    // keep the last pointer position.
    const Expected expected[] = {
        {0.1, NSEventType::LeftMouseDown, {50, 75}, {0.25, 0.75}},
        {0.15, NSEventType::LeftMouseUp, {50, 75}, {0.25, 0.75}},
        {0.2, NSEventType::ScrollWheel, {50, 75}, {0.25, 0.75}},
        {0.25, NSEventType::KeyDown, {50, 75}, {0.25, 0.75}},
        {0.3, NSEventType::KeyUp, {50, 75}, {0.25, 0.75}},
        {0.35, NSEventType::RightMouseDown, {200, 0}, {1, 0}},
        {0.4, NSEventType::RightMouseUp, {200, 0}, {1, 0}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.frameTime);
        const auto event = queue.next(e.frameTime);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, e.type);
        EXPECT_EQ(event->locationInWindow, e.location);
        EXPECT_EQ(queue.pointer(), e.pointer);
        if (e.type == NSEventType::ScrollWheel) {
            EXPECT_EQ(event->deltaY, -3);
        }
        if (e.type == NSEventType::KeyDown) {
            EXPECT_EQ(event->characters, "a");
            EXPECT_EQ(event->charactersIgnoringModifiers, "a");
        }
        if (e.type == NSEventType::RightMouseDown) {
            EXPECT_EQ(event->buttonNumber, 1);
            EXPECT_EQ(event->clickCount, 1);
        }
    }
    EXPECT_EQ(queue.pending(), 0U);
    EXPECT_FALSE(queue.next(10));
}

TEST(RenderEvents, NamedKeysCarryTheirCharacterAndCode) {
    struct Case {
        const char* key;
        const char* characters;
        std::uint16_t keyCode;
    };
    // Named keys carry their own character and a key code. Any single character, even ":" or a
    // non-ASCII one, passes through with key code 0.
    const Case cases[] = {
        {"escape", "\x1b", 53}, {"space", " ", 49}, {"up", "\xEF\x9C\x80", 126},
        {"é", "é", 0},          {"Q", "Q", 0},      {":", ":", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EventQueue queue({{0, EventKind::Key, c.key, 0, 0}}, 10, 10, {0, 0});
        const auto down = queue.next(0);
        ASSERT_TRUE(down);
        EXPECT_EQ(down->type, NSEventType::KeyDown);
        EXPECT_EQ(down->characters, c.characters);
        EXPECT_EQ(down->keyCode, c.keyCode);
        // next hands out one event per call, so the up comes from a second call at the same time.
        const auto up = queue.next(0);
        ASSERT_TRUE(up);
        EXPECT_EQ(up->type, NSEventType::KeyUp);
        EXPECT_EQ(up->characters, c.characters);
    }
}

} // namespace
} // namespace glimra::render_tool
