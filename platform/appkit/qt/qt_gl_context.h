#pragma once

#include "platform/appkit/backend.h"

#include <QSurfaceFormat>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class QOffscreenSurface;
class QOpenGLContext;
class QWindow;

namespace glimra::appkit::qt {

struct QtSession;

// What a window shares with the OpenGL contexts that draw into it. A context holds mutex for the
// length of a frame drawn into the window; the window holds it while it makes or destroys its
// native surface, so a frame never draws into a surface that is going away.
struct WindowSurface {
    std::mutex mutex;
    QWindow* window = nullptr; // null while the window has no native surface to draw into
    std::atomic<bool> exposed{false};
    // An OpenGL frame has been presented in the window: from then on frames cover it.
    std::atomic<bool> presented{false};
    std::atomic<int> pixelWidth{1};
    std::atomic<int> pixelHeight{1};
};

// A QOpenGLContext drawing into a window's surface, on whichever thread makes it current (the
// application sets Qt::AA_DontCheckOpenGLContextThreadAffinity). While the context has no window
// to draw into, or one that is not exposed (before the window is first shown, while it is hidden,
// after its native window is gone), frames draw into an off-screen surface of the same format and
// are discarded.
//
// Any X client may destroy the window at any moment, and the window learns of it only when the
// main thread reads the DestroyNotify, which may come frames later. Mesa's software rasteriser
// asks the window's size whenever it makes the context current, and the player's XGetGeometry
// keeps the failure of such a call (drawable_geometry.h): a frame that finds that record for the
// window draws off-screen and tells the window on the main thread, as the DestroyNotify does. It
// asks the X server nothing. A window destroyed during a frame is drawn into until the frame
// ends; what keeps Mesa's software rasteriser whole then is in drawable_geometry.cpp. Other GLX
// and EGL drivers ask the server in their own way, and the DestroyNotify alone closes the window.
//
// The context speaks OpenGL 3.3, core profile, like the headless platform's, and the engine loads
// its functions through libepoxy, which resolves them through whichever of GLX or EGL Qt uses.
class QtGLContext final : public PlatformGLContext {
public:
    // Main thread. Null, with the reason in error, when Qt cannot make a context of that format.
    // The context is made for a surface with alpha unless surfaceOpaque.
    static std::unique_ptr<QtGLContext> create(std::shared_ptr<QtSession> session,
                                               const gl::CGLPixelFormat& format, QtGLContext* share,
                                               bool surfaceOpaque, std::string& error);
    ~QtGLContext() override;

    bool makeCurrent() override;
    void doneCurrent() override;
    std::uint32_t drawFramebuffer() const override { return 0; }
    int pixelWidth() const override;
    int pixelHeight() const override;
    void viewport(int x, int y, int width, int height) override;
    bool flushBuffer() override;
    const gl::CGLPixelFormat& pixelFormat() const override { return pixelFormat_; }

    void setSwapInterval(int interval) override;
    void setSurfaceOpaque(bool opaque) override;
    void setView(const std::shared_ptr<NSView>& view) override;
    void update() override;

    // The format a window needs so this context can draw into it.
    QSurfaceFormat windowFormat() const;

private:
    QtGLContext(std::shared_ptr<QtSession> session, const gl::CGLPixelFormat& format,
                const QSurfaceFormat& surfaceFormat, bool surfaceOpaque);
    // Makes the context and its off-screen surface for the present surface opacity.
    bool build(QOpenGLContext* share, std::string& error);
    std::shared_ptr<WindowSurface> attachedSurface() const;
    // Hands the window this context's format (it remakes its surface if it needs another).
    void configureWindow();
    bool isCurrentHere() const { return owner_.load() == std::this_thread::get_id(); }

    std::shared_ptr<QtSession> session_; // declared first: destroyed last
    gl::CGLPixelFormat pixelFormat_;
    QSurfaceFormat surfaceFormat_;
    std::unique_ptr<QOffscreenSurface> offscreen_;
    std::unique_ptr<QOpenGLContext> context_;

    mutable std::mutex stateMutex_; // surface_
    std::shared_ptr<WindowSurface> surface_;
    std::weak_ptr<NSView> view_;
    std::atomic<int> swapInterval_{0};
    std::atomic<bool> surfaceOpaque_;

    // The frame in progress: the thread that has the context current and the window surface it
    // holds locked, if it draws into one.
    std::mutex frameMutex_;
    std::atomic<std::thread::id> owner_{};
    std::shared_ptr<WindowSurface> drawingSurface_;
    std::unique_lock<std::mutex> drawingLock_;
};

} // namespace glimra::appkit::qt
