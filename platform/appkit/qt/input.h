#pragma once

#include "platform/appkit/responder.h"

#include <QEvent>
#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>
#include <string>

// Qt's input events as the window layer's events.
//
// Modifiers: Shift, Control, Alt (Option) and Meta (the Super key, Command) map to the flags of
// the same meaning; keypad keys add the numeric-pad flag; key events also carry Caps Lock.
//
// Key codes are the platform's virtual key codes, which name a key by its place on an ANSI
// keyboard whatever the layout (the key left of S is 0, "A", on every layout). They come from the
// key's scan code (X11 key code = Linux input code + 8); a key without one reads 0xFFFF.
//
// Characters follow the platform too: the text a key types with its modifiers applied, and without
// them except Shift; keys that type nothing get the platform's function-key characters
// (U+F700 upward for arrows, function keys, Home, End, Page Up/Down, forward Delete...), Return
// "\r", Tab "\t", Backspace U+007F, Escape U+001B.

namespace glimra::appkit::qt {

inline constexpr std::uint16_t kUnknownKeyCode = 0xFFFF;

std::uint32_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);

// The flag a modifier key itself sets, 0 for other keys.
std::uint32_t modifierFlagForKey(int key);

// The virtual key code for an X11 key code (the native scan code Qt reports on X11).
std::uint16_t virtualKeyCodeForX11KeyCode(std::uint32_t keycode);

// What a key types, as described above. text is what Qt says the key typed with modifiers.
struct KeyCharacters {
    std::string characters;
    std::string charactersIgnoringModifiers;
};
KeyCharacters keyCharacters(int key, Qt::KeyboardModifiers modifiers, const QString& text);

// A key press or release as the window layer's event: KeyDown, KeyUp, or FlagsChanged for a
// modifier key (with the flags after the change). nullopt for a release that only repeats a key
// held down (the platform sends repeated presses alone).
struct KeyInput {
    bool press = true;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::uint32_t nativeScanCode = 0;
    std::uint32_t nativeModifiers = 0; // the X11 modifier state before the event
    bool autoRepeat = false;
    double timestamp = 0;
};
std::optional<NSEvent> keyEvent(const KeyInput& input);

// Counts clicks: a press of the same button within the double-click interval and distance of the
// previous press continues its count.
class ClickCounter {
public:
    // The count for a press at (x, y) at time (seconds).
    int press(int button, double x, double y, double time, double interval, double distance);

private:
    int button_ = -1;
    double x_ = 0;
    double y_ = 0;
    double time_ = 0;
    int count_ = 0;
};

// The window layer's button number for a Qt button: 0 primary, 1 secondary, 2 middle, then the
// extra buttons in order. -1 for no button.
int buttonNumberForQt(Qt::MouseButton button);

// The number of the lowest-numbered button held, -1 for none.
int lowestButtonNumber(Qt::MouseButtons buttons);

// The event type of a press or release of that button number.
NSEventType mouseDownType(int buttonNumber);
NSEventType mouseUpType(int buttonNumber);
// The type of a move with these buttons held: dragged for the lowest-numbered held button, moved
// when none is.
NSEventType mouseMoveType(Qt::MouseButtons buttons);

} // namespace glimra::appkit::qt
