#include "platform/appkit/qt/qt_window.h"

#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/entry_boundary.h"
#include "platform/appkit/qt/drawable_geometry.h"
#include "platform/appkit/qt/menu_overlay.h"
#include "platform/appkit/qt/qt_backend.h"
#include "platform/appkit/qt/qt_session.h"
#include "platform/appkit/qt/x11.h"

#include <QCloseEvent>
#include <QExposeEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QScreen>
#include <QStyleHints>
#include <QTabletEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <xcb/xcb.h>

namespace glimra::appkit::qt {

namespace {

// Angle a wheel turns per notch, in Qt's eighths of a degree.
constexpr double kWheelNotch = 120.0;
// Tablet tilt, in degrees, that reads as full tilt (1.0).
constexpr double kFullTilt = 60.0;
// How long a frame request may go without a word from the window manager before the server is
// asked where the window is.
constexpr std::chrono::milliseconds kUnansweredRequest{1000};

double seconds(const QInputEvent& event) {
    return static_cast<double>(event.timestamp()) / 1000.0;
}

QSurfaceFormat defaultWindowFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(0);
    return format;
}

} // namespace

// The QWindow of a QtWindow: hands its events to it.
class ContentWindow final : public QWindow {
public:
    explicit ContentWindow(QtWindow& owner)
        : owner_(owner) {}

protected:
    // Every event reaches the window layer, and through it the delegates, from here.
    bool event(QEvent* event) override {
        bool handled = true;
        atMainThreadEntry("a window event", [&] { handled = dispatch(event); });
        return handled;
    }

private:
    bool dispatch(QEvent* event) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            owner_.keyEvent(*static_cast<QKeyEvent*>(event));
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            owner_.mouseEvent(*static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::Wheel:
            owner_.wheelEvent(*static_cast<QWheelEvent*>(event));
            return true;
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            owner_.tabletEvent(*static_cast<QTabletEvent*>(event));
            // Left unaccepted, so Qt also delivers the mouse events a tablet makes.
            event->ignore();
            return true;
        case QEvent::Close:
            owner_.closeRequested(*static_cast<QCloseEvent*>(event));
            return true;
        case QEvent::PlatformSurface:
            if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
                owner_.surfaceCreated();
            } else {
                owner_.surfaceAboutToBeDestroyed();
            }
            break;
        default:
            break;
        }
        const bool handled = QWindow::event(event);
        switch (event->type()) {
        case QEvent::FocusIn:
            owner_.focusChanged(true);
            break;
        case QEvent::FocusOut:
            owner_.focusChanged(false);
            break;
        case QEvent::Expose:
            owner_.exposeChanged();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            owner_.reportFrame();
            break;
        case QEvent::WindowStateChange:
            owner_.windowStateChanged();
            break;
        default:
            break;
        }
        return handled;
    }

    QtWindow& owner_;
};

QtWindow::QtWindow(QtBackend& backend, NSWindow& window, const NSRect& frame,
                   NSWindowStyleMask style)
    : backend_(backend)
    , window_(window)
    , style_(style)
    , surface_(std::make_shared<WindowSurface>())
    , qwindow_(std::make_unique<ContentWindow>(*this))
    , level_(window.level())
    , hasShadow_(window.hasShadow())
    , opaque_(window.isOpaque())
    , background_(window.backgroundColor())
    , ignoresMouseEvents_(window.ignoresMouseEvents())
    , minFrameSize_(window.minSize()) {
    qwindow_->setSurfaceType(QSurface::OpenGLSurface);
    qwindow_->setFormat(defaultWindowFormat());
    applyFlags();
    const QRect geometry = qtRectForFrame(frame);
    qwindow_->setGeometry(geometry);
    applyMinimumSize();
    setPixelSize(NSMakeSize(geometry.width(), geometry.height()));
    QObject::connect(qwindow_.get(), &QWindow::screenChanged, qwindow_.get(), [this] {
        atMainThreadEntry("a change of the window's screen",
                          [this] { window_.platformScreensChanged(); });
    });
    backend_.windowCreated(this);
}

QtWindow::~QtWindow() {
    backend_.windowDestroyed(this);
    // Destroying the QWindow sends SurfaceAboutToBeDestroyed, which waits for a frame in flight.
    qwindow_.reset();
}

