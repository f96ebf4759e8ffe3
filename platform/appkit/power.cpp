/*
 * Checks the arguments and the calling thread, then hands the assertion to the application
 * (NSApp), which keeps the assertions and gives out their ids. Release asks the application to
 * drop an id, and a miss becomes kIOReturnNotFound.
 */
#include "platform/appkit/power.h"

#include "platform/appkit/application.h"

#include <string>

namespace glimra::appkit {

IOReturn IOPMAssertionCreateWithName(std::string_view assertionType,
                                     IOPMAssertionLevel assertionLevel, std::string_view name,
                                     IOPMAssertionID* assertionID) {
    if (assertionID == nullptr) {
        return kIOReturnBadArgument;
    }
    *assertionID = kIOPMNullAssertionID;
    // The id was set to none first, so every failing return after the null-pointer check leaves
    // kIOPMNullAssertionID.
    if (assertionType != kIOPMAssertionTypePreventUserIdleDisplaySleep) {
        return kIOReturnUnsupported;
    }
    if (assertionLevel != kIOPMAssertionLevelOn) {
        return kIOReturnBadArgument;
    }
    // NSApp is tested before isMainThread is called on it, so a missing application is never
    // dereferenced.
    if (NSApp == nullptr || !NSApp->isMainThread()) {
        return kIOReturnNotPermitted;
    }
    *assertionID = NSApp->createDisplaySleepAssertion(std::string(name));
    return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID assertionID) {
    if (NSApp == nullptr || !NSApp->isMainThread()) {
        return kIOReturnNotPermitted;
    }
    return NSApp->releaseDisplaySleepAssertion(assertionID) ? kIOReturnSuccess : kIOReturnNotFound;
}

} // namespace glimra::appkit
