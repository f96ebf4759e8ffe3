#pragma once

#include <cstdint>
#include <string_view>

// Power assertions, with the platform's names: while an application holds one, the desktop keeps
// the display awake, however long the user leaves the keyboard and mouse alone. The application
// (NSApp) keeps the assertions and tells its window-system backend when the first is taken and
// when the last goes; the desktop backend holds off the screen saver and display power saving
// (docs/desktop.md), the headless backend records the state.
//
// Main thread only. The window system ends what a process held when it ends, however it ends.

namespace glimra::appkit {

using IOReturn = std::int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xe00002bcU);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2U);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xe00002c7U);
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xe00002e2U);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0U);

// An assertion; 0 names none.
using IOPMAssertionID = std::uint32_t;
inline constexpr IOPMAssertionID kIOPMNullAssertionID = 0;

using IOPMAssertionLevel = std::uint32_t;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOff = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;

// The one assertion type there is: the display does not sleep, nor does the screen saver start,
// because the user is idle.
inline constexpr std::string_view kIOPMAssertionTypePreventUserIdleDisplaySleep =
    "PreventUserIdleDisplaySleep";

// Takes an assertion of the type at level On, named for the desktop (name says why: "Playing in
// full screen"), and writes its id to *assertionID. kIOReturnBadArgument for a null id pointer or
// a level other than On, kIOReturnUnsupported for another type, kIOReturnNotPermitted without an
// application or off its main thread; *assertionID is then kIOPMNullAssertionID.
IOReturn IOPMAssertionCreateWithName(std::string_view assertionType,
                                     IOPMAssertionLevel assertionLevel, std::string_view name,
                                     IOPMAssertionID* assertionID);

// Lets go of an assertion. kIOReturnNotFound for an id not held (released already, or never
// made), kIOReturnNotPermitted without an application or off its main thread.
IOReturn IOPMAssertionRelease(IOPMAssertionID assertionID);

} // namespace glimra::appkit