QWindow* QtWindow::qwindow() const {
    return qwindow_.get();
}

std::uint32_t QtWindow::nativeId() const {
    return qwindow_->handle() != nullptr ? static_cast<std::uint32_t>(qwindow_->winId()) : 0;
}

double QtWindow::titleBarHeight() const {
    return titled() ? backend_.titleBarHeight() : 0.0;
}

QRect QtWindow::qtRectForFrame(const NSRect& frame) const {
    NSRect content = frame;
    content.size.height = std::max(frame.size.height - titleBarHeight(), 0.0);
    return wholePixelRect(backend_.screenSpace().fromScreen(content));
}

NSRect QtWindow::frameForQtRect(const QRect& rect) const {
    NSRect frame = backend_.screenSpace().toScreen(QRectF(rect));
    frame.size.height += titleBarHeight();
    return frame;
}

// ---- Native window ------------------------------------------------------------------------------

void QtWindow::createNative() {
    if (qwindow_->handle() == nullptr) {
        qwindow_->create();
    }
}

void QtWindow::surfaceCreated() {
    // A destroyed window's id may come back for this one: what was known of it is not this one's.
    forgetDrawable(nativeId());
    {
        std::lock_guard lock(surface_->mutex);
        surface_->window = qwindow_.get();
    }
    X11Window native(backend_.session()->connection, nativeId());
    depth_ = native.depth();
    applyShadow();
    applyBackground();
    applyOpaqueRegion();
}

void QtWindow::surfaceAboutToBeDestroyed() {
    {
        std::lock_guard lock(surface_->mutex);
        surface_->window = nullptr;
        surface_->exposed = false;
    }
    // No frame draws into the native window from now on.
    forgetDrawable(nativeId());
}

void QtWindow::setSurfaceFormat(const QSurfaceFormat& format) {
    if (format == qwindow_->requestedFormat() || destroyed_) {
        return;
    }
    if (qwindow_->handle() == nullptr) {
        qwindow_->setFormat(format);
        return;
    }
    // A visual is chosen when the native window is made: make it again.
    const bool shown = qwindow_->isVisible();
    const QRect geometry = qwindow_->geometry();
    qwindow_->destroy();
    qwindow_->setFormat(format);
    qwindow_->setGeometry(geometry);
    createNative();
    if (shown) {
        qwindow_->setVisible(true);
    }
}

void QtWindow::setPixelSize(const NSSize& size) {
    const double ratio = qwindow_->devicePixelRatio();
    surface_->pixelWidth = std::max(wholePixels(size.width * ratio), 1);
    surface_->pixelHeight = std::max(wholePixels(size.height * ratio), 1);
}

void QtWindow::nativeWindowDestroyed() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    {
        std::lock_guard lock(surface_->mutex);
        surface_->window = nullptr;
        surface_->exposed = false;
    }
    // The window is gone whatever its style or its delegate would say: it closes.
    if (!closed_) {
        window_.close();
    }
}

// ---- Appearance ---------------------------------------------------------------------------------

void QtWindow::applyFlags() {
    Qt::WindowFlags flags = Qt::Window;
    if (titled()) {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if ((style_ & NSClosableWindowMask) != 0) {
            flags |= Qt::WindowCloseButtonHint;
        }
        if ((style_ & NSMiniaturizableWindowMask) != 0) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        if (resizable()) {
            flags |= Qt::WindowMaximizeButtonHint;
        }
    } else {
        flags |= Qt::FramelessWindowHint;
    }
    switch (CGWindowStackingForLevel(level_)) {
    case CGWindowStacking::BelowOthers:
        flags |= Qt::WindowStaysOnBottomHint;
        break;
    case CGWindowStacking::Normal:
        break;
    case CGWindowStacking::AboveOthers:
    case CGWindowStacking::AboveEverything:
        flags |= Qt::WindowStaysOnTopHint;
        break;
    }
    if (ignoresMouseEvents_) {
        flags |= Qt::WindowTransparentForInput;
    }
    if (!hasShadow_) {
        flags |= Qt::NoDropShadowWindowHint;
    }
    // A window manager stacks every window it manages below a focused full-screen window; only a
    // window it does not manage (override-redirect) can cover that. A shield without a title bar
    // becomes one; a titled shield keeps its title bar and the window manager's stacking.
    if (!titled() && level_ >= CGShieldingWindowLevel()) {
        flags |= Qt::BypassWindowManagerHint;
    }
    if (flags == qwindow_->flags()) {
        return;
    }
    const bool bypassChanges =
        ((flags ^ qwindow_->flags()) & Qt::BypassWindowManagerHint) != Qt::WindowFlags();
    qwindow_->setFlags(flags);
    if (bypassChanges && qwindow_->isVisible() && !destroyed_) {
        // The server reads override-redirect when the window is mapped: map it again.
        const bool key = window_.isKeyWindow();
        qwindow_->setVisible(false);
        qwindow_->setVisible(true);
        qwindow_->raise();
        if (key) {
            qwindow_->requestActivate();
        }
    }
}

