/*
 * Turns Qt key and mouse input into the window layer's NSEvent values. For keys, keyEvent is the
 * entry point: it takes flags from Qt's modifiers plus the X11 lock bit, and takes the key code
 * from the scan code through the Linux-code table. A modifier key ends there as FlagsChanged; any
 * other key gets its characters from keyCharacters. The mouse helpers stand apart: button numbers
 * are Qt bit positions, the event types are chosen from those numbers, and ClickCounter keeps the
 * last press between calls to count multi-clicks.
 */
#include "platform/appkit/qt/input.h"

#include <bit>
#include <cmath>
#include <utility>

namespace glimra::appkit::qt {

namespace {

using foundation::NSEventModifierFlagCapsLock;
using foundation::NSEventModifierFlagCommand;
using foundation::NSEventModifierFlagControl;
using foundation::NSEventModifierFlagNumericPad;
using foundation::NSEventModifierFlagOption;
using foundation::NSEventModifierFlagShift;

// X11 key codes are Linux input codes plus 8.
constexpr std::uint32_t kX11KeyCodeOffset = 8;
// The lock bit of an X11 modifier state (Qt's native modifiers on X11).
constexpr std::uint32_t kX11LockMask = 1u << 1;

// Linux input code → virtual key code, for the keys of a full-size keyboard.
constexpr std::pair<std::uint16_t, std::uint16_t> kVirtualKeyCodes[] = {
    {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},    {8, 26},
    {9, 28},    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},   {15, 48},   {16, 12},
    {17, 13},   {18, 14},   {19, 15},   {20, 17},   {21, 16},   {22, 32},   {23, 34},   {24, 31},
    {25, 35},   {26, 33},   {27, 30},   {28, 36},   {29, 59},   {30, 0},    {31, 1},    {32, 2},
    {33, 3},    {34, 5},    {35, 4},    {36, 38},   {37, 40},   {38, 37},   {39, 41},   {40, 39},
    {41, 50},   {42, 56},   {43, 42},   {44, 6},    {45, 7},    {46, 8},    {47, 9},    {48, 11},
    {49, 45},   {50, 46},   {51, 43},   {52, 47},   {53, 44},   {54, 60},   {55, 67},   {56, 58},
    {57, 49},   {58, 57},   {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},   {64, 97},
    {65, 98},   {66, 100},  {67, 101},  {68, 109},  {69, 71},   {71, 89},   {72, 91},   {73, 92},
    {74, 78},   {75, 86},   {76, 87},   {77, 88},   {78, 69},   {79, 83},   {80, 84},   {81, 85},
    {82, 82},   {83, 65},   {86, 10},   {87, 103},  {88, 111},  {96, 76},   {97, 62},   {98, 75},
    {99, 105},  {100, 61},  {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119},
    {108, 125}, {109, 121}, {110, 114}, {111, 117}, {113, 74},  {114, 73},  {115, 72},  {117, 81},
    {125, 55},  {126, 54},  {127, 110}, {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64},
};

// Keys that type nothing, with the platform's characters for them.
struct SpecialKey {
    int key;
    char32_t character;
};
// keyCharacters checks these before Qt's text, so these keys report the same string in both fields
// whatever modifiers are held.
constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Up, 0xF700},       {Qt::Key_Down, 0xF701},    {Qt::Key_Left, 0xF702},
    {Qt::Key_Right, 0xF703},    {Qt::Key_F1, 0xF704},      {Qt::Key_F2, 0xF705},
    {Qt::Key_F3, 0xF706},       {Qt::Key_F4, 0xF707},      {Qt::Key_F5, 0xF708},
    {Qt::Key_F6, 0xF709},       {Qt::Key_F7, 0xF70A},      {Qt::Key_F8, 0xF70B},
    {Qt::Key_F9, 0xF70C},       {Qt::Key_F10, 0xF70D},     {Qt::Key_F11, 0xF70E},
    {Qt::Key_F12, 0xF70F},      {Qt::Key_F13, 0xF710},     {Qt::Key_F14, 0xF711},
    {Qt::Key_F15, 0xF712},      {Qt::Key_F16, 0xF713},     {Qt::Key_F17, 0xF714},
    {Qt::Key_F18, 0xF715},      {Qt::Key_F19, 0xF716},     {Qt::Key_F20, 0xF717},
    {Qt::Key_F21, 0xF718},      {Qt::Key_F22, 0xF719},     {Qt::Key_F23, 0xF71A},
    {Qt::Key_F24, 0xF71B},      {Qt::Key_Insert, 0xF727},  {Qt::Key_Delete, 0xF728},
    {Qt::Key_Home, 0xF729},     {Qt::Key_End, 0xF72B},     {Qt::Key_PageUp, 0xF72C},
    {Qt::Key_PageDown, 0xF72D}, {Qt::Key_Print, 0xF72E},   {Qt::Key_ScrollLock, 0xF72F},
    {Qt::Key_Pause, 0xF730},    {Qt::Key_SysReq, 0xF731},  {Qt::Key_Menu, 0xF735},
    {Qt::Key_Help, 0xF746},     {Qt::Key_Clear, 0xF739},   {Qt::Key_NumLock, 0xF739},
    {Qt::Key_Return, U'\r'},    {Qt::Key_Enter, 0x03},     {Qt::Key_Tab, U'\t'},
    {Qt::Key_Backtab, 0x19},    {Qt::Key_Backspace, 0x7F}, {Qt::Key_Escape, 0x1B},
};

