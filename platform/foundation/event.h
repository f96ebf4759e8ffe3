#pragma once

#include "platform/foundation/geometry.h"

#include <cstdint>
#include <string>

// The input event as the window layer delivers it and the engine reads it. A plain value: the
// windowing layer fills one in, and from then on it is copied, never changed.

namespace glimra::foundation {

// Event types, numbered as the platform numbers them.
enum class NSEventType : std::uint8_t {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    ScrollWheel = 22,
    TabletPoint = 23,
    TabletProximity = 24,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
};

// Modifier flags, with the platform's bit values.
enum NSEventModifierFlags : std::uint32_t {
    NSEventModifierFlagCapsLock = 1u << 16,
    NSEventModifierFlagShift = 1u << 17,
    NSEventModifierFlagControl = 1u << 18,
    NSEventModifierFlagOption = 1u << 19,
    NSEventModifierFlagCommand = 1u << 20,
    NSEventModifierFlagNumericPad = 1u << 21,
    NSEventModifierFlagFunction = 1u << 23,
};

struct NSEvent {
    NSEventType type = NSEventType::MouseMoved;
    std::uint32_t modifierFlags = 0;
    NSPoint locationInWindow;  // points, origin at the content view's lower-left corner
    std::uint16_t keyCode = 0; // hardware-independent virtual key code, as the backend maps it
    std::string characters;    // UTF-8, with modifiers applied
    std::string charactersIgnoringModifiers;
    bool isARepeat = false;
    std::int32_t buttonNumber = 0; // 0 primary, 1 secondary, 2 and up other buttons
    std::int32_t clickCount = 0;
    double deltaX = 0; // scroll deltas, in points
    double deltaY = 0;
    double deltaZ = 0;
    float pressure = 0;             // tablet pressure, 0..1
    NSPoint tilt;                   // tablet tilt, each axis -1..1
    bool enteringProximity = false; // tablet proximity: entering (true) or leaving
    double timestamp = 0;           // seconds since an arbitrary, monotonic origin

    friend bool operator==(const NSEvent&, const NSEvent&) = default;
};

} // namespace glimra::foundation
