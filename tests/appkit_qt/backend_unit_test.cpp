// The desktop backend's conversions, which need no X server: coordinates, keys and buttons,
// the menu panel's lines, and the X11 property readers.

#include "platform/appkit/main_interface.h"
#include "platform/appkit/qt/coordinates.h"
#include "platform/appkit/qt/gl_driver_warmer.h"
#include "platform/appkit/qt/input.h"
#include "platform/appkit/qt/menu_overlay.h"
#include "platform/appkit/qt/qt_backend.h"
#include "platform/appkit/qt/x11.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits>
#include <link.h>
#include <optional>
#include <string>

namespace glimra::appkit::qt {
namespace {

using foundation::NSEventModifierFlagCapsLock;
using foundation::NSEventModifierFlagCommand;
using foundation::NSEventModifierFlagControl;
using foundation::NSEventModifierFlagNumericPad;
using foundation::NSEventModifierFlagOption;
using foundation::NSEventModifierFlagShift;

// ---- The OpenGL driver loading ahead ----------------------------------------------------------

// The driver is found beside Mesa's GLX library, or in the folders LIBGL_DRIVERS_PATH lists, as
// Mesa finds it; a folder without it loads nothing. Waiting again gives the same answer.
TEST(GLDriverWarmerTest, LoadsTheDriverWhereMesaLooksForIt) {
    // Where this system keeps Mesa's drivers: beside its GLX library, which the system loads.
    void* vendor = dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(vendor, nullptr) << "Mesa's GLX library is missing";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(vendor, RTLD_DI_LINKMAP, &map), 0);
    const std::string library = map->l_name;
    const std::string drivers = library.substr(0, library.rfind('/')) + "/dri";
    dlclose(vendor);