void QtWindow::applyMinimumSize() {
    if (!resizable()) {
        // The window manager keeps a window whose smallest and largest sizes agree at that size.
        const QSize size = qwindow_->geometry().size();
        qwindow_->setMinimumSize(size);
        qwindow_->setMaximumSize(size);
        return;
    }
    const double height = std::max(minFrameSize_.height - titleBarHeight(), 0.0);
    qwindow_->setMinimumSize(
        QSize(wholePixels(std::ceil(minFrameSize_.width)), wholePixels(std::ceil(height))));
}

void QtWindow::applyShadow() {
    if (qwindow_->handle() == nullptr || destroyed_) {
        return;
    }
    if (hasShadow_ && !backend_.compositorRuns()) {
        backend_.noteDesktopLimit("shadow", "no compositing manager runs, so windows show no "
                                            "shadow; the window asks for one all the same, for "
                                            "a compositing manager that starts later");
    }
    // Compositing managers of the compton family read this property, on the window manager's
    // frame where there is one (picom); others on the window itself. The window manager draws no
    // shadow of its own.
    const std::uint32_t value = hasShadow_ ? 1 : 0;
    X11Window native(backend_.session()->connection, nativeId());
    native.setCardinals("_COMPTON_SHADOW", {&value, 1});
    if (const std::uint32_t frame = native.topLevel(); frame != 0 && frame != native.id()) {
        X11Window(backend_.session()->connection, frame)
            .setCardinals("_COMPTON_SHADOW", {&value, 1});
    }
}

void QtWindow::applyBackground() {
    if (qwindow_->handle() == nullptr || destroyed_) {
        return;
    }
    // An opaque window shows its background colour without its alpha. Once OpenGL frames are
    // presented in the window they cover it: filling it now would blank the latest frame until the
    // next one, and a colour changed every frame would hide the drawing for good.
    X11Window(backend_.session()->connection, nativeId())
        .setBackgroundPixel(pixelForColor(background_.red, background_.green, background_.blue,
                                          opaque_ ? 1.0 : background_.alpha, depth_),
                            !surface_->presented.load());
}

void QtWindow::applyOpaqueRegion() {
    if (qwindow_->handle() == nullptr || destroyed_) {
        return;
    }
    X11Window native(backend_.session()->connection, nativeId());
    if (!opaque_) {
        native.deleteProperty("_NET_WM_OPAQUE_REGION");
        return;
    }
    const std::uint32_t region[] = {0, 0, static_cast<std::uint32_t>(surface_->pixelWidth.load()),
                                    static_cast<std::uint32_t>(surface_->pixelHeight.load())};
    native.setCardinals("_NET_WM_OPAQUE_REGION", region);
}

void QtWindow::setTitle(const std::string& title) {
    qwindow_->setTitle(QString::fromStdString(title));
}

void QtWindow::setLevel(CGWindowLevel level) {
    level_ = level;
    applyFlags();
    if (!qwindow_->isVisible() || destroyed_) {
        return;
    }
    if (CGWindowStackingForLevel(level) == CGWindowStacking::AboveEverything) {
        qwindow_->raise();
    }
    applyStackingWithoutHint();
}

