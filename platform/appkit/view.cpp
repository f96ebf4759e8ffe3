/*
 * Keeps a view's frame behind a mutex, posts a notification only when the frame really changes,
 * and links the view into its window's responder chain.
 */
#include "platform/appkit/view.h"

#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"

namespace glimra::appkit {

NSRect NSView::frame() const {
    std::lock_guard lock(frameMutex_);
    return frame_;
}

void NSView::setFrame(const NSRect& frame) {
    {
        std::lock_guard lock(frameMutex_);
        if (frame_ == frame) {
            return;
        }
        frame_ = frame;
    }
    // Posted after the lock is released, so an observer can call frame() without deadlock.
    foundation::NSNotificationCenter::defaultCenter().postNotificationName(
        NSViewFrameDidChangeNotification, this);
}

bool NSView::acceptsFirstMouse(const NSEvent* /*event*/) {
    return false;
}

void NSView::setWindow(NSWindow* window) {
    window_ = window;
    setNextResponder(window);
}

} // namespace glimra::appkit
