/*
 * Provides an application over a headless backend for tests. It also has helpers that build key
 * and mouse events and deliver them through the application's sendEvent, so they take the same
 * route as input. Recording delegates and a view log each notification or event they receive by
 * its method name into a MessageLog. Tests compare that log against lists of names.
 */
#include "tests/appkit/support/headless_app.h"

namespace glimra::appkit::test {

// backend_ is taken before the backend is moved into the application, so it points at the object
// the application was given.
HeadlessApp::HeadlessApp(headless::Configuration configuration) {
    auto backend = std::make_unique<headless::HeadlessBackend>(std::move(configuration));
    backend_ = backend.get();
    app_ = std::make_unique<NSApplication>(std::move(backend));
}

HeadlessApp::~HeadlessApp() = default;

// Null when the window's platform side is not a headless window.
headless::HeadlessWindow* HeadlessApp::platformOf(const NSWindow& window) {
    return dynamic_cast<headless::HeadlessWindow*>(window.platformWindow());
}

// Both character fields get the same text. characters is assigned first because the second
// assignment moves from the parameter.
NSEvent keyEvent(NSEventType type, std::string characters, std::uint32_t modifiers,
                 std::uint16_t keyCode) {
    NSEvent event;
    event.type = type;
    event.modifierFlags = modifiers;
    event.keyCode = keyCode;
    event.characters = characters;
    event.charactersIgnoringModifiers = std::move(characters);
    return event;
}

// Every event is built as a single click.
NSEvent mouseEvent(NSEventType type, NSPoint locationInWindow, std::int32_t button) {
    NSEvent event;
    event.type = type;
    event.locationInWindow = locationInWindow;
    event.buttonNumber = button;
    event.clickCount = 1;
    return event;
}

void pressKey(HeadlessApp& app, std::string characters, std::uint32_t modifiers) {
    // Goes to whatever window is key when it is called, so a test must make its window key first.
    app.app().sendEvent(app.app().keyWindow(),
                        keyEvent(NSEventType::KeyDown, std::move(characters), modifiers));
}

// The pointer is moved to the point before the window under it is looked up; null means no window
// is there and nothing is sent. The point becomes content-relative by subtracting the content
// rect's origin: (150, 120) over content starting at (100, 100) is sent as (50, 20). A press and
// then a release follow.
NSWindow* clickAt(HeadlessApp& app, NSPoint screenPoint) {
    app.backend().setPointerLocation(screenPoint);
    headless::HeadlessWindow* target = app.backend().windowAtPoint(screenPoint);
    if (target == nullptr) {
        return nullptr;
    }
    NSWindow& window = target->window();
    const NSRect content = window.contentRectForFrameRect(window.frame());
    const NSPoint local{screenPoint.x - content.origin.x, screenPoint.y - content.origin.y};
    app.app().sendEvent(&window, mouseEvent(NSEventType::LeftMouseDown, local));
    app.app().sendEvent(&window, mouseEvent(NSEventType::LeftMouseUp, local));
    return &window;
}

// Defines a notification handler that only logs its own method name, so the log reads as the
// sequence of notifications received.
#define GLIMRA_RECORD(Class, message)                                                              \
    void Class::message(const foundation::NSNotification&) {                                       \
        log_.add(#message);                                                                        \
    }

GLIMRA_RECORD(RecordingWindowDelegate, windowDidBecomeKey)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidResignKey)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidBecomeMain)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidResignMain)
GLIMRA_RECORD(RecordingWindowDelegate, windowWillMiniaturize)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidMiniaturize)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidDeminiaturize)
GLIMRA_RECORD(RecordingWindowDelegate, windowWillMove)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidMove)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidResize)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidChangeScreen)
GLIMRA_RECORD(RecordingWindowDelegate, windowDidExpose)
GLIMRA_RECORD(RecordingWindowDelegate, windowWillClose)
GLIMRA_RECORD(RecordingAppDelegate, applicationWillTerminate)
GLIMRA_RECORD(RecordingAppDelegate, applicationWillHide)
GLIMRA_RECORD(RecordingAppDelegate, applicationDidHide)
GLIMRA_RECORD(RecordingAppDelegate, applicationWillUnhide)
GLIMRA_RECORD(RecordingAppDelegate, applicationDidUnhide)
GLIMRA_RECORD(RecordingAppDelegate, applicationWillBecomeActive)
GLIMRA_RECORD(RecordingAppDelegate, applicationDidBecomeActive)
GLIMRA_RECORD(RecordingAppDelegate, applicationWillResignActive)
GLIMRA_RECORD(RecordingAppDelegate, applicationDidResignActive)

#undef GLIMRA_RECORD

NSSize RecordingWindowDelegate::windowWillResize(NSWindow* /*window*/, NSSize frameSize) {
    // Logs, then returns resizeAnswer if one is set, otherwise the size asked for unchanged.
    log_.add("windowWillResize");
    return resizeAnswer.value_or(frameSize);
}

bool RecordingWindowDelegate::windowShouldClose(NSWindow* /*window*/) {
    // Logs, then answers with whatever shouldClose is set to.
    log_.add("windowShouldClose");
    return shouldClose;
}

bool RecordingView::acceptsFirstMouse(const NSEvent* /*event*/) {
    return acceptFirstMouse;
}

// Same as the notification macro, for a view's event handlers.
#define GLIMRA_RECORD_EVENT(message)                                                               \
    void RecordingView::message(const NSEvent& /*event*/) {                                        \
        log_.add(#message);                                                                        \
    }

GLIMRA_RECORD_EVENT(keyDown)
GLIMRA_RECORD_EVENT(keyUp)
GLIMRA_RECORD_EVENT(flagsChanged)
GLIMRA_RECORD_EVENT(mouseDown)
GLIMRA_RECORD_EVENT(mouseUp)
GLIMRA_RECORD_EVENT(mouseDragged)
GLIMRA_RECORD_EVENT(rightMouseDown)
GLIMRA_RECORD_EVENT(otherMouseDown)
GLIMRA_RECORD_EVENT(mouseMoved)
GLIMRA_RECORD_EVENT(scrollWheel)

#undef GLIMRA_RECORD_EVENT

} // namespace glimra::appkit::test
