/*
 * Maps the window server's level keys to fixed numbers and sorts any level into one of four
 * stacking layers. It also passes display, cursor and colour-profile queries to the running
 * application (NSApp) and its backend. Every call that needs NSApp checks it for null first and
 * then falls back: no display, a visible cursor, a failed hide or show, or the sRGB profile.
 * CMGetSystemProfile hands out profiles as heap objects that CMCloseProfile deletes, and
 * CGColorSpaceCreateWithPlatformColorSpace turns one into a shared colour space.
 */
#include "platform/appkit/graphics.h"

#include "platform/appkit/application.h"

#include <cstdint>
#include <limits>

namespace glimra::appkit {

namespace {

// The desktop levels sit at the bottom of the int32 range, counted up from its minimum, and the
// top levels are counted down from its maximum.
constexpr CGWindowLevel kBaseLevel = std::numeric_limits<std::int32_t>::min();
constexpr CGWindowLevel kMinimumLevel = kBaseLevel + 5;
constexpr CGWindowLevel kMaximumLevel = std::numeric_limits<std::int32_t>::max() - 16;
constexpr CGWindowLevel kDesktopLevel = kMinimumLevel + 20;

} // namespace

CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key) {
    switch (key) {
    case kCGBaseWindowLevelKey:
        return kBaseLevel;
    case kCGMinimumWindowLevelKey:
        return kMinimumLevel;
    case kCGDesktopWindowLevelKey:
        return kDesktopLevel;
    case kCGDesktopIconWindowLevelKey:
        return kDesktopLevel + 20;
    case kCGBackstopMenuLevelKey:
        return -20;
    case kCGNormalWindowLevelKey:
        return 0;
    case kCGFloatingWindowLevelKey:
    case kCGTornOffMenuWindowLevelKey:
        return 3;
    case kCGModalPanelWindowLevelKey:
        return 8;
    case kCGUtilityWindowLevelKey:
        return 19;
    case kCGDockWindowLevelKey:
        return 20;
    case kCGMainMenuWindowLevelKey:
        return 24;
    case kCGStatusWindowLevelKey:
        return 25;
    case kCGPopUpMenuWindowLevelKey:
        return 101;
    case kCGOverlayWindowLevelKey:
        return 102;
    case kCGHelpWindowLevelKey:
        return 200;
    case kCGDraggingWindowLevelKey:
        return 500;
    case kCGScreenSaverWindowLevelKey:
        return 1000;
    case kCGAssistiveTechHighWindowLevelKey:
        return 1500;
    case kCGMaximumWindowLevelKey:
        return kMaximumLevel;
    case kCGCursorWindowLevelKey:
        return kMaximumLevel - 1;
    }
    // Reached only for a value outside the enumerators, which answers the normal level.
    return 0;
}

// One below the cursor's level and two below the maximum key's.
CGWindowLevel CGShieldingWindowLevel() {
    return kMaximumLevel - 2;
}

// The thresholds come from CGWindowLevelForKey, so they move with it. The backstop menu's -20 lies
// above the desktop icons and below floating 3, so it is Normal. The modal panel's 8 is
// AboveOthers, and shielding, near the int32 maximum, is AboveEverything.
CGWindowStacking CGWindowStackingForLevel(CGWindowLevel level) {
    if (level <= CGWindowLevelForKey(kCGDesktopIconWindowLevelKey)) {
        return CGWindowStacking::BelowOthers;
    }
    if (level < CGWindowLevelForKey(kCGFloatingWindowLevelKey)) {
        return CGWindowStacking::Normal;
    }
    if (level < CGWindowLevelForKey(kCGScreenSaverWindowLevelKey)) {
        return CGWindowStacking::AboveOthers;
    }
    return CGWindowStacking::AboveEverything;
}

CGDirectDisplayID CGMainDisplayID() {
    if (NSApp == nullptr) {
        return kCGNullDirectDisplay;
    }
    // The first screen the backend lists is taken as the main one.
    const auto screens = NSApp->backend().screens();
    return screens.empty() ? kCGNullDirectDisplay : screens.front().displayID;
}

bool CGCursorIsVisible() {
    return NSApp == nullptr || NSApp->isCursorVisible();
}

CGError CGDisplayHideCursor(CGDirectDisplayID /*display*/) {
    if (NSApp == nullptr) {
        return kCGErrorFailure;
    }
    NSApp->hideCursor();
    return kCGErrorSuccess;
}

CGError CGDisplayShowCursor(CGDirectDisplayID /*display*/) {
    if (NSApp == nullptr) {
        return kCGErrorFailure;
    }
    NSApp->showCursor();
    return kCGErrorSuccess;
}

CMError CMGetSystemProfile(CMProfileRef* profile) {
    if (profile == nullptr) {
        return kCMParameterError;
    }
    std::optional<foundation::Bytes> icc;
    if (NSApp != nullptr) {
        icc = NSApp->backend().displayColorProfile();
    }
    // A missing ICC answer and an empty one both fall back to an sRGB profile, whose empty data
    // marks it as sRGB.
    if (icc && !icc->empty()) {
        *profile = new CMProfile{"Display", std::move(*icc)};
    } else {
        *profile = new CMProfile{"sRGB IEC61966-2.1", {}};
    }
    return kCMNoError;
}

CMError CMCloseProfile(CMProfileRef profile) {
    delete profile;
    return kCMNoError;
}

CGColorSpaceRef CGColorSpaceCreateWithPlatformColorSpace(CMProfileRef profile) {
    if (profile == nullptr) {
        return nullptr;
    }
    // Empty data is taken as sRGB, and the space gets the kCGColorSpaceSRGB name whatever the
    // profile was called.
    if (profile->iccData.empty()) {
        return std::make_shared<const CGColorSpace>(CGColorSpace{kCGColorSpaceSRGB, {}});
    }
    return std::make_shared<const CGColorSpace>(CGColorSpace{profile->name, profile->iccData});
}

} // namespace glimra::appkit
