/*
 * Turns application and window notifications into one rendered frame each. The notification's flag
 * is set to YES in the matching input dictionary, a frame is rendered with the display link
 * stopped, and the flag is removed again. renderNotificationFrame is the shared path; the handlers
 * differ only in the dictionary and flag they pass. The two that end the application, termination
 * and window close, leave the link stopped. showHelp opens the help address taken from the
 * bundle's info dictionary.
 */
#include "composition/protocol.h"
#include "controller/runner_controller.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"

namespace glimra::controller {

using foundation::NSNotification;
namespace protocol = composition::protocol;

namespace {

// Help addresses shorter than this are taken for no address at all.
constexpr std::size_t kShortestHelpURL = 8;

} // namespace

void RunnerController::renderNotificationFrame(foundation::Dictionary& dictionary,
                                               std::string_view flag, bool restartLink) {
    // A link that cannot be read (none was made) leaves the stamp without a valid time: time 0.
    appkit::CVTimeStamp now{};
    // The current time is read while the link still runs, and the notification frame is rendered
    // at that time.
    appkit::CVDisplayLinkGetCurrentTime(_displayLink, &now);
    // Stopping the link keeps its own callbacks from rendering alongside this frame while the flag
    // is set.
    appkit::CVDisplayLinkStop(_displayLink);
    dictionary.setObject(foundation::Object::boolean(true), flag);

    // The flag goes, and the link runs again, even when the frame throws.
    struct Restore {
        foundation::Dictionary& dictionary;
        std::string_view flag;
        appkit::CVDisplayLinkRef link;
        bool& notificationFrame;
        // Runs both on normal return and on unwinding: it clears notificationFrame_ and removes
        // the flag, so the next frame reads it as absent. It restarts the link only when
        // restartLink was true.
        ~Restore() {
            notificationFrame = false;
            dictionary.removeObjectForKey(flag);
            if (link != nullptr) {
                appkit::CVDisplayLinkStart(link);
            }
        }
    } restore{dictionary, flag, restartLink ? _displayLink : nullptr, notificationFrame_};

    // Set after restore exists, so it is cleared again even if renderAtTime throws.
    notificationFrame_ = true;
    renderAtTime(&now);
}

void RunnerController::applicationWillHide(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationWillHide);
}
void RunnerController::applicationDidHide(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationDidHide);
}
void RunnerController::applicationWillUnhide(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationWillUnhide);
}
void RunnerController::applicationDidUnhide(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationDidUnhide);
}
void RunnerController::applicationWillBecomeActive(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationWillBecomeActive);
}
void RunnerController::applicationDidBecomeActive(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationDidBecomeActive);
}
void RunnerController::applicationWillResignActive(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationWillResignActive);
}
void RunnerController::applicationDidResignActive(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationDidResignActive);
}
// The link stays stopped because the application is ending. After the last frame, the assertion is
// released, the defaults are synchronized and the statistics are reported, in that order.
void RunnerController::applicationWillTerminate(const NSNotification& /*notification*/) {
    renderNotificationFrame(_appDictInput, protocol::applicationWillTerminate, false);
    allowDisplaySleep();
    foundation::NSUserDefaults::standardUserDefaults().synchronize();
    if (statistics_) {
        statistics_->reportOnce();
    }
}

void RunnerController::windowDidBecomeKey(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidBecomeKey);
}
void RunnerController::windowDidResignKey(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidResignKey);
}
void RunnerController::windowDidBecomeMain(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidBecomeMain);
}
void RunnerController::windowDidResignMain(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidResignMain);
}
void RunnerController::windowWillMiniaturize(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowWillMiniaturize);
}
void RunnerController::windowDidMiniaturize(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidMiniaturize);
}
void RunnerController::windowWillMove(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowWillMove);
}
void RunnerController::windowDidMove(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidMove);
}
// Renders the notification frame but returns frameSize unchanged, so the composition sees the
// resize without altering it.
appkit::NSSize RunnerController::windowWillResize(appkit::NSWindow* /*window*/,
                                                  appkit::NSSize frameSize) {
    renderNotificationFrame(_winDictInput, protocol::windowWillResize);
    return frameSize;
}
void RunnerController::windowDidResize(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidResize);
}
void RunnerController::windowDidChangeScreen(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidChangeScreen);
}
void RunnerController::windowDidExpose(const NSNotification& /*notification*/) {
    renderNotificationFrame(_winDictInput, protocol::windowDidExpose);
}
void RunnerController::windowWillClose(const NSNotification& notification) {
    // The link is not restarted because termination is requested right after; with no NSApp,
    // nothing terminates.
    renderNotificationFrame(_winDictInput, protocol::windowWillClose, false);
    if (appkit::NSApp != nullptr) {
        appkit::NSApp->terminate(notification.object);
    }
}

void RunnerController::showHelp(const void* /*sender*/) {
    const auto bundle = foundation::NSBundle::mainBundle();
    if (!bundle) {
        return;
    }
    // A missing key or a non-string value gives null. A string shorter than kShortestHelpURL, such
    // as a 5-character value, counts as no address.
    const std::string* text = bundle->objectForInfoDictionaryKey("helpURL").stringValue();
    if (text == nullptr || text->size() < kShortestHelpURL) {
        return;
    }
    // A string that NSURL cannot parse yields no URL, and nothing opens.
    if (const auto url = foundation::NSURL::URLWithString(*text)) {
        appkit::NSWorkspace::sharedWorkspace().openURL(url->absoluteString());
    }
}

} // namespace glimra::controller
