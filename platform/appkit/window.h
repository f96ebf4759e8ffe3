#pragma once

#include "platform/appkit/graphics.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/view.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Windows. A window's frame is in screen coordinates and includes its title bar; its content
// rectangle is the frame without the title bar. A window without a title bar has a frame equal to
// its content rectangle.
//
// Everything here runs on the main thread, except frame() and contentView(), which any thread may
// call (a frame rendered on another thread reads them).
//
// The delegate hears of every change as the platform announces it. setFrame and a move or resize
// by the user send, in this order: windowWillMove (if the origin changes), windowWillResize (if
// the size changes: the delegate's answer is the size the window takes), then the change itself
// (the content view's frame follows, posting NSViewFrameDidChangeNotification), windowDidMove,
// windowDidResize, and windowDidChangeScreen when the window now lies mostly on another screen.
// Every notification goes to the delegate first and is then posted through the default
// notification centre with the window as object.

namespace glimra::appkit {

class NSWindow;
class PlatformWindow;

using NSWindowStyleMask = std::uint32_t;
enum : NSWindowStyleMask {
    NSBorderlessWindowMask = 0,
    NSTitledWindowMask = 1u << 0,
    NSClosableWindowMask = 1u << 1,
    NSMiniaturizableWindowMask = 1u << 2,
    NSResizableWindowMask = 1u << 3,
};

enum NSBackingStoreType : std::uint32_t {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};

inline constexpr std::string_view NSWindowDidBecomeKeyNotification =
    "NSWindowDidBecomeKeyNotification";
inline constexpr std::string_view NSWindowDidResignKeyNotification =
    "NSWindowDidResignKeyNotification";
inline constexpr std::string_view NSWindowDidBecomeMainNotification =
    "NSWindowDidBecomeMainNotification";
inline constexpr std::string_view NSWindowDidResignMainNotification =
    "NSWindowDidResignMainNotification";
inline constexpr std::string_view NSWindowWillMiniaturizeNotification =
    "NSWindowWillMiniaturizeNotification";
inline constexpr std::string_view NSWindowDidMiniaturizeNotification =
    "NSWindowDidMiniaturizeNotification";
inline constexpr std::string_view NSWindowDidDeminiaturizeNotification =
    "NSWindowDidDeminiaturizeNotification";
inline constexpr std::string_view NSWindowWillMoveNotification = "NSWindowWillMoveNotification";
inline constexpr std::string_view NSWindowDidMoveNotification = "NSWindowDidMoveNotification";
inline constexpr std::string_view NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr std::string_view NSWindowDidChangeScreenNotification =
    "NSWindowDidChangeScreenNotification";
inline constexpr std::string_view NSWindowDidExposeNotification = "NSWindowDidExposeNotification";
inline constexpr std::string_view NSWindowWillCloseNotification = "NSWindowWillCloseNotification";

// The window's delegate: one member per message, each doing nothing unless overridden.
class NSWindowDelegate {
public:
    virtual ~NSWindowDelegate() = default;

    virtual void windowDidBecomeKey(const foundation::NSNotification&) {}
    virtual void windowDidResignKey(const foundation::NSNotification&) {}
    virtual void windowDidBecomeMain(const foundation::NSNotification&) {}
    virtual void windowDidResignMain(const foundation::NSNotification&) {}
    virtual void windowWillMiniaturize(const foundation::NSNotification&) {}
    virtual void windowDidMiniaturize(const foundation::NSNotification&) {}
    virtual void windowDidDeminiaturize(const foundation::NSNotification&) {}
    virtual void windowWillMove(const foundation::NSNotification&) {}
    virtual void windowDidMove(const foundation::NSNotification&) {}
    // The size the window is about to take; the answer is the size it takes.
    virtual NSSize windowWillResize(NSWindow* /*window*/, NSSize frameSize) { return frameSize; }
    virtual void windowDidResize(const foundation::NSNotification&) {}
    virtual void windowDidChangeScreen(const foundation::NSNotification&) {}
    virtual void windowDidExpose(const foundation::NSNotification&) {}
    // Whether the window may close when the user (or performClose) asks it to.
    virtual bool windowShouldClose(NSWindow* /*window*/) { return true; }
    virtual void windowWillClose(const foundation::NSNotification&) {}
};

class NSWindow : public NSResponder {
public:
    // A window whose content takes contentRect under the style. The window starts hidden, at the
    // normal level, titled "", with a shadow, opaque, receiving mouse events and without
    // mouse-moved events. backing and defer are accepted for their meaning on other platforms;
    // every window here is buffered and made at once.
    NSWindow(const NSRect& contentRect, NSWindowStyleMask style, NSBackingStoreType backing,
             bool defer);
    ~NSWindow() override;

