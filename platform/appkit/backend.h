#pragma once

#include "platform/appkit/geometry.h"
#include "platform/appkit/graphics.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/object.h"
#include "platform/gl/cgl.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a window-system backend implements. The core (NSApplication, NSWindow, NSView, menus,
// display links...) keeps the model of the application and its windows and sequences every
// delegate message; a backend realises that model on a window system and reports what the user
// or the window manager does.
//
// Two directions:
// - The core calls Backend and PlatformWindow to make something happen (show a window, move it,
//   change its level). These calls come on the main thread, after the core has updated its model
//   and sent the "will" messages; the core sends the "did" messages itself, so a backend does not
//   report back changes it was asked to make. Every call says what the core already believes.
// - The backend calls the NSApplication and NSWindow entry points named platform... when something
//   happens outside the program (the user moves or resizes a window, focus moves, a window is
//   minimised, closed or exposed, screens change), and NSApplication::sendEvent for input. Those
//   calls must come on the main thread; the core compares them with its model and sends the
//   messages that follow, so reporting a state the core already has is harmless.
//
// All geometry is in screen coordinates (points, origin at the lower-left corner of the first
// screen, y upward); a frame includes the title bar. A backend converts from its window system's
// coordinates.
//
// A backend is made by a factory of this shape (BackendFactory below), chosen by name in
// NSApplicationMain (application_main.cpp):
//     std::unique_ptr<Backend> create(int& argc, char** argv, std::string& error);
// A factory that cannot start (no display, a bad configuration) answers null with the reason in
// error. argc and argv live as long as the process, so a backend may keep them. The factories are
// headless::HeadlessBackend::create (headless/headless_backend.h, library glimra_appkit_headless)
// and qt::QtBackend::create (qt/qt_backend.h, library glimra_appkit_qt, built when Qt 6 is found).
// The factory runs on the main thread before anything else of the window layer, so the desktop
// backend can set what its toolkit needs before its application object exists.

namespace glimra::appkit {

class NSView;
class NSWindow;
class PlatformGLContext;
using NSWindowStyleMask = std::uint32_t;

// One window on the window system, owned by its NSWindow.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;

    virtual void setFrame(const NSRect& frame, bool animate) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setLevel(CGWindowLevel level) = 0;
    virtual void setHasShadow(bool hasShadow) = 0;
    virtual void setOpaque(bool opaque) = 0;
    virtual void setBackgroundColor(const foundation::NSColor& color) = 0;
    // Clicks pass through the window to what lies below.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    // The smallest frame size a user may resize the window to.
    virtual void setMinSize(const NSSize& frameSize) = 0;
    virtual void setAcceptsMouseMovedEvents(bool accepts) = 0;

    // Shows the window above the others of its level; hides it.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Gives the window the keyboard focus.
    virtual void makeKey() = 0;
    virtual void miniaturize() = 0;
    virtual void deminiaturize() = 0;
    // The window closes for good.
    virtual void close() = 0;
};

// An OpenGL context that draws into a view's window. Either thread may draw, one at a time; the
// context is current only for the length of a frame.
class PlatformGLContext : public gl::CGLContext {
public:
    // NSOpenGLCPSwapInterval: 1 asks swaps to wait for the vertical refresh where the window
    // system can.
    virtual void setSwapInterval(int interval) = 0;
    // NSOpenGLCPSurfaceOpacity: false asks for a surface with alpha, so what lies behind the
    // window shows through where the desktop composites.
    virtual void setSurfaceOpaque(bool opaque) = 0;
    // Draws into the view's window from now on (null: draw nowhere).
    virtual void setView(const std::shared_ptr<NSView>& view) = 0;
    // Follows the view's new size and position.
    virtual void update() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual std::string_view name() const = 0;

    // ---- Main loop (main thread unless said otherwise) ----
    // Runs the main loop until quit; answers the status quit was given.
    virtual int run() = 0;
    virtual void quit(int status) = 0;
    // Queues task to run on the main thread from the main loop, after the tasks queued before it.
    // Any thread. False when the loop has ended and will run nothing more (the task is dropped).
    virtual bool post(std::function<void()> task) = 0;
    // Queues task to run on the main thread once at least delay seconds have passed. Any thread.
    virtual bool postAfter(double delay, std::function<void()> task) = 0;

    // ---- Screens, pointer, cursor ----
    virtual std::vector<NSScreenDescription> screens() = 0;
    // The pointer in screen coordinates, anywhere on screen. Any thread.
    virtual NSPoint pointerLocation() = 0;
    virtual void setCursorHidden(bool hidden) = 0;
    // While prevented, the desktop's screen saver and display power saving stay off however long
    // the user is idle; reason says why, for desktops that show it. Called when the application's
    // first power assertion is taken and when its last one goes (power.h).
    virtual void setDisplaySleepPrevented(bool prevented, const std::string& reason) = 0;
    // The height a title bar adds above the content of a titled window.
    virtual double titleBarHeight() = 0;
    // The ICC profile the desktop names for its displays, if any.
    virtual std::optional<foundation::Bytes> displayColorProfile() = 0;

    // ---- Application ----
    // The application comes to the front (at launch, on unhide).
    virtual void activateApplication() = 0;
    // Hides or shows every window of the application.
    virtual void setApplicationHidden(bool hidden) = 0;
    // Opens a URL with the desktop's opener; false when it cannot be handed over.
    virtual bool openURL(const std::string& url) = 0;
    // The main menu changed (set, or titles renamed): a backend that shows the menu refreshes it.
    virtual void mainMenuChanged() = 0;

    // ---- Windows and OpenGL ----
    virtual std::unique_ptr<PlatformWindow> createWindow(NSWindow& window, const NSRect& frame,
                                                         NSWindowStyleMask styleMask) = 0;
    // A context with the pixel format, sharing objects with share when given (a context of this
    // backend), whose surface starts opaque or not (setSurfaceOpaque changes it later; a window
    // system that must make the context again for that makes it with the right one at once).
    // Null, with the reason in error, when the window system cannot provide one.
    virtual std::unique_ptr<PlatformGLContext> createGLContext(const gl::CGLPixelFormat& format,
                                                               PlatformGLContext* share,
                                                               bool surfaceOpaque,
                                                               std::string& error) = 0;
};

using BackendFactory = std::unique_ptr<Backend> (*)(int& argc, char** argv, std::string& error);

} // namespace glimra::appkit
