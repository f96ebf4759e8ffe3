#pragma once

#include "platform/appkit/geometry.h"
#include "platform/foundation/event.h"

#include <string_view>

// Input events and the objects that receive them.

namespace glimra::appkit {

using foundation::NSEventModifierFlags;
using foundation::NSEventType;

// The foundation's event value, with the class messages of the window layer.
struct NSEvent : foundation::NSEvent {
    // The pointer's position in screen coordinates, anywhere on screen, at the moment of the call.
    // Any thread. (0, 0) without an application.
    static NSPoint mouseLocation();
};

// An object that can receive input. Each input message not overridden hands the event to the next
// responder (a view's window, for instance); at the end of the chain it is dropped.
class NSResponder {
public:
    NSResponder() = default;
    virtual ~NSResponder() = default;
    NSResponder(const NSResponder&) = delete;
    NSResponder& operator=(const NSResponder&) = delete;

    NSResponder* nextResponder() const { return nextResponder_; }
    void setNextResponder(NSResponder* responder) { nextResponder_ = responder; }

    virtual bool acceptsFirstResponder() { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    virtual void keyDown(const NSEvent& event);
    virtual void keyUp(const NSEvent& event);
    virtual void flagsChanged(const NSEvent& event);
    virtual void mouseDown(const NSEvent& event);
    virtual void mouseUp(const NSEvent& event);
    virtual void mouseDragged(const NSEvent& event);
    virtual void rightMouseDown(const NSEvent& event);
    virtual void rightMouseUp(const NSEvent& event);
    virtual void rightMouseDragged(const NSEvent& event);
    virtual void otherMouseDown(const NSEvent& event);
    virtual void otherMouseUp(const NSEvent& event);
    virtual void otherMouseDragged(const NSEvent& event);
    virtual void mouseMoved(const NSEvent& event);
    virtual void scrollWheel(const NSEvent& event);
    virtual void tabletPoint(const NSEvent& event);
    virtual void tabletProximity(const NSEvent& event);

    // Performs an action message ("performClose:", "terminate:"...) if this object knows it;
    // false when it does not. The sender is an identity token, never dereferenced.
    virtual bool tryToPerform(std::string_view action, const void* sender);
    // Whether tryToPerform would perform the action.
    virtual bool respondsToAction(std::string_view action) const;

    // Hands the event to the message its type names.
    void dispatch(const NSEvent& event);

private:
    NSResponder* nextResponder_ = nullptr;
};

} // namespace glimra::appkit
