#pragma once

#include "platform/appkit/application.h"
#include "platform/appkit/headless/headless_backend.h"

#include <memory>
#include <string>
#include <vector>

// Test-only extras on the headless backend: an application made for one test, input events made
// by hand and delivered as the window server would deliver them, and delegates that write down
// every message they receive.

namespace glimra::appkit::test {

// An application on a headless backend for the length of a test.
class HeadlessApp {
public:
    explicit HeadlessApp(headless::Configuration configuration = {});
    ~HeadlessApp();
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

    NSApplication& app() { return *app_; }
    headless::HeadlessBackend& backend() { return *backend_; }
    // Runs the tasks queued on the main loop so far (and those they queue).
    void runPending() { backend_->runLoop().runUntilIdle(); }
    // Makes the application active, as launching does.
    void launch() { app_->activateIgnoringOtherApps(true); }

    static headless::HeadlessWindow* platformOf(const NSWindow& window);

private:
    headless::HeadlessBackend* backend_;
    std::unique_ptr<NSApplication> app_;
};

// Events made by hand. Locations are in the window's content coordinates.
NSEvent keyEvent(NSEventType type, std::string characters, std::uint32_t modifiers = 0,
                 std::uint16_t keyCode = 0);
NSEvent mouseEvent(NSEventType type, NSPoint locationInWindow, std::int32_t button = 0);

// Delivers a key-down to the key window as the window server does: through the application, so
// the main menu's key equivalents come first.
void pressKey(HeadlessApp& app, std::string characters, std::uint32_t modifiers = 0);
// Moves the pointer to a screen point and clicks the window under it (the frontmost on screen that
// takes mouse events). Answers that window, or null when the click hit none.
NSWindow* clickAt(HeadlessApp& app, NSPoint screenPoint);

// Writes down the messages it receives, in order.
class MessageLog {
public:
    void add(std::string message) { messages_.push_back(std::move(message)); }
    const std::vector<std::string>& messages() const { return messages_; }
    void clear() { messages_.clear(); }

private:
    std::vector<std::string> messages_;
};

class RecordingWindowDelegate : public NSWindowDelegate {
public:
    explicit RecordingWindowDelegate(MessageLog& log)
        : log_(log) {}

    // The size windowWillResize answers; the proposed size when unset.
    std::optional<NSSize> resizeAnswer;
    bool shouldClose = true;

    void windowDidBecomeKey(const foundation::NSNotification&) override;
    void windowDidResignKey(const foundation::NSNotification&) override;
    void windowDidBecomeMain(const foundation::NSNotification&) override;
    void windowDidResignMain(const foundation::NSNotification&) override;
    void windowWillMiniaturize(const foundation::NSNotification&) override;
    void windowDidMiniaturize(const foundation::NSNotification&) override;
    void windowDidDeminiaturize(const foundation::NSNotification&) override;
    void windowWillMove(const foundation::NSNotification&) override;
    void windowDidMove(const foundation::NSNotification&) override;
    NSSize windowWillResize(NSWindow* window, NSSize frameSize) override;
    void windowDidResize(const foundation::NSNotification&) override;
    void windowDidChangeScreen(const foundation::NSNotification&) override;
    void windowDidExpose(const foundation::NSNotification&) override;
    bool windowShouldClose(NSWindow* window) override;
    void windowWillClose(const foundation::NSNotification&) override;

private:
    MessageLog& log_;
};

class RecordingAppDelegate : public NSApplicationDelegate {
public:
    explicit RecordingAppDelegate(MessageLog& log)
        : log_(log) {}

    void applicationWillTerminate(const foundation::NSNotification&) override;
    void applicationWillHide(const foundation::NSNotification&) override;
    void applicationDidHide(const foundation::NSNotification&) override;
    void applicationWillUnhide(const foundation::NSNotification&) override;
    void applicationDidUnhide(const foundation::NSNotification&) override;
    void applicationWillBecomeActive(const foundation::NSNotification&) override;
    void applicationDidBecomeActive(const foundation::NSNotification&) override;
    void applicationWillResignActive(const foundation::NSNotification&) override;
    void applicationDidResignActive(const foundation::NSNotification&) override;

private:
    MessageLog& log_;
};

// A view that writes down the input messages that reach it, and accepts first responder.
class RecordingView : public NSView {
public:
    explicit RecordingView(MessageLog& log)
        : log_(log) {}

    bool acceptFirstMouse = false;

    bool acceptsFirstResponder() override { return true; }
    bool acceptsFirstMouse(const NSEvent* event) override;
    void keyDown(const NSEvent& event) override;
    void keyUp(const NSEvent& event) override;
    void flagsChanged(const NSEvent& event) override;
    void mouseDown(const NSEvent& event) override;
    void mouseUp(const NSEvent& event) override;
    void mouseDragged(const NSEvent& event) override;
    void rightMouseDown(const NSEvent& event) override;
    void otherMouseDown(const NSEvent& event) override;
    void mouseMoved(const NSEvent& event) override;
    void scrollWheel(const NSEvent& event) override;

private:
    MessageLog& log_;
};

} // namespace glimra::appkit::test
