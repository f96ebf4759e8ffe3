#pragma once

#include "platform/appkit/geometry.h"
#include "platform/appkit/graphics.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Screens, in screen coordinates: points, origin at the lower-left corner of the first screen,
// y upward.

namespace glimra::appkit {

// A screen as the window layer reports it.
struct NSScreenDescription {
    CGDirectDisplayID displayID = kCGNullDirectDisplay;
    NSRect frame;              // the whole screen
    NSRect visibleFrame;       // the part that windows may use (without panels and docks)
    double refreshRate = 60.0; // hertz
    std::string name;
};

class NSScreen {
public:
    explicit NSScreen(NSScreenDescription description)
        : description_(std::move(description)) {}

    NSRect frame() const { return description_.frame; }
    NSRect visibleFrame() const { return description_.visibleFrame; }
    CGDirectDisplayID displayID() const { return description_.displayID; }
    double refreshRate() const { return description_.refreshRate; }
    const std::string& localizedName() const { return description_.name; }

    // Every screen; the first is the one whose lower-left corner is the origin. Empty without an
    // application.
    static std::vector<std::shared_ptr<const NSScreen>> screens();

    // The screen of the key window, or the first screen when no window is key; null without
    // screens.
    static std::shared_ptr<const NSScreen> mainScreen();

    // The screen holding the largest part of rect (the earlier screen on a tie); null when rect
    // overlaps none.
    static std::shared_ptr<const NSScreen>
    screenForRect(const NSRect& rect, const std::vector<std::shared_ptr<const NSScreen>>& screens);

    // The screen a name picks among screens: the first whose localizedName is exactly the name,
    // else, for a name of decimal digits, the screen at that index (0 is the first screen). Null
    // when it picks none.
    static std::shared_ptr<const NSScreen>
    screenNamed(std::string_view name, const std::vector<std::shared_ptr<const NSScreen>>& screens);

    // The screen the application is asked to open on, by name or index as screenNamed reads it;
    // empty (the default) for none. NSApplicationMain sets it from its "--screen" switch or the
    // environment variable GLIMRA_SCREEN. Main thread.
    static void setPreferredScreenName(std::string name);
    static const std::string& preferredScreenName();

    // The screen preferredScreenName picks among the screens as they are now. Null when no screen
    // is asked for, and null after a log line that lists the screens when the name picks none.
    static std::shared_ptr<const NSScreen> preferredScreen();

private:
    NSScreenDescription description_;
};

} // namespace glimra::appkit
