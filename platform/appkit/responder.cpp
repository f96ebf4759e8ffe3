/*
 * Implements the responder chain. Each input message that an NSResponder does not override passes
 * the event to nextResponder_, and dispatch turns an event's type into the matching message, so a
 * subclass overrides only what it handles. Action lookup walks the same chain: tryToPerform and
 * respondsToAction give false at its end, and a subclass that knows an action answers before
 * falling back here. The pointer location comes from the application's backend.
 */
#include "platform/appkit/responder.h"

#include "platform/appkit/application.h"

namespace glimra::appkit {

NSPoint NSEvent::mouseLocation() {
    // With no application there is no backend to ask, so the origin is returned.
    return NSApp == nullptr ? NSPoint{} : NSApp->backend().pointerLocation();
}

// Each expansion defines one input message that passes the same event unchanged to the next
// responder; at the end of the chain (null nextResponder_) the event is dropped. An override stops
// this forwarding unless it calls the base version.
#define GLIMRA_FORWARD(message)                                                                    \
    void NSResponder::message(const NSEvent& event) {                                              \
        if (nextResponder_ != nullptr) {                                                           \
            nextResponder_->message(event);                                                        \
        }                                                                                          \
    }

GLIMRA_FORWARD(keyDown)
GLIMRA_FORWARD(keyUp)
GLIMRA_FORWARD(flagsChanged)
GLIMRA_FORWARD(mouseDown)
GLIMRA_FORWARD(mouseUp)
GLIMRA_FORWARD(mouseDragged)
GLIMRA_FORWARD(rightMouseDown)
GLIMRA_FORWARD(rightMouseUp)
GLIMRA_FORWARD(rightMouseDragged)
GLIMRA_FORWARD(otherMouseDown)
GLIMRA_FORWARD(otherMouseUp)
GLIMRA_FORWARD(otherMouseDragged)
GLIMRA_FORWARD(mouseMoved)
GLIMRA_FORWARD(scrollWheel)
GLIMRA_FORWARD(tabletPoint)
GLIMRA_FORWARD(tabletProximity)

#undef GLIMRA_FORWARD

bool NSResponder::tryToPerform(std::string_view action, const void* sender) {
    // The base responder performs no action itself; it only asks further along the chain, so a
    // chain where no responder knows the action yields false.
    return nextResponder_ != nullptr && nextResponder_->tryToPerform(action, sender);
}

bool NSResponder::respondsToAction(std::string_view action) const {
    return nextResponder_ != nullptr && nextResponder_->respondsToAction(action);
}

// Calls the virtual message, so a derived class's override gets the event; a type with no case
// here reaches no message.
void NSResponder::dispatch(const NSEvent& event) {
    switch (event.type) {
    case NSEventType::KeyDown:
        keyDown(event);
        break;
    case NSEventType::KeyUp:
        keyUp(event);
        break;
    case NSEventType::FlagsChanged:
        flagsChanged(event);
        break;
    case NSEventType::LeftMouseDown:
        mouseDown(event);
        break;
    case NSEventType::LeftMouseUp:
        mouseUp(event);
        break;
    case NSEventType::LeftMouseDragged:
        mouseDragged(event);
        break;
    case NSEventType::RightMouseDown:
        rightMouseDown(event);
        break;
    case NSEventType::RightMouseUp:
        rightMouseUp(event);
        break;
    case NSEventType::RightMouseDragged:
        rightMouseDragged(event);
        break;
    case NSEventType::OtherMouseDown:
        otherMouseDown(event);
        break;
    case NSEventType::OtherMouseUp:
        otherMouseUp(event);
        break;
    case NSEventType::OtherMouseDragged:
        otherMouseDragged(event);
        break;
    case NSEventType::MouseMoved:
        mouseMoved(event);
        break;
    case NSEventType::ScrollWheel:
        scrollWheel(event);
        break;
    case NSEventType::TabletPoint:
        tabletPoint(event);
        break;
    case NSEventType::TabletProximity:
        tabletProximity(event);
        break;
    }
}

} // namespace glimra::appkit