    struct Case {
        const char* what;
        std::optional<std::string> driversPath; // nullopt: unset
        bool loaded;
    };
    const Case cases[] = {
        {"beside the GLX library", std::nullopt, true},
        {"a folder without it", "/nonexistent-glimra-dri", false},
        {"found in a later folder", "/nonexistent-glimra-dri::" + drivers, true},
    };
    for (const Case& c : cases) {
        if (c.driversPath) {
            setenv("LIBGL_DRIVERS_PATH", c.driversPath->c_str(), 1);
        }
        GLDriverWarmer warmer;
        EXPECT_EQ(warmer.wait(), c.loaded) << c.what;
        EXPECT_EQ(warmer.wait(), c.loaded) << c.what << ", waiting again";
        unsetenv("LIBGL_DRIVERS_PATH");
    }
    // A warmer that goes without being waited for waits for its thread itself.
    const GLDriverWarmer unwaited;
}

// ---- Coordinates --------------------------------------------------------------------------------

TEST(ScreenSpaceTest, ConvertsBetweenTopLeftAndBottomLeftOrigins) {
    struct Case {
        QRect mainScreen;
        QRectF qt;
        NSRect screen;
    };
    const Case cases[] = {
        // A window at the top-left corner of a 1440x900 main screen.
        {{0, 0, 1440, 900}, {0, 0, 400, 300}, NSMakeRect(0, 600, 400, 300)},
        // Touching the bottom edge.
        {{0, 0, 1440, 900}, {300, 600, 400, 300}, NSMakeRect(300, 0, 400, 300)},
        // A main screen that does not start at Qt's origin: its own corner is the origin.
        {{1280, 124, 1440, 900}, {1280, 124, 1440, 900}, NSMakeRect(0, 0, 1440, 900)},
        // Another screen to the left and above the main one.
        {{1280, 124, 1440, 900}, {0, 0, 1280, 1024}, NSMakeRect(-1280, 0, 1280, 1024)},
        // Fractions survive both ways.
        {{0, 0, 1440, 900}, {463.5, 258.25, 513, 384}, NSMakeRect(463.5, 257.75, 513, 384)},
    };
    for (const Case& c : cases) {
        const ScreenSpace space(c.mainScreen);
        EXPECT_EQ(space.toScreen(c.qt), c.screen);
        EXPECT_EQ(space.fromScreen(c.screen), c.qt);
    }
    const ScreenSpace space(QRect(0, 0, 1440, 900));
    EXPECT_EQ(space.toScreen(QPointF(10, 20)), NSMakePoint(10, 880));
}

TEST(WholePixelsTest, RoundsAndHoldsEveryValueInRange) {
    EXPECT_EQ(wholePixels(2.4), 2);
    EXPECT_EQ(wholePixels(2.5), 3);
    EXPECT_EQ(wholePixels(-2.5), -3);
    EXPECT_EQ(wholePixels(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(wholePixels(std::numeric_limits<double>::infinity()), 16777216);
    EXPECT_EQ(wholePixels(-1e300), -16777216);

    // Edges round on their own, so a rectangle keeps its neighbours' edges.
    EXPECT_EQ(wholePixelRect(QRectF(463.5, 10.2, 512, 300.6)), QRect(464, 10, 512, 301));
    // No window is smaller than one pixel, and nothing overflows.
    EXPECT_EQ(wholePixelRect(QRectF(5, 5, 0, -3)), QRect(5, 5, 1, 1));
    const QRect huge = wholePixelRect(QRectF(-1e20, 0, 1e30, 1e30));
    EXPECT_EQ(huge.x(), -16777216);
    EXPECT_EQ(huge.width(), 2 * 16777216);
}

// ---- Keys ---------------------------------------------------------------------------------------

TEST(KeyInputTest, ModifiersMapToThePlatformsFlags) {
    EXPECT_EQ(modifierFlagsFromQt(Qt::NoModifier), 0u);
    EXPECT_EQ(modifierFlagsFromQt(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                  Qt::MetaModifier | Qt::KeypadModifier),
              std::uint32_t{NSEventModifierFlagShift | NSEventModifierFlagControl |
                            NSEventModifierFlagOption | NSEventModifierFlagCommand |
                            NSEventModifierFlagNumericPad});
}

TEST(KeyInputTest, KeyCodesNameKeysByTheirPlace) {
    // X11 key code → the platform's virtual key code.
    const std::array<std::pair<std::uint32_t, std::uint16_t>, 9> codes{{
        {38, 0},    // A
        {39, 1},    // S
        {24, 12},   // Q
        {36, 36},   // Return
        {9, 53},    // Escape
        {113, 123}, // Left
        {67, 122},  // F1
        {50, 56},   // left Shift
        {37, 59},   // left Control
    }};
    for (const auto& [x11, expected] : codes) {
        EXPECT_EQ(virtualKeyCodeForX11KeyCode(x11), expected) << "X11 key code " << x11;
    }
    EXPECT_EQ(virtualKeyCodeForX11KeyCode(0), kUnknownKeyCode);
    EXPECT_EQ(virtualKeyCodeForX11KeyCode(255), kUnknownKeyCode);
}

TEST(KeyInputTest, CharactersWithAndWithoutModifiers) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        const char* characters;
        const char* ignoringModifiers;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", "a", "a"},
        {Qt::Key_A, Qt::ShiftModifier, "A", "A", "A"},
        // Control types a control character; without modifiers it is the letter.
        {Qt::Key_Q, Qt::ControlModifier, QString(QChar(0x11)), "\x11", "q"},
        {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0x11)), "\x11", "Q"},
        // Qt names a shifted symbol by what it types.
        {Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0x7f)), "\x7f",
         "?"},
        {Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"), "é", "é"},
        // Keys that type nothing get the platform's characters.
        {Qt::Key_Return, Qt::NoModifier, "\r", "\r", "\r"},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f", "\x7f"},
        {Qt::Key_Up, Qt::NoModifier, "", "\xef\x9c\x80", "\xef\x9c\x80"},
        {Qt::Key_F12, Qt::ShiftModifier, "", "\xef\x9c\x8f", "\xef\x9c\x8f"},
        {Qt::Key_Delete, Qt::NoModifier, "\x7f", "\xef\x9c\xa8", "\xef\x9c\xa8"},
        // A modifier key alone types nothing.
        {Qt::Key_Shift, Qt::ShiftModifier, "", "", ""},
    };
    for (const Case& c : cases) {
        const KeyCharacters typed = keyCharacters(c.key, c.modifiers, c.text);
        EXPECT_EQ(typed.characters, c.characters) << "key " << c.key;
        EXPECT_EQ(typed.charactersIgnoringModifiers, c.ignoringModifiers) << "key " << c.key;
    }
}