    // The height a title bar adds above the content: the window layer's own measure (0 without an
    // application).
    static double titleBarHeight();
    static NSRect contentRectForFrameRect(const NSRect& frame, NSWindowStyleMask style);
    static NSRect frameRectForContentRect(const NSRect& content, NSWindowStyleMask style);
    NSRect contentRectForFrameRect(const NSRect& frame) const;
    NSRect frameRectForContentRect(const NSRect& content) const;

    NSWindowStyleMask styleMask() const { return styleMask_; }

    // ---- Geometry ----
    NSRect frame() const; // any thread
    // Moves and sizes the window (see the top of this file for the messages). display is accepted
    // for its meaning elsewhere: a window here always redraws. animate asks the window system to
    // animate the change where it can; the frame reads as the new one at once either way.
    void setFrame(const NSRect& frame, bool display, bool animate = false);
    void setFrameOrigin(const NSPoint& origin);
    // Centres the window on its screen (the main screen when it is on none): horizontally in the
    // middle, vertically a little above it, with one third of the free height above the window
    // and two thirds below. A window taller than the screen has its top at the screen's top.
    void center();
    // The screen holding the largest part of the window; null when it lies on none.
    std::shared_ptr<const NSScreen> screen() const;
    // The smallest frame size a user can resize the window to. setFrame is not limited by it.
    NSSize minSize() const { return minSize_; }
    void setMinSize(const NSSize& size);

    // ---- Frame autosave, kept in the user defaults under "NSWindow Frame <name>" ----
    // Moves the window to the frame saved under name; false (the window stays) when none is saved,
    // the saved value does not read as a frame, or the frame lies on no screen.
    bool setFrameUsingName(std::string_view name);
    // Saves the frame under name now and after every move or resize. An empty name stops saving.
    // False when another window already saves under that name.
    bool setFrameAutosaveName(std::string_view name);
    const std::string& frameAutosaveName() const { return autosaveName_; }
    // The saved string for a frame, and a frame read back from one; nullopt when it is no frame.
    static std::string stringWithSavedFrame(const NSRect& frame);
    static std::optional<NSRect> savedFrameFromString(std::string_view text);