void QtWindow::applyStackingWithoutHint() {
    // A window manager without the hint a level needs leaves the window among the others: it is
    // raised (or lowered) once, when it takes the level or comes on screen.
    switch (CGWindowStackingForLevel(level_)) {
    case CGWindowStacking::BelowOthers:
        if (!backend_.windowManagerSupports("_NET_WM_STATE_BELOW")) {
            backend_.noteDesktopLimit("below", "the window manager has no hint to keep a window "
                                               "below the others; the window is lowered when it "
                                               "takes its level or is shown");
            qwindow_->lower();
        }
        break;
    case CGWindowStacking::AboveOthers:
    case CGWindowStacking::AboveEverything:
        if ((titled() || level_ < CGShieldingWindowLevel()) &&
            !backend_.windowManagerSupports("_NET_WM_STATE_ABOVE")) {
            backend_.noteDesktopLimit("above", "the window manager has no hint to keep a window "
                                               "above the others; the window is raised when it "
                                               "takes its level or is shown");
            qwindow_->raise();
        }
        break;
    case CGWindowStacking::Normal:
        break;
    }
}

void QtWindow::setHasShadow(bool hasShadow) {
    hasShadow_ = hasShadow;
    applyFlags();
    applyShadow();
}

void QtWindow::setOpaque(bool opaque) {
    opaque_ = opaque;
    applyBackground();
    applyOpaqueRegion();
}

void QtWindow::setBackgroundColor(const foundation::NSColor& color) {
    background_ = color;
    applyBackground();
}

void QtWindow::setIgnoresMouseEvents(bool ignores) {
    ignoresMouseEvents_ = ignores;
    applyFlags();
}

void QtWindow::setMinSize(const NSSize& frameSize) {
    minFrameSize_ = frameSize;
    applyMinimumSize();
}

// ---- Geometry -----------------------------------------------------------------------------------

void QtWindow::setFrame(const NSRect& frame, bool /*animate*/) {
    if (closed_ || destroyed_) {
        return;
    }
    const QRect geometry = qtRectForFrame(frame);
    if (windowManagerFullScreen_) {
        if (coversItsScreen(geometry)) {
            // Still full screen: the window keeps the window manager's, and its real frame.
            later([this] { reportFrame(); });
            return;
        }
        // The window manager puts the window back where it was, which is where it kept it
        // before: asked for a frame as well, sway would put it back in full screen.
        leaveWindowManagerFullScreen();
        return;
    }
    if (!resizable()) {
        qwindow_->setMinimumSize(geometry.size());
        qwindow_->setMaximumSize(geometry.size());
    }
    if (qwindow_->handle() != nullptr) {
        if (requestedGeometries_.empty()) {
            placedBeforeRequests_ = placedByServer_.value_or(qwindow_->geometry());
        }
        requestedGeometries_.push_back(geometry);
        answered_ = false;
        QTimer::singleShot(kUnansweredRequest, qwindow_.get(), [this, serial = ++requestSerial_] {
            atMainThreadEntry("a window event", [&] {
                if (serial == requestSerial_) {
                    requestUnanswered();
                }
            });
        });
    }
    qwindow_->setGeometry(geometry);
}

void QtWindow::nativeConfigured() {
    answered_ = true;
    // Qt has not taken the event in yet: it is looked at once Qt has.
    later([this] { configureAnswered(); });
}

void QtWindow::requestUnanswered() {
    if (answered_ || closed_ || destroyed_ || qwindow_->handle() == nullptr ||
        requestedGeometries_.empty()) {
        return;
    }
    // A window manager that leaves a window where it is should say so with a configure notify;
    // some say nothing (sway's for X windows). Qt then still holds the geometry it asked for: the
    // server says where the window is.
    const auto placed = X11Window(backend_.session()->connection, nativeId()).placement();
    const QScreen* screen = qwindow_->screen();
    if (!placed || screen == nullptr) {
        return;
    }
    // Qt keeps a screen's top-left corner in X pixels and scales from there.
    const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    const QPointF origin = screen->geometry().topLeft();
    const QRect geometry =
        wholePixelRect(QRectF(origin + (QPointF(placed->x, placed->y) - origin) / ratio,
                              QSizeF(placed->width / ratio, placed->height / ratio)));
    if (geometry != placedBeforeRequests_) {
        return; // it moved: the window manager's answer is on its way, and Qt hears of it
    }
    const QRect refused = requestedGeometries_.back();
    requestedGeometries_.clear();
    placedByServer_ = geometry;
    setPixelSize(NSMakeSize(geometry.width(), geometry.height()));
    applyOpaqueRegion();
    if (geometry != qtRectForFrame(window_.frame())) {
        window_.platformFrameChanged(frameForQtRect(geometry));
    }
    if (coversItsScreen(refused)) {
        enterWindowManagerFullScreen();
    }
}