// Encodes one code point as UTF-8 through QString; U+F700, for example, becomes three bytes.
std::string utf8(char32_t character) {
    return QString::fromUcs4(&character, 1).toStdString();
}

// Text holding a control character, such as U+0001, is treated as typed with Control, so it is not
// reused as charactersIgnoringModifiers.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

} // namespace

// Each Qt modifier maps to one flag on its own. Caps Lock is not read here; keyEvent adds it from
// the X11 lock bit.
std::uint32_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers) {
    std::uint32_t flags = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        flags |= NSEventModifierFlagShift;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        flags |= NSEventModifierFlagControl;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        flags |= NSEventModifierFlagOption;
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        flags |= NSEventModifierFlagCommand;
    }
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        flags |= NSEventModifierFlagNumericPad;
    }
    return flags;
}

// Both Alt keys give Option, and Meta or either Super key gives Command. In keyEvent, a nonzero
// result makes the event FlagsChanged instead of KeyDown or KeyUp.
std::uint32_t modifierFlagForKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
        return NSEventModifierFlagShift;
    case Qt::Key_Control:
        return NSEventModifierFlagControl;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return NSEventModifierFlagOption;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return NSEventModifierFlagCommand;
    case Qt::Key_CapsLock:
        return NSEventModifierFlagCapsLock;
    default:
        return 0;
    }
}

std::uint16_t virtualKeyCodeForX11KeyCode(std::uint32_t keycode) {
    // Codes below the offset would wrap around on the unsigned subtraction, so they are reported
    // unknown at once.
    if (keycode < kX11KeyCodeOffset) {
        return kUnknownKeyCode;
    }
    const std::uint32_t code = keycode - kX11KeyCodeOffset;
    // This is a linear search of a small table. X11 key code 38 reads as input code 30 and is
    // found as {30, 0}; input codes absent from the table, such as 70, give kUnknownKeyCode.
    for (const auto& [input, virtualCode] : kVirtualKeyCodes) {
        if (input == code) {
            return virtualCode;
        }
    }
    return kUnknownKeyCode;
}

KeyCharacters keyCharacters(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // The first match wins, and both fields get the same string: Key_Up gives U+F700 in characters
    // and in charactersIgnoringModifiers.
    for (const SpecialKey& special : kSpecialKeys) {
        if (special.key == key) {
            const std::string typed = utf8(special.character);
            return {typed, typed};
        }
    }
    KeyCharacters result;
    // Qt's text goes into characters unchanged, so a key that types nothing leaves it empty.
    result.characters = text.toStdString();
    // Empty text, or text with a control character, falls through so that
    // charactersIgnoringModifiers is rebuilt from the key value.
    if (!text.isEmpty() && !hasControlCharacter(text)) {
        // A key that types text without Control: Shift is already in it, nothing else is.
        result.charactersIgnoringModifiers = result.characters;
        return result;
    }
    // Qt names a printable key by the character it types at its Shift level.
    if (key > 0 && key < 0x01000000 && QChar::isPrint(static_cast<char32_t>(key))) {
        // The key value is used as the code point. With Control held and text U+0001, Key_A (0x41)
        // without Shift is lowered to "a", so characters is U+0001 and charactersIgnoringModifiers
        // is "a".
        QString typed = QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1);
        if (!modifiers.testFlag(Qt::ShiftModifier)) {
            typed = typed.toLower();
        }
        result.charactersIgnoringModifiers = typed.toStdString();
    }
    // Keys outside that range, or not printable, leave charactersIgnoringModifiers empty.
    return result;
}

