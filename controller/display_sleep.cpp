/*
 * Holds a power assertion that keeps the display from idle sleep while the composition asks for it
 * or playback is full screen, and releases it otherwise. updateDisplaySleep is called after either
 * condition may have changed; it creates at most one assertion at a time.
 */
#include "controller/runner_controller.h"
#include "platform/foundation/log.h"

namespace glimra::controller {

void RunnerController::updateDisplaySleep() {
    const bool wanted = keepsDisplayAwake_ || _isFullScreen;
    const bool held = displaySleepAssertion_ != appkit::kIOPMNullAssertionID;
    if (!wanted) {
        allowDisplaySleep();
        return;
    }
    // After one refusal the assertion is not requested again, so the log line appears once rather
    // than on every update.
    if (held || displaySleepRefused_) {
        return;
    }
    const char* reason =
        keepsDisplayAwake_ ? "The composition keeps the display awake" : "Playing in full screen";
    const appkit::IOReturn result = appkit::IOPMAssertionCreateWithName(
        appkit::kIOPMAssertionTypePreventUserIdleDisplaySleep, appkit::kIOPMAssertionLevelOn,
        reason, &displaySleepAssertion_);
    if (result != appkit::kIOReturnSuccess) {
        displaySleepRefused_ = true;
        foundation::NSLog("Glimra: the display cannot be kept awake (power assertion refused, "
                          "0x%08x)",
                          static_cast<unsigned>(result));
    }
}

void RunnerController::allowDisplaySleep() {
    if (displaySleepAssertion_ != appkit::kIOPMNullAssertionID) {
        appkit::IOPMAssertionRelease(displaySleepAssertion_);
        displaySleepAssertion_ = appkit::kIOPMNullAssertionID;
    }
}

} // namespace glimra::controller