void QtWindow::configureAnswered() {
    if (closed_ || destroyed_ || qwindow_->handle() == nullptr || requestedGeometries_.empty()) {
        return;
    }
    // Qt announces a geometry that changed (reportFrame hears of it); an answer that leaves the
    // window where it was before the requests is how a window manager refuses them (a tiling
    // one keeps a tiled window's place and size), and Qt says nothing of it.
    const QRect geometry = qwindow_->geometry();
    if (geometry != placedBeforeRequests_ ||
        std::find(requestedGeometries_.begin(), requestedGeometries_.end(), geometry) !=
            requestedGeometries_.end()) {
        return;
    }
    const QRect refused = requestedGeometries_.back();
    requestedGeometries_.clear();
    reportFrame();
    if (coversItsScreen(refused)) {
        enterWindowManagerFullScreen();
    }
}

bool QtWindow::coversItsScreen(const QRect& geometry) const {
    // The player's full screen: a frame that is a screen's frame, title bar and all.
    const NSRect frame = frameForQtRect(geometry);
    const ScreenSpace space = backend_.screenSpace();
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
        return NSEqualRects(frame, space.toScreen(QRectF(screen->geometry())));
    });
}

void QtWindow::enterWindowManagerFullScreen() {
    if (!backend_.windowManagerSupports("_NET_WM_STATE_FULLSCREEN")) {
        return;
    }
    backend_.noteDesktopLimit("full screen",
                              "the window manager keeps the window's frame where it is; full "
                              "screen is the window manager's own (_NET_WM_STATE_FULLSCREEN) "
                              "instead, without a title bar");
    windowManagerFullScreen_ = true;
    qwindow_->setWindowStates(qwindow_->windowStates() | Qt::WindowFullScreen);
}

void QtWindow::leaveWindowManagerFullScreen() {
    windowManagerFullScreen_ = false;
    qwindow_->setWindowStates(qwindow_->windowStates() & ~Qt::WindowFullScreen);
}

void QtWindow::reportFrame() {
    if (closed_ || destroyed_ || qwindow_->handle() == nullptr) {
        return;
    }
    placedByServer_.reset(); // Qt has heard where the window is
    const QRect geometry = qwindow_->geometry();
    setPixelSize(NSMakeSize(geometry.width(), geometry.height()));
    applyOpaqueRegion();
    if (titled() && qwindow_->isExposed()) {
        if (const int top = qwindow_->frameMargins().top(); top > 0) {
            backend_.titleBarHeightMeasured(top);
        }
    }
    const auto confirmed =
        std::find(requestedGeometries_.begin(), requestedGeometries_.end(), geometry);
    if (confirmed != requestedGeometries_.end()) {
        // One of our own requests: later ones are still on their way.
        requestedGeometries_.erase(requestedGeometries_.begin(), confirmed + 1);
        if (!requestedGeometries_.empty()) {
            return;
        }
    } else {
        requestedGeometries_.clear();
    }
    if (geometry != qtRectForFrame(window_.frame())) {
        window_.platformFrameChanged(frameForQtRect(geometry));
    }
}

void QtWindow::screenSpaceChanged() {
    reportFrame();
}

// ---- Ordering and state -------------------------------------------------------------------------

void QtWindow::orderFront() {
    if (closed_ || destroyed_) {
        return;
    }
    visible_ = true;
    if (backend_.isApplicationHidden()) {
        return; // shown when the application is unhidden
    }
    createNative();
    qwindow_->setVisible(true);
    qwindow_->raise();
    applyStackingWithoutHint();
    // Qt sends its requests when the main loop next runs; the window manager can frame and map
    // the window meanwhile, while the application goes on (drawing its first frame, say).
    xcb_flush(backend_.session()->connection);
}

void QtWindow::orderOut() {
    visible_ = false;
    if (!destroyed_) {
        qwindow_->setVisible(false);
    }
}

void QtWindow::makeKey() {
    if (!destroyed_ && qwindow_->isVisible()) {
        qwindow_->requestActivate();
    }
}

void QtWindow::miniaturize() {
    if (destroyed_) {
        return;
    }
    expectingMinimize_ = true;
    qwindow_->setWindowStates(qwindow_->windowStates() | Qt::WindowMinimized);
}

