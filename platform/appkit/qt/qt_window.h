#pragma once

#include "platform/appkit/backend.h"
#include "platform/appkit/qt/input.h"
#include "platform/appkit/qt/qt_gl_context.h"
#include "platform/appkit/window.h"

#include <QRect>
#include <QSurfaceFormat>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class QTabletEvent;
class QWheelEvent;

namespace glimra::appkit::qt {

class ContentWindow;
class QtBackend;

// One window: a QWindow that shows the window's content area, and the window manager's frame
// around it. The frame in screen coordinates is the content rectangle plus the title bar above
// it (the window manager's borders on the other sides are not part of it).
class QtWindow final : public PlatformWindow {
public:
    QtWindow(QtBackend& backend, NSWindow& window, const NSRect& frame, NSWindowStyleMask style);
    ~QtWindow() override;

    void setFrame(const NSRect& frame, bool animate) override;
    void setTitle(const std::string& title) override;
    void setLevel(CGWindowLevel level) override;
    void setHasShadow(bool hasShadow) override;
    void setOpaque(bool opaque) override;
    void setBackgroundColor(const foundation::NSColor& color) override;
    void setIgnoresMouseEvents(bool ignores) override;
    void setMinSize(const NSSize& frameSize) override;
    void setAcceptsMouseMovedEvents(bool) override {}
    void orderFront() override;
    void orderOut() override;
    void makeKey() override;
    void miniaturize() override;
    void deminiaturize() override;
    void close() override;

    NSWindow& window() const { return window_; }
    QWindow* qwindow() const;
    // The X11 window, 0 before the window is first shown.
    std::uint32_t nativeId() const;

    // ---- OpenGL ----
    std::shared_ptr<WindowSurface> surface() const { return surface_; }
    // The surface format the window's context needs; a window already shown with another one
    // makes its native window again.
    void setSurfaceFormat(const QSurfaceFormat& format);
    // The drawable size for a content size in points.
    void setPixelSize(const NSSize& size);

    // ---- From the backend ----
    void setApplicationHidden(bool hidden);
    // The screens moved: the same place on Qt's desktop may be another place in screen coordinates.
    void screenSpaceChanged();
    // Someone else destroyed the X11 window.
    void nativeWindowDestroyed();
    // The X server mapped the window; exposed a part of it (last: the last of a series).
    void nativeMapped();
    void nativeExposed(bool last);
    // The window manager or the server said where the window is (a configure notify).
    void nativeConfigured();

private:
    friend class ContentWindow;
    bool titled() const { return (style_ & NSTitledWindowMask) != 0; }
    bool resizable() const { return (style_ & NSResizableWindowMask) != 0; }
    double titleBarHeight() const;
    QRect qtRectForFrame(const NSRect& frame) const;
    NSRect frameForQtRect(const QRect& rect) const;
    void createNative();
    void applyFlags();
    void applyStackingWithoutHint();
    void applyMinimumSize();
    void applyShadow();
    void applyBackground();
    void applyOpaqueRegion();
    void reportFrame();
    void configureAnswered();
    void requestUnanswered();
    bool coversItsScreen(const QRect& geometry) const;
    void enterWindowManagerFullScreen();
    void leaveWindowManagerFullScreen();

    // Events of the content window.
    void keyEvent(QKeyEvent& event);
    void mouseEvent(QMouseEvent& event);
    void wheelEvent(QWheelEvent& event);
    void tabletEvent(QTabletEvent& event);
    void focusChanged(bool focused);
    void exposeChanged();
    void windowStateChanged();
    void closeRequested(QCloseEvent& event);
    void surfaceCreated();
    void surfaceAboutToBeDestroyed();
    void send(const NSEvent& event);
    // Runs task on the main loop after the events being handled, unless the window is gone.
    void later(std::function<void()> task);

    QtBackend& backend_;
    NSWindow& window_;
    const NSWindowStyleMask style_;
    std::shared_ptr<WindowSurface> surface_;
    std::unique_ptr<ContentWindow> qwindow_;

    CGWindowLevel level_;
    bool hasShadow_;
    bool opaque_;
    foundation::NSColor background_;
    bool ignoresMouseEvents_;
    NSSize minFrameSize_;
    int depth_ = 0;

    bool visible_ = false;   // ordered front (the application may still hide it)
    bool closed_ = false;    // closed for good
    bool destroyed_ = false; // the X11 window is gone
    bool minimized_ = false; // as the window system last said
    bool expectingMinimize_ = false;
    bool mapping_ = false; // mapped: the exposes that follow are part of coming on screen
    bool exposeReportPending_ = false;
    bool resignKeyPending_ = false;
    std::vector<QRect> requestedGeometries_; // asked of the window system, not yet confirmed
    QRect placedBeforeRequests_;             // where the window was when the first was asked
    // Where the server said the window is, when Qt still holds a geometry it asked for that the
    // window manager neither carried out nor answered.
    std::optional<QRect> placedByServer_;
    bool answered_ = false; // a configure notify came since the last request
    std::uint64_t requestSerial_ = 0;
    bool windowManagerFullScreen_ = false; // in the window manager's own full-screen state
    ClickCounter clicks_;
    int lastClickCount_ = 1;
};

} // namespace glimra::appkit::qt
