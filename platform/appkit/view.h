#pragma once

#include "platform/appkit/responder.h"

#include <mutex>
#include <string_view>

// Views: rectangular areas of a window's content that receive its input. A window holds one
// content view, which fills the content area.

namespace glimra::appkit {

class NSWindow;

// Posted through the default notification centre whenever setFrame changes a view's frame. The
// object is the view as an NSView* (for a class that derives from NSView and from other classes
// too, observe static_cast<NSView*>(view), which may differ from the derived pointer).
inline constexpr std::string_view NSViewFrameDidChangeNotification =
    "NSViewFrameDidChangeNotification";

class NSView : public NSResponder {
public:
    // A view with an empty frame.
    NSView() = default;
    explicit NSView(const NSRect& frame)
        : frame_(frame) {}

    // The frame in its window's content coordinates. Any thread.
    NSRect frame() const;
    // Main thread. Posts NSViewFrameDidChangeNotification when the frame changes.
    void setFrame(const NSRect& frame);

    // The window whose content view this is; null when the view is in no window.
    NSWindow* window() const { return window_; }

    // Whether the click that makes an inactive window key also reaches the view.
    virtual bool acceptsFirstMouse(const NSEvent* event);

private:
    friend class NSWindow;
    void setWindow(NSWindow* window);

    mutable std::mutex frameMutex_;
    NSRect frame_;
    NSWindow* window_ = nullptr;
};

} // namespace glimra::appkit