    // ---- Appearance ----
    CGWindowLevel level() const { return level_; }
    void setLevel(CGWindowLevel level);
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool hasShadow);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque);
    const foundation::NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const foundation::NSColor& color);
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
    void setIgnoresMouseEvents(bool ignores);
    bool acceptsMouseMovedEvents() const { return acceptsMouseMovedEvents_; }
    void setAcceptsMouseMovedEvents(bool accepts);

    // ---- Content and responders ----
    std::shared_ptr<NSView> contentView() const; // any thread
    // Installs the view, sized to the content area.
    void setContentView(std::shared_ptr<NSView> view);
    NSWindowDelegate* delegate() const { return delegate_; }
    void setDelegate(NSWindowDelegate* delegate) { delegate_ = delegate; }
    // The responder that receives key events; the window itself when no other has the role.
    NSResponder* firstResponder() { return firstResponder_ ? firstResponder_ : this; }
    // Asks the present first responder to resign and responder (null: the window) to become
    // first responder. False, with the present one kept, when it refuses to resign; the window
    // takes the role when responder refuses it.
    bool makeFirstResponder(NSResponder* responder);

    // ---- Ordering, key and main ----
    bool isVisible() const { return visible_; }
    bool isMiniaturized() const { return miniaturized_; }
    bool isKeyWindow() const;
    bool isMainWindow() const;
    // Whether the window may become the key window (receive keyboard input) and the main window.
    // By default a window may when it has a title bar or can be resized.
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    // Shows the window in front of the others of its level (restoring it when miniaturised) and
    // makes it the key window.
    void makeKeyAndOrderFront(const void* sender);
    void orderFront(const void* sender);
    void orderOut(const void* sender);
    void makeKeyWindow();

    // ---- Closing and miniaturising ----
    // Asks the delegate (windowShouldClose) and closes; does nothing for a window without a close
    // button.
    void performClose(const void* sender);
    // Closes: windowWillClose, then the window leaves the screen for good.
    void close();
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    // Recorded for what it means elsewhere; here whoever holds the window owns it, closed or not.
    void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
    // Miniaturises a window with a miniaturise button (performMiniaturize) or any window
    // (miniaturize); deminiaturize brings it back.
    void performMiniaturize(const void* sender);
    void miniaturize(const void* sender);
    void deminiaturize(const void* sender);

    // ---- Input ----
    // Hands an event to the responder it is for: key events to the first responder, mouse,
    // scroll and tablet events to the content view. A click on a window that is not key makes it
    // key first and reaches the view only if the view accepts first mouse.
    void sendEvent(const NSEvent& event);

    bool tryToPerform(std::string_view action, const void* sender) override;
    bool respondsToAction(std::string_view action) const override;

    // ---- Backend ----
    PlatformWindow* platformWindow() const { return platform_.get(); }
    // The window system moved or resized the window (the user dragged it, the window manager
    // placed it). The core sends the messages for the change; when the delegate answers another
    // size, the window is resized to it, keeping its top edge.
    void platformFrameChanged(const NSRect& frame);
    void platformDidBecomeKey();
    void platformDidResignKey();
    // The user asked to close the window (its close button, the window manager).
    void platformCloseRequested();
    void platformDidMiniaturize();
    void platformDidDeminiaturize();
    void platformDidExpose();
    // The screens changed: the window may now lie on another screen.
    void platformScreensChanged();

private:
    friend class NSApplication;
    enum class Change : std::uint8_t { Program, User };
    void changeFrame(NSRect frame, bool animate, Change change);
    void checkScreen();
    void saveFrame();
    void notify(std::string_view name,
                void (NSWindowDelegate::*message)(const foundation::NSNotification&));
    void show();
    // Stores a changed appearance value and hands it to the window-system side through setter.
    template <class T, class Setter> void setAppearance(T& field, const T& value, Setter setter);

    const NSWindowStyleMask styleMask_;
    std::unique_ptr<PlatformWindow> platform_;

    mutable std::mutex mutex_; // frame_ and contentView_, which other threads read
    NSRect frame_;
    std::shared_ptr<NSView> contentView_;

    NSWindowDelegate* delegate_ = nullptr;
    NSResponder* firstResponder_ = nullptr;
    CGWindowLevel level_;
    std::string title_;
    bool hasShadow_ = true;
    bool opaque_ = true;
    foundation::NSColor backgroundColor_{0.93, 0.93, 0.93, 1.0};
    bool ignoresMouseEvents_ = false;
    bool acceptsMouseMovedEvents_ = false;
    NSSize minSize_;
    bool visible_ = false;
    bool miniaturized_ = false;
    bool closed_ = false;
    bool releasedWhenClosed_ = true;
    std::string autosaveName_;
    CGDirectDisplayID screenID_ = kCGNullDirectDisplay;
};

} // namespace glimra::appkit
