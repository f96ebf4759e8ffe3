#pragma once

#include "composition/conformance.h"

#include <array>
#include <string_view>

// The application protocol: the four dictionaries a composition that declares applicationProtocol
// exchanges with the player every frame, by the keys of the renderer's published ports, and every
// key inside them. Booleans and integers in the outputs are read with boolValue and intValue, so
// a number or a string holding one serves; a missing key reads as NO or 0.

namespace glimra::composition::protocol {

// ---- The ports -------------------------------------------------------------------------------
inline constexpr std::string_view windowInputPort = "_protocolInput_NSWindow";
inline constexpr std::string_view applicationInputPort = "_protocolInput_NSApplication";
inline constexpr std::string_view windowOutputPort = "_protocolOutput_NSWindow";
inline constexpr std::string_view applicationOutputPort = "_protocolOutput_NSApplication";

// ---- Window input: written before every frame (numbers, single precision) ----------------------
inline constexpr std::string_view windowXPosition = "windowXPosition"; // frame origin x
inline constexpr std::string_view windowYPosition = "windowYPosition"; // frame origin y
inline constexpr std::string_view windowWidth = "windowWidth";         // content view width
inline constexpr std::string_view windowHeight = "windowHeight";       // content view height

// Window notification flags: YES during the one frame rendered for the notification, absent
// otherwise.
inline constexpr std::string_view windowDidChangeScreen = "windowDidChangeScreen";
inline constexpr std::string_view windowDidMiniaturize = "windowDidMiniaturize";
inline constexpr std::string_view windowDidExpose = "windowDidExpose";
inline constexpr std::string_view windowDidBecomeMain = "windowDidBecomeMain";
inline constexpr std::string_view windowDidResignKey = "windowDidResignKey";
inline constexpr std::string_view windowDidResignMain = "windowDidResignMain";
inline constexpr std::string_view windowWillMiniaturize = "windowWillMiniaturize";
inline constexpr std::string_view windowWillClose = "windowWillClose";
inline constexpr std::string_view windowWillMove = "windowWillMove";
inline constexpr std::string_view windowDidMove = "windowDidMove";
inline constexpr std::string_view windowWillResize = "windowWillResize";
inline constexpr std::string_view windowDidResize = "windowDidResize";
inline constexpr std::string_view windowDidBecomeKey = "windowDidBecomeKey";

inline constexpr std::array windowNotificationFlags{
    windowDidChangeScreen, windowDidMiniaturize, windowDidExpose,       windowDidBecomeMain,
    windowDidResignKey,    windowDidResignMain,  windowWillMiniaturize, windowWillClose,
    windowWillMove,        windowDidMove,        windowWillResize,      windowDidResize,
    windowDidBecomeKey,
};

// ---- Application input -----------------------------------------------------------------------
// The user defaults as a dictionary, as they stood at start-up.
inline constexpr std::string_view applicationPreferences = "applicationPreferences";

inline constexpr std::string_view applicationWillHide = "applicationWillHide";
inline constexpr std::string_view applicationDidHide = "applicationDidHide";
inline constexpr std::string_view applicationWillUnhide = "applicationWillUnhide";
inline constexpr std::string_view applicationDidUnhide = "applicationDidUnhide";
inline constexpr std::string_view applicationWillBecomeActive = "applicationWillBecomeActive";
inline constexpr std::string_view applicationDidBecomeActive = "applicationDidBecomeActive";
inline constexpr std::string_view applicationWillResignActive = "applicationWillResignActive";
inline constexpr std::string_view applicationDidResignActive = "applicationDidResignActive";
inline constexpr std::string_view applicationWillTerminate = "applicationWillTerminate";

inline constexpr std::array applicationNotificationFlags{
    applicationWillHide,         applicationDidHide,          applicationWillUnhide,
    applicationDidUnhide,        applicationWillBecomeActive, applicationDidBecomeActive,
    applicationWillResignActive, applicationDidResignActive,  applicationWillTerminate,
};

// ---- Window output: requests, all optional ----------------------------------------------------
inline constexpr std::string_view windowLevel = "windowLevel";           // integer index, 0..4
inline constexpr std::string_view windowFullscreen = "windowFullscreen"; // boolean
// A dictionary: "x", "y", "w", "h" (integers: the frame's lower-left corner in screen points, the
// content's size) and "animate" (boolean).
inline constexpr std::string_view windowFrame = "windowFrame";
inline constexpr std::string_view frameX = "x";
inline constexpr std::string_view frameY = "y";
inline constexpr std::string_view frameWidth = "w";
inline constexpr std::string_view frameHeight = "h";
inline constexpr std::string_view frameAnimate = "animate";
inline constexpr std::string_view windowTitle = "windowTitle"; // string, titled windows only
inline constexpr std::string_view windowHasShadow = "windowHasShadow"; // boolean, missing: NO
inline constexpr std::string_view windowOpaque = "windowOpaque";       // boolean, missing: NO
inline constexpr std::string_view windowBackgroundColor = "windowBackgroundColor";       // colour
inline constexpr std::string_view windowIgnoresMouseEvents = "windowIgnoresMouseEvents"; // boolean

// ---- Application output: requests, all optional -----------------------------------------------
// applicationPreferences (above): a dictionary of defaults to store.
inline constexpr std::string_view applicationShouldTerminate = "applicationShouldTerminate";
inline constexpr std::string_view hideMouse = "hideMouse";

} // namespace glimra::composition::protocol
