#pragma once

#include "platform/foundation/object.h"

#include <cstdint>
#include <memory>
#include <string>

// The window server's numbers: window levels, displays, the cursor and colour spaces, with the
// platform's names and values.

namespace glimra::appkit {

using CGError = std::int32_t;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;

// ---- Window levels ----------------------------------------------------------------------------

// A window level: windows of a higher level stack above windows of a lower one.
using CGWindowLevel = std::int32_t;

enum CGWindowLevelKey : std::int32_t {
    kCGBaseWindowLevelKey = 0,
    kCGMinimumWindowLevelKey = 1,
    kCGDesktopWindowLevelKey = 2,
    kCGBackstopMenuLevelKey = 3,
    kCGNormalWindowLevelKey = 4,
    kCGFloatingWindowLevelKey = 5,
    kCGTornOffMenuWindowLevelKey = 6,
    kCGDockWindowLevelKey = 7,
    kCGMainMenuWindowLevelKey = 8,
    kCGStatusWindowLevelKey = 9,
    kCGModalPanelWindowLevelKey = 10,
    kCGPopUpMenuWindowLevelKey = 11,
    kCGDraggingWindowLevelKey = 12,
    kCGScreenSaverWindowLevelKey = 13,
    kCGMaximumWindowLevelKey = 14,
    kCGOverlayWindowLevelKey = 15,
    kCGHelpWindowLevelKey = 16,
    kCGUtilityWindowLevelKey = 17,
    kCGDesktopIconWindowLevelKey = 18,
    kCGCursorWindowLevelKey = 19,
    kCGAssistiveTechHighWindowLevelKey = 20,
};

// The level for a key, with the platform's values (desktop far below everything, normal 0,
// floating 3, screen saver 1000). An unknown key answers the normal level.
CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key);

// The level of the shield that covers a captured display: above every level a key names except
// the cursor's.
CGWindowLevel CGShieldingWindowLevel();

// How a desktop window manager can honour a level: the stacking layer the level falls in.
enum class CGWindowStacking : std::uint8_t {
    BelowOthers,    // the desktop levels
    Normal,         // ordinary windows
    AboveOthers,    // floating, panels, menus
    AboveEverything // screen saver and shielding
};
CGWindowStacking CGWindowStackingForLevel(CGWindowLevel level);

// ---- Displays and the cursor ------------------------------------------------------------------

// A display, numbered by the window layer; 0 names no display.
using CGDirectDisplayID = std::uint32_t;
inline constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;

// The display whose lower-left corner is the origin of screen coordinates; kCGNullDirectDisplay
// when there is no application or no display.
CGDirectDisplayID CGMainDisplayID();

// The cursor is hidden by a count: each hide adds one, each show takes one away (never below
// zero), and the cursor shows while the count is zero. The application keeps the count, since a
// desktop cannot be asked whether the cursor is visible, and tells the window layer when
// visibility changes. Any display id hides the one cursor, as on a desktop with one pointer.
// Without an application the cursor reads as visible and hiding fails with kCGErrorFailure.
bool CGCursorIsVisible();
CGError CGDisplayHideCursor(CGDirectDisplayID display);
CGError CGDisplayShowCursor(CGDirectDisplayID display);

// ---- Colour -------------------------------------------------------------------------------------

using CMError = std::int32_t;
inline constexpr CMError kCMNoError = 0;
inline constexpr CMError kCMParameterError = -4301;

// A colour profile: the desktop's ICC profile, or the built-in sRGB description when the desktop
// names none (iccData is then empty).
struct CMProfile {
    std::string name;
    foundation::Bytes iccData;
};
using CMProfileRef = CMProfile*;

// Opens the system profile into *profile (closed with CMCloseProfile). Answers kCMNoError, with
// the sRGB profile when the desktop names none; kCMParameterError for a null pointer.
CMError CMGetSystemProfile(CMProfileRef* profile);
CMError CMCloseProfile(CMProfileRef profile);

// A colour space for the renderer: its profile's name and ICC data (empty for sRGB).
struct CGColorSpace {
    std::string name;
    foundation::Bytes iccData;
    bool isSRGB() const { return iccData.empty(); }
};
using CGColorSpaceRef = std::shared_ptr<const CGColorSpace>;

inline constexpr const char* kCGColorSpaceSRGB = "kCGColorSpaceSRGB";

// A colour space made from a profile; null for a null profile.
CGColorSpaceRef CGColorSpaceCreateWithPlatformColorSpace(CMProfileRef profile);

} // namespace glimra::appkit
