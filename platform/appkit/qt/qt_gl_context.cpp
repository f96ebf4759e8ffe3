// libepoxy's header comes before Qt's OpenGL headers, which would bring in the system's.
// clang-format off
#include <epoxy/gl.h>
// clang-format on

#include "platform/appkit/qt/qt_gl_context.h"

#include "platform/appkit/application.h"
#include "platform/appkit/qt/coordinates.h"
#include "platform/appkit/qt/drawable_geometry.h"
#include "platform/appkit/qt/qt_backend.h"
#include "platform/appkit/qt/qt_session.h"
#include "platform/appkit/qt/qt_window.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/log.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QWindow>
#include <algorithm>

namespace glimra::appkit::qt {

namespace {

// The context asks for OpenGL 3.3 core; build checks the version it actually got against these
// same numbers, so raising them raises both the request and the check.
constexpr int kGLMajorVersion = 3;
constexpr int kGLMinorVersion = 3;

// Builds the format shared by the context, its off-screen surface and the window; alpha stays 0
// here, and build and windowFormat set it from the surface's opacity.
QSurfaceFormat surfaceFormatFor(const gl::CGLPixelFormat& format) {
    QSurfaceFormat surface;
    surface.setRenderableType(QSurfaceFormat::OpenGL);
    surface.setVersion(kGLMajorVersion, kGLMinorVersion);
    surface.setProfile(QSurfaceFormat::CoreProfile);
    surface.setSwapBehavior(format.doubleBuffer ? QSurfaceFormat::DoubleBuffer
                                                : QSurfaceFormat::SingleBuffer);
    // The colour size is split evenly over three channels: 24 gives 8 bits each, 30 gives 10, 0 is
    // raised to 1 and 64 (21) is held at 16.
    const int component = std::clamp(format.colorSize / 3, 1, 16);
    surface.setRedBufferSize(component);
    surface.setGreenBufferSize(component);
    surface.setBlueBufferSize(component);
    surface.setAlphaBufferSize(0);
    surface.setDepthBufferSize(format.depthSize);
    surface.setStencilBufferSize(format.stencilSize);
    // A pixel format without samples leaves Qt's default (-1) rather than asking for zero.
    surface.setSamples(format.samples > 0 ? format.samples : -1);
    return surface;
}

} // namespace

std::unique_ptr<QtGLContext> QtGLContext::create(std::shared_ptr<QtSession> session,
                                                 const gl::CGLPixelFormat& format,
                                                 QtGLContext* share, bool surfaceOpaque,
                                                 std::string& error) {
    // The context must exist before build runs; it shares objects with the other context's
    // QOpenGLContext when one is given.
    std::unique_ptr<QtGLContext> context(
        new QtGLContext(std::move(session), format, surfaceFormatFor(format), surfaceOpaque));
    // On failure error already holds the reason and the half-built context is destroyed here.
    if (!context->build(share != nullptr ? share->context_.get() : nullptr, error)) {
        return nullptr;
    }
    return context;
}

QtGLContext::QtGLContext(std::shared_ptr<QtSession> session, const gl::CGLPixelFormat& format,
                         const QSurfaceFormat& surfaceFormat, bool surfaceOpaque)
    : session_(std::move(session))
    , pixelFormat_(format)
    , surfaceFormat_(surfaceFormat)
    , surfaceOpaque_(surfaceOpaque) {}

// doneCurrent unlocks the frame and the window surface only if this thread has the context
// current; the QOpenGLContext goes before its off-screen surface.
QtGLContext::~QtGLContext() {
    doneCurrent();
    context_.reset();
    offscreen_.reset();
}

bool QtGLContext::build(QOpenGLContext* share, std::string& error) {
    // A window's surface and the context that draws into it must agree about alpha.
    QSurfaceFormat format = surfaceFormat_;
    // Same rule as windowFormat: opaque means no alpha, otherwise 8 bits, so context and window
    // agree.
    format.setAlphaBufferSize(surfaceOpaque_.load() ? 0 : 8);
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (share != nullptr) {
        context->setShareContext(share);
    }
    if (!context->create()) {
        error = "Qt cannot make an OpenGL " + std::to_string(kGLMajorVersion) + "." +
                std::to_string(kGLMinorVersion) + " core-profile context on this display";
        return false;
    }
    // Qt may create a context of another version or API than asked, so the result is checked
    // rather than trusted.
    const QSurfaceFormat made = context->format();
    if (made.renderableType() != QSurfaceFormat::OpenGL ||
        std::pair(made.majorVersion(), made.minorVersion()) <
            std::pair(kGLMajorVersion, kGLMinorVersion)) {
        error = "the display offers OpenGL " + std::to_string(made.majorVersion()) + "." +
                std::to_string(made.minorVersion()) + ", and 3.3 is needed";
        return false;
    }
    // Asked to share and given a context without a share group, the objects of the other context
    // would not be visible here.
    if (share != nullptr && context->shareContext() == nullptr) {
        error = "the OpenGL context cannot share objects with the context asked for";
        return false;
    }
    // Uses the format Qt gave, so makeCurrent can switch between the window and this surface with
    // one context.
    auto offscreen = std::make_unique<QOffscreenSurface>();
    offscreen->setFormat(made);
    offscreen->create();
    if (!offscreen->isValid()) {
        error = "Qt cannot make an off-screen surface for the OpenGL context";
        return false;
    }
    // Members change only on success, which lets setSurfaceOpaque put the previous context back
    // when building fails.
    context_ = std::move(context);
    offscreen_ = std::move(offscreen);
    return true;
}

std::shared_ptr<WindowSurface> QtGLContext::attachedSurface() const {
    std::lock_guard lock(stateMutex_);
    return surface_;
}

// Calling it again on the thread that has the context current returns at once and takes no second
// lock; other threads wait on frameMutex_ until doneCurrent.
bool QtGLContext::makeCurrent() {
    if (isCurrentHere()) {
        return true;
    }
    std::unique_lock frame(frameMutex_);
    std::shared_ptr<WindowSurface> surface = attachedSurface();
    std::unique_lock<std::mutex> surfaceLock;
    // The off-screen surface is the target unless the window can show the frame.
    QSurface* target = offscreen_.get();
    if (surface) {
        surfaceLock = std::unique_lock(surface->mutex);
        // A frame the window cannot show (it is not on screen yet, or hidden) is only finished, so
        // it is drawn into the small off-screen surface: a software rasteriser would shade every
        // pixel of a window-sized frame that nobody sees.
        bool shown = surface->window != nullptr && surface->window->handle() != nullptr &&
                     surface->exposed.load();
        // Nor is one whose X11 window another client destroyed, as a call of the last frame found
        // (see drawable_geometry.h). The id is read now: Qt may make the X11 window again without
        // telling the window.
        if (const auto native = shown ? static_cast<std::uint32_t>(surface->window->winId()) : 0;
            shown && drawableGone(native)) {
            // The frame goes off-screen at once, without waiting for the main thread to hear of
            // the destruction.
            shown = false;
            // The DestroyNotify is on its way to the main thread; this gets there even without it.
            performOnMainThread(
                [native] {
                    // By the time the task runs the application or a Qt backend may be gone, so
                    // both are checked before use.
                    if (auto* backend = NSApp != nullptr
                                            ? dynamic_cast<QtBackend*>(&NSApp->backend())
                                            : nullptr) {
                        backend->nativeEvent(native, QtBackend::NativeEvent::Destroyed);
                    }
                },
                false);
        }
        if (shown) {
            target = surface->window;
        } else {
            // Drawing off-screen, the window's mutex is let go so the window can make or destroy
            // its surface meanwhile.
            surfaceLock.unlock();
            surface.reset();
        }
    }
    // On failure both locks are dropped by their unique_locks as the function returns.
    if (!context_->makeCurrent(target)) {
        return false;
    }
    drawingSurface_ = std::move(surface);
    drawingLock_ = std::move(surfaceLock);
    owner_ = std::this_thread::get_id();
    // The mutex stays locked without an owner object; doneCurrent unlocks it.
    frame.release(); // held until doneCurrent
    return true;
}

void QtGLContext::doneCurrent() {
    if (!isCurrentHere()) {
        return;
    }
    // The context is released before the window surface is unlocked, so the window never destroys
    // a surface still current here.
    context_->doneCurrent();
    owner_ = std::thread::id();
    if (drawingLock_.owns_lock()) {
        drawingLock_.unlock();
    }
    drawingLock_ = {};
    drawingSurface_.reset();
    frameMutex_.unlock();
}

// With no window attached the size is 1 by 1, matching WindowSurface's defaults.
int QtGLContext::pixelWidth() const {
    const auto surface = attachedSurface();
    return surface ? surface->pixelWidth.load() : 1;
}

int QtGLContext::pixelHeight() const {
    const auto surface = attachedSurface();
    return surface ? surface->pixelHeight.load() : 1;
}

// From a thread that does not have the context current, it is made current just for the call and
// the thread's previous context is restored; this may wait for another thread's frame to end.
void QtGLContext::viewport(int x, int y, int width, int height) {
    if (isCurrentHere()) {
        glViewport(x, y, width, height);
        return;
    }
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previousSurface = previous != nullptr ? previous->surface() : nullptr;
    if (makeCurrent()) {
        glViewport(x, y, width, height);
        doneCurrent();
    }
    if (previous != nullptr && previousSurface != nullptr) {
        previous->makeCurrent(previousSurface);
    }
}

// Not current here: it becomes current, and the recursive call takes the presenting branch below.
bool QtGLContext::flushBuffer() {
    if (!isCurrentHere()) {
        bool presented = false;
        if (makeCurrent()) {
            presented = flushBuffer();
            doneCurrent();
        }
        return presented;
    }
    // Presenting needs a window that has been shown; a frame drawn elsewhere is only finished.
    if (drawingSurface_ && drawingSurface_->exposed.load()) {
        // Once presented is set, the window stops filling its background with a colour, so the
        // frame is not blanked.
        context_->swapBuffers(drawingSurface_->window);
        drawingSurface_->presented.store(true);
        return true;
    }
    // An off-screen frame is only finished, and false tells the caller nothing was shown.
    glFlush();
    return false;
}

// The format a window must be remade with whenever opacity or swap interval change.
QSurfaceFormat QtGLContext::windowFormat() const {
    QSurfaceFormat format = surfaceFormat_;
    format.setAlphaBufferSize(surfaceOpaque_.load() ? 0 : 8);
    format.setSwapInterval(swapInterval_.load());
    return format;
}

void QtGLContext::setSwapInterval(int interval) {
    // Negative intervals become 0.
    swapInterval_ = std::max(interval, 0);
    configureWindow();
}

void QtGLContext::setSurfaceOpaque(bool opaque) {
    if (opaque != surfaceOpaque_.load()) {
        // The context is made again with a format that agrees with the window's new surface; it
        // shares objects with the one it replaces, which frames drew into until now.
        doneCurrent();
        // Holding frameMutex_ keeps any other thread from drawing while the context is swapped.
        std::lock_guard frame(frameMutex_);
        surfaceOpaque_ = opaque;
        std::unique_ptr<QOpenGLContext> previous = std::move(context_);
        std::unique_ptr<QOffscreenSurface> previousSurface = std::move(offscreen_);
        std::string error;
        // The new context shares with the one it replaces, so textures and buffers made until now
        // stay usable.
        if (build(previous.get(), error)) {
            renderCache().reset();
        } else {
            foundation::NSLog("Glimra: %s; the surface keeps its opacity", error.c_str());
            // Opacity and context are both put back, so the window keeps a format the surviving
            // context can draw into.
            surfaceOpaque_ = !opaque;
            context_ = std::move(previous);
            offscreen_ = std::move(previousSurface);
        }
    }
    configureWindow();
}

void QtGLContext::setView(const std::shared_ptr<NSView>& view) {
    view_ = view;
    configureWindow();
    update();
}

// Only a QtWindow gets a surface; a view in no window, or in another kind of window, leaves
// surface_ null and frames go off-screen.
void QtGLContext::configureWindow() {
    const auto view = view_.lock();
    NSWindow* window = view ? view->window() : nullptr;
    auto* qtWindow =
        window != nullptr ? dynamic_cast<QtWindow*>(window->platformWindow()) : nullptr;
    std::shared_ptr<WindowSurface> surface;
    if (qtWindow != nullptr) {
        qtWindow->setSurfaceFormat(windowFormat());
        surface = qtWindow->surface();
    }
    std::lock_guard lock(stateMutex_);
    // Under stateMutex_ because makeCurrent reads surface_ from whichever thread draws.
    surface_ = std::move(surface);
}

void QtGLContext::update() {
    // The view may have moved to another window since setView.
    configureWindow();
    const auto view = view_.lock();
    NSWindow* window = view ? view->window() : nullptr;
    if (auto* qtWindow =
            window != nullptr ? dynamic_cast<QtWindow*>(window->platformWindow()) : nullptr) {
        // The surface's pixel size follows the view's frame size, scaled by the window's device
        // pixel ratio.
        qtWindow->setPixelSize(view->frame().size);
    }
}

} // namespace glimra::appkit::qt