std::optional<NSEvent> keyEvent(const KeyInput& input) {
    // Auto-repeat releases are dropped, so a held key yields KeyDown events marked isARepeat and
    // one final KeyUp.
    if (!input.press && input.autoRepeat) {
        return std::nullopt;
    }
    NSEvent event;
    event.timestamp = input.timestamp;
    event.keyCode = virtualKeyCodeForX11KeyCode(input.nativeScanCode);
    event.modifierFlags = modifierFlagsFromQt(input.modifiers);
    // The lock state X reports is the one before the event: pressing Caps Lock toggles it.
    bool capsLock = (input.nativeModifiers & kX11LockMask) != 0;
    // With the lock off, a Caps Lock press reads the bit clear and flips it, so the press already
    // carries the flag. Its release reads the bit set and keeps the flag.
    if (input.key == Qt::Key_CapsLock && input.press) {
        capsLock = !capsLock;
    }
    if (capsLock) {
        event.modifierFlags |= NSEventModifierFlagCapsLock;
    }
    if (const std::uint32_t flag = modifierFlagForKey(input.key); flag != 0) {
        // Caps Lock's flag comes only from the lock state above, so releasing that key does not
        // clear it. Every other modifier key adds its flag on press and removes it on release.
        if (flag != NSEventModifierFlagCapsLock) {
            event.modifierFlags =
                input.press ? event.modifierFlags | flag : event.modifierFlags & ~flag;
        }
        // Modifier keys return here, before any characters are computed, so their events carry no
        // text.
        event.type = NSEventType::FlagsChanged;
        return event;
    }
    event.type = input.press ? NSEventType::KeyDown : NSEventType::KeyUp;
    event.isARepeat = input.press && input.autoRepeat;
    KeyCharacters typed = keyCharacters(input.key, input.modifiers, input.text);
    event.characters = std::move(typed.characters);
    event.charactersIgnoringModifiers = std::move(typed.charactersIgnoringModifiers);
    return event;
}

int ClickCounter::press(int button, double x, double y, double time, double interval,
                        double distance) {
    // A press continues the count only for the same button, after an earlier press, not before it
    // in time, and within both interval seconds and the straight-line distance. With interval 0.5,
    // presses at 1.0 and 1.3 count 1 then 2, and a third press at 1.9 counts 1.
    const bool continues = button == button_ && count_ > 0 && time >= time_ &&
                           time - time_ <= interval && std::hypot(x - x_, y - y_) <= distance;
    count_ = continues ? count_ + 1 : 1;
    // Each press becomes the reference for the next, so a triple click needs each gap within the
    // interval, not the whole run.
    button_ = button;
    x_ = x;
    y_ = y;
    time_ = time;
    return count_;
}

int buttonNumberForQt(Qt::MouseButton button) {
    // A single Qt button is one bit, and that bit's position is the number: MiddleButton (0x4)
    // gives 2. No bits or several bits give -1.
    const auto bits = static_cast<std::uint32_t>(button);
    if (bits == 0 || !std::has_single_bit(bits)) {
        return -1;
    }
    return std::countr_zero(bits);
}

int lowestButtonNumber(Qt::MouseButtons buttons) {
    // The lowest set bit wins, so left and middle held (0x5) gives 0.
    const auto bits = static_cast<std::uint32_t>(buttons.toInt());
    return bits == 0 ? -1 : std::countr_zero(bits);
}

NSEventType mouseDownType(int buttonNumber) {
    // Any number other than 0 or 1, including -1, becomes an Other event.
    switch (buttonNumber) {
    case 0:
        return NSEventType::LeftMouseDown;
    case 1:
        return NSEventType::RightMouseDown;
    default:
        return NSEventType::OtherMouseDown;
    }
}

NSEventType mouseUpType(int buttonNumber) {
    switch (buttonNumber) {
    case 0:
        return NSEventType::LeftMouseUp;
    case 1:
        return NSEventType::RightMouseUp;
    default:
        return NSEventType::OtherMouseUp;
    }
}

NSEventType mouseMoveType(Qt::MouseButtons buttons) {
    // The buttons are checked left, then right, then any other, so holding left and right together
    // drags as left.
    if (buttons.testFlag(Qt::LeftButton)) {
        return NSEventType::LeftMouseDragged;
    }
    if (buttons.testFlag(Qt::RightButton)) {
        return NSEventType::RightMouseDragged;
    }
    if (buttons != Qt::NoButton) {
        return NSEventType::OtherMouseDragged;
    }
    return NSEventType::MouseMoved;
}

} // namespace glimra::appkit::qt