void QtWindow::deminiaturize() {
    if (destroyed_) {
        return;
    }
    expectingMinimize_ = false;
    qwindow_->setWindowStates(qwindow_->windowStates() & ~Qt::WindowMinimized);
    if (visible_ && !backend_.isApplicationHidden()) {
        qwindow_->setVisible(true);
        qwindow_->requestActivate();
    }
}

void QtWindow::close() {
    closed_ = true;
    visible_ = false;
    if (!destroyed_) {
        qwindow_->setVisible(false);
    }
}

void QtWindow::setApplicationHidden(bool hidden) {
    if (closed_ || destroyed_ || !visible_) {
        return;
    }
    // Hidden windows are minimised, so the desktop's window list can bring them back.
    if (hidden) {
        qwindow_->setWindowStates(qwindow_->windowStates() | Qt::WindowMinimized);
    } else if (!window_.isMiniaturized()) {
        qwindow_->setWindowStates(qwindow_->windowStates() & ~Qt::WindowMinimized);
        qwindow_->setVisible(true);
    }
}

void QtWindow::windowStateChanged() {
    const bool minimized = qwindow_->windowStates().testFlag(Qt::WindowMinimized);
    if (minimized == minimized_ || closed_) {
        return;
    }
    minimized_ = minimized;
    if (backend_.isApplicationHidden()) {
        // The user brought back a window of the hidden application: it is unhidden.
        if (!minimized && NSApp != nullptr) {
            NSApp->unhide(nullptr);
        }
        return;
    }
    if (!minimized) {
        window_.platformDidDeminiaturize();
        return;
    }
    if (expectingMinimize_ || (style_ & NSMiniaturizableWindowMask) != 0) {
        expectingMinimize_ = false;
        window_.platformDidMiniaturize();
        return;
    }
    // The window has no miniaturise button; the window manager may not know that. Undo it once
    // the state change has run its course.
    later([this] {
        if (!closed_ && !destroyed_ && minimized_) {
            qwindow_->setWindowStates(qwindow_->windowStates() & ~Qt::WindowMinimized);
            qwindow_->setVisible(true);
            qwindow_->requestActivate();
        }
    });
}

void QtWindow::closeRequested(QCloseEvent& event) {
    // The window decides for itself: the window manager may offer to close a window that has no
    // close button.
    event.ignore();
    if (!closed_) {
        window_.platformCloseRequested();
    }
}

void QtWindow::focusChanged(bool focused) {
    if (focused) {
        resignKeyPending_ = false;
        window_.platformDidBecomeKey();
        return;
    }
    backend_.menuOverlay().dismiss();
    // Qt tells the window before the application that focus left. When the application goes
    // inactive with it, it resigns its key window itself, in the order the platform keeps
    // (application will resign, window resigns key, application did resign); so the window only
    // resigns once that has had its turn.
    resignKeyPending_ = true;
    later([this] {
        if (resignKeyPending_) {
            resignKeyPending_ = false;
            window_.platformDidResignKey();
        }
    });
}

void QtWindow::exposeChanged() {
    // Whether frames can be presented. What the composition hears of exposure comes from the
    // server's own events (nativeExposed).
    const bool exposed = qwindow_->isExposed();
    const bool wasExposed = surface_->exposed.exchange(exposed);
    if (!exposed) {
        // Off the screen it reports no pointer motion, whether or not the server says the pointer
        // left it.
        backend_.pointerEvent(QtBackend::PointerEvent::Left);
    }
    if (wasExposed || !exposed) {
        return;
    }
    // Frames drawn while the window was not on screen were not shown: the next one comes now
    // rather than at the next refresh.
    CVDisplayLinkRefreshAllEarly();
}

void QtWindow::nativeMapped() {
    // The server exposes a window it maps; coming on screen is announced where it happens (shown,
    // deminiaturised, unhidden).
    mapping_ = true;
    // The window manager has put the window in its frame by now: the frame takes the shadow too.
    applyShadow();
}

void QtWindow::nativeExposed(bool last) {
    if (mapping_) {
        mapping_ = !last;
        return;
    }
    // A window on screen must draw again: once for however many parts were uncovered at once.
    if (!last || exposeReportPending_) {
        return;
    }
    exposeReportPending_ = true;
    later([this] {
        exposeReportPending_ = false;
        if (!closed_ && !destroyed_) {
            window_.platformDidExpose();
        }
    });
}