TEST(KeyInputTest, ModifierKeysChangeFlagsAndRepeatsAreKeyDownsOnly) {
    KeyInput shiftDown{true, Qt::Key_Shift, Qt::NoModifier, "", 50, 0, false, 1.0};
    const auto pressed = keyEvent(shiftDown);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->type, NSEventType::FlagsChanged);
    EXPECT_EQ(pressed->modifierFlags, std::uint32_t{NSEventModifierFlagShift});
    EXPECT_EQ(pressed->keyCode, 56);

    KeyInput shiftUp{false, Qt::Key_Shift, Qt::ShiftModifier, "", 50, 0, false, 1.1};
    const auto released = keyEvent(shiftUp);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->type, NSEventType::FlagsChanged);
    EXPECT_EQ(released->modifierFlags, 0u);

    // Caps Lock reads from the X state before the event: pressing it turns the flag on.
    KeyInput capsDown{true, Qt::Key_CapsLock, Qt::NoModifier, "", 66, 0, false, 1.2};
    EXPECT_EQ(keyEvent(capsDown)->modifierFlags, std::uint32_t{NSEventModifierFlagCapsLock});
    KeyInput letterWithLock{true, Qt::Key_A, Qt::NoModifier, "A", 38, 1u << 1, false, 1.3};
    EXPECT_NE(keyEvent(letterWithLock)->modifierFlags & NSEventModifierFlagCapsLock, 0u);

    // X11 repeats a held key as release-press pairs; the platform sends repeated key-downs.
    KeyInput repeatUp{false, Qt::Key_A, Qt::NoModifier, "a", 38, 0, true, 2.0};
    EXPECT_FALSE(keyEvent(repeatUp));
    KeyInput repeatDown{true, Qt::Key_A, Qt::NoModifier, "a", 38, 0, true, 2.0};
    const auto repeated = keyEvent(repeatDown);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->type, NSEventType::KeyDown);
    EXPECT_TRUE(repeated->isARepeat);
    EXPECT_EQ(repeated->timestamp, 2.0);
}

// ---- Mouse --------------------------------------------------------------------------------------

TEST(MouseInputTest, ButtonsAndTheirEventTypes) {
    EXPECT_EQ(buttonNumberForQt(Qt::LeftButton), 0);
    EXPECT_EQ(buttonNumberForQt(Qt::RightButton), 1);
    EXPECT_EQ(buttonNumberForQt(Qt::MiddleButton), 2);
    EXPECT_EQ(buttonNumberForQt(Qt::BackButton), 3);
    EXPECT_EQ(buttonNumberForQt(Qt::ForwardButton), 4);
    EXPECT_EQ(buttonNumberForQt(Qt::NoButton), -1);

    EXPECT_EQ(mouseDownType(0), NSEventType::LeftMouseDown);
    EXPECT_EQ(mouseUpType(1), NSEventType::RightMouseUp);
    EXPECT_EQ(mouseDownType(4), NSEventType::OtherMouseDown);

    EXPECT_EQ(mouseMoveType(Qt::NoButton), NSEventType::MouseMoved);
    EXPECT_EQ(mouseMoveType(Qt::LeftButton | Qt::RightButton), NSEventType::LeftMouseDragged);
    EXPECT_EQ(mouseMoveType(Qt::RightButton | Qt::MiddleButton), NSEventType::RightMouseDragged);
    EXPECT_EQ(mouseMoveType(Qt::MiddleButton), NSEventType::OtherMouseDragged);
    EXPECT_EQ(lowestButtonNumber(Qt::RightButton | Qt::MiddleButton), 1);
    EXPECT_EQ(lowestButtonNumber(Qt::NoButton), -1);
}

TEST(MouseInputTest, ClicksCountWithinTimeDistanceAndButton) {
    ClickCounter clicks;
    EXPECT_EQ(clicks.press(0, 10, 10, 1.0, 0.4, 5), 1);
    EXPECT_EQ(clicks.press(0, 12, 11, 1.3, 0.4, 5), 2);
    EXPECT_EQ(clicks.press(0, 12, 11, 1.6, 0.4, 5), 3);
    EXPECT_EQ(clicks.press(0, 12, 11, 2.1, 0.4, 5), 1) << "too late";
    EXPECT_EQ(clicks.press(0, 30, 11, 2.2, 0.4, 5), 1) << "too far";
    EXPECT_EQ(clicks.press(1, 30, 11, 2.3, 0.4, 5), 1) << "another button";
    EXPECT_EQ(clicks.press(1, 30, 11, 2.2, 0.4, 5), 1) << "time going back";
}

// ---- Menu panel ---------------------------------------------------------------------------------