void QtWindow::later(std::function<void()> task) {
    // Queued on the QWindow, so a task still waiting when the window goes is dropped with it.
    QMetaObject::invokeMethod(
        qwindow_.get(), [task = std::move(task)] { atMainThreadEntry("a window event", task); },
        Qt::QueuedConnection);
}

// ---- Input --------------------------------------------------------------------------------------

void QtWindow::send(const NSEvent& event) {
    if (NSApp != nullptr && !closed_) {
        NSApp->sendEvent(&window_, event);
    }
}

void QtWindow::keyEvent(QKeyEvent& event) {
    const bool press = event.type() == QEvent::KeyPress;
    backend_.menuOverlay().keyEvent(press, event.key(), *this);
    KeyInput input;
    input.press = press;
    input.key = event.key();
    input.modifiers = event.modifiers();
    input.text = event.text();
    input.nativeScanCode = event.nativeScanCode();
    input.nativeModifiers = event.nativeModifiers();
    input.autoRepeat = event.isAutoRepeat();
    input.timestamp = seconds(event);
    if (const auto converted = qt::keyEvent(input)) {
        send(*converted);
    }
}

void QtWindow::mouseEvent(QMouseEvent& event) {
    NSEvent converted;
    const QPointF position = event.position();
    converted.locationInWindow = NSMakePoint(position.x(), qwindow_->height() - position.y());
    converted.modifierFlags = modifierFlagsFromQt(event.modifiers());
    converted.timestamp = seconds(event);
    switch (event.type()) {
    case QEvent::MouseButtonPress: {
        backend_.menuOverlay().dismiss();
        const int button = buttonNumberForQt(event.button());
        if (button < 0) {
            return;
        }
        const QStyleHints* hints = QGuiApplication::styleHints();
        lastClickCount_ = clicks_.press(button, position.x(), position.y(), converted.timestamp,
                                        hints->mouseDoubleClickInterval() / 1000.0,
                                        hints->mouseDoubleClickDistance());
        converted.type = mouseDownType(button);
        converted.buttonNumber = button;
        converted.clickCount = lastClickCount_;
        break;
    }
    case QEvent::MouseButtonRelease: {
        const int button = buttonNumberForQt(event.button());
        if (button < 0) {
            return;
        }
        converted.type = mouseUpType(button);
        converted.buttonNumber = button;
        converted.clickCount = lastClickCount_;
        break;
    }
    case QEvent::MouseMove:
        converted.type = mouseMoveType(event.buttons());
        converted.buttonNumber = std::max(lowestButtonNumber(event.buttons()), 0);
        break;
    default:
        return; // a double click is the press before it, counted
    }
    send(converted);
}

void QtWindow::wheelEvent(QWheelEvent& event) {
    NSEvent converted;
    converted.type = NSEventType::ScrollWheel;
    const QPointF position = event.position();
    converted.locationInWindow = NSMakePoint(position.x(), qwindow_->height() - position.y());
    converted.modifierFlags = modifierFlagsFromQt(event.modifiers());
    converted.timestamp = seconds(event);
    if (!event.pixelDelta().isNull()) {
        converted.deltaX = event.pixelDelta().x();
        converted.deltaY = event.pixelDelta().y();
    } else {
        converted.deltaX = event.angleDelta().x() / kWheelNotch;
        converted.deltaY = event.angleDelta().y() / kWheelNotch;
    }
    send(converted);
}

void QtWindow::tabletEvent(QTabletEvent& event) {
    NSEvent converted;
    converted.type = NSEventType::TabletPoint;
    const QPointF position = event.position();
    converted.locationInWindow = NSMakePoint(position.x(), qwindow_->height() - position.y());
    converted.modifierFlags = modifierFlagsFromQt(event.modifiers());
    converted.timestamp = seconds(event);
    converted.pressure = static_cast<float>(std::clamp(event.pressure(), 0.0, 1.0));
    converted.tilt = NSMakePoint(std::clamp(event.xTilt() / kFullTilt, -1.0, 1.0),
                                 std::clamp(-event.yTilt() / kFullTilt, -1.0, 1.0));
    converted.buttonNumber = std::max(buttonNumberForQt(event.button()), 0);
    send(converted);
}

} // namespace glimra::appkit::qt