TEST(MenuPanelTest, KeyEquivalentsAreWrittenWithTheKeysThatTypeThem) {
    struct Case {
        const char* key;
        NSEventModifierFlagsMask mask;
        const char* text;
    };
    const Case cases[] = {
        {"q", NSEventModifierFlagCommand, "Ctrl+Q"},
        {"Q", NSEventModifierFlagCommand, "Ctrl+Shift+Q"},
        {"?", NSEventModifierFlagCommand, "Ctrl+?"},
        {"w", NSEventModifierFlagCommand | NSEventModifierFlagOption, "Ctrl+Alt+W"},
        {"h", NSEventModifierFlagControl | NSEventModifierFlagShift, "Ctrl+Shift+H"},
        {"", NSEventModifierFlagCommand, ""},
    };
    for (const Case& c : cases) {
        NSMenuItem item("Command", "act:", c.key);
        item.setKeyEquivalentModifierMask(c.mask);
        EXPECT_EQ(keyEquivalentText(item), c.text) << c.key;
    }
}

TEST(MenuPanelTest, ListsEveryMenuWithItsCommandsAndNoSeparators) {
    const auto menu = defaultMainInterface().mainMenu;
    ASSERT_TRUE(menu);
    const auto lines = menuLines(*menu);
    std::vector<std::string> written;
    for (const MenuLine& line : lines) {
        written.push_back((line.heading ? "# " : "") + line.title +
                          (line.keyEquivalent.empty() ? "" : " " + line.keyEquivalent));
    }
    EXPECT_EQ(written,
              (std::vector<std::string>{"# Application", "Hide %@ Ctrl+H", "Quit %@ Ctrl+Q",
                                        "# Window", "Minimize Ctrl+M", "Close Ctrl+W",
                                        "Bring All to Front", "# Help", "%@ Help Ctrl+?"}));
}

// ---- X11 values ---------------------------------------------------------------------------------

TEST(X11ValuesTest, FrameExtentsAreFourSaneCardinals) {
    const std::array<std::uint32_t, 4> openbox{1, 1, 20, 5};
    EXPECT_EQ(frameExtentsFromProperty(openbox), (FrameExtents{1, 1, 20, 5}));
    const std::array<std::uint32_t, 3> short_{1, 1, 20};
    EXPECT_FALSE(frameExtentsFromProperty(short_));
    const std::array<std::uint32_t, 4> huge{0, 0, 0xFFFFFFFFu, 0};
    EXPECT_FALSE(frameExtentsFromProperty(huge));
}

TEST(X11ValuesTest, BackgroundPixelsForEachDepth) {
    EXPECT_EQ(pixelForColor(1, 0.5, 0, 1, 24), 0xFF8000u);
    // Depth 24 has no alpha to carry.
    EXPECT_EQ(pixelForColor(1, 0.5, 0, 0.5, 24), 0xFF8000u);
    // Depth 32 carries premultiplied alpha.
    EXPECT_EQ(pixelForColor(1, 0.5, 0, 0.5, 32), 0x80804000u);
    EXPECT_EQ(pixelForColor(1, 1, 1, 0, 32), 0u);
    // Out of range and NaN are held.
    EXPECT_EQ(pixelForColor(2, -1, std::nan(""), 7, 32), 0xFFFF0000u);
}

TEST(PlatformChoiceTest, WaylandSessionsRunThroughXWaylandAndWindowlessPlatformsAreRefused) {
    const struct {
        const char* variable;
        PlatformChoice choice;
    } cases[] = {
        {"", PlatformChoice::Xcb},
        {"xcb", PlatformChoice::Xcb},
        {"xcb;wayland", PlatformChoice::Xcb},
        {"wayland", PlatformChoice::XcbInsteadOfWayland},
        {"wayland-egl", PlatformChoice::XcbInsteadOfWayland},
        {"wayland;xcb", PlatformChoice::XcbInsteadOfWayland},
        {"wayland:option;xcb", PlatformChoice::XcbInsteadOfWayland},
        {"offscreen", PlatformChoice::Refused},
        {"wayland;eglfs", PlatformChoice::Refused},
        {"waylandish", PlatformChoice::Refused},
        {";", PlatformChoice::Refused},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(choosePlatform(test.variable), test.choice) << '"' << test.variable << '"';
    }
}

} // namespace
} // namespace glimra::appkit::qt
