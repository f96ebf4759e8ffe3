#include "platform/appkit/qt/qt_backend.h"

#include "platform/appkit/application.h"
#include "platform/appkit/entry_boundary.h"
#include "platform/appkit/qt/drawable_geometry.h"
#include "platform/appkit/qt/gl_driver_warmer.h"
#include "platform/appkit/qt/menu_overlay.h"
#include "platform/appkit/qt/qt_gl_context.h"
#include "platform/appkit/qt/qt_session.h"
#include "platform/appkit/qt/qt_window.h"
#include "platform/appkit/qt/screen_saver.h"
#include "platform/appkit/qt/x11.h"
#include "platform/foundation/log.h"

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTabletEvent>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace glimra::appkit::qt {

namespace {

// How long the window manager has to tell the frame extents before windows are made without.
constexpr std::chrono::milliseconds kFrameExtentsTimeout{1000};
// Delays are held at a day; nothing here waits longer.
constexpr double kLongestDelay = 86400.0;
// The entry point an exception escaping a screen change is reported at.
constexpr std::string_view kScreensEntry = "a change of the screens";

// ---- Ending cleanly when the X connection breaks ----------------------------------------------

// Qt ends the process with exit() when its X connection breaks, and Xlib does the same from
// whichever thread notices first. exit() runs static destructors while a display link's thread
// may still be rendering. While the main loop runs, an exit over a broken connection therefore
// ends the process at once, before any destructor.
std::atomic<bool> mainLoopRunning{false};
std::atomic<xcb_connection_t*> watchedConnection{nullptr};

void endIfTheConnectionBroke() {
    xcb_connection_t* connection = watchedConnection.load();
    if (mainLoopRunning.load() && connection != nullptr &&
        xcb_connection_has_error(connection) != 0) {
        std::fputs("Glimra: the connection to the X server was lost; the application ends.\n",
                   stderr);
        // Only the output streams: flushing every stream would wait for stdin's lock, which a
        // thread blocked reading standard input holds.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// ---- The main thread's task queue -------------------------------------------------------------

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent final : public QEvent {
public:
    explicit TaskEvent(std::function<void()> queued)
        : QEvent(kTaskEvent)
        , task(std::move(queued)) {}
    std::function<void()> task;
};

// Runs the tasks posted to it. Tasks still queued when it is destroyed are dropped with it.
class TaskQueue final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != kTaskEvent) {
            return QObject::event(event);
        }
        std::function<void()> task = std::move(static_cast<TaskEvent*>(event)->task);
        atMainThreadEntry("a task posted to the main thread", task);
        return true;
    }
};

// Sees the X events Qt receives, for what Qt does not pass on: a window of ours destroyed by
// someone else (no close event comes), the server's maps and exposes, and every configure notify
// (Qt announces only those that change the window's geometry).
class XEventWatcher final : public QAbstractNativeEventFilter {
public:
    explicit XEventWatcher(QtBackend& backend)
        : backend_(backend) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        atMainThreadEntry("the window system's event handling", [&] { watch(message); });
        return false;
    }

private:
    void watch(void* message) {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_DESTROY_NOTIFY: {
            const auto* destroy = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (destroy->event == destroy->window) {
                backend_.nativeEvent(destroy->window, QtBackend::NativeEvent::Destroyed);
            }
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* map = static_cast<const xcb_map_notify_event_t*>(message);
            if (map->event == map->window) {
                backend_.nativeEvent(map->window, QtBackend::NativeEvent::Mapped);
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            // The server's own, and the window manager's synthetic ones (sent to the window).
            const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
            if (configure->event == configure->window) {
                backend_.nativeEvent(configure->window, QtBackend::NativeEvent::Configured);
            }
            break;
        }
        case XCB_EXPOSE: {
            const auto* expose = static_cast<const xcb_expose_event_t*>(message);
            backend_.nativeEvent(expose->window, expose->count == 0
                                                     ? QtBackend::NativeEvent::ExposedLast
                                                     : QtBackend::NativeEvent::Exposed);
            break;
        }
        case XCB_MOTION_NOTIFY:
            backend_.pointerEvent(QtBackend::PointerEvent::Moved);
            break;
        case XCB_ENTER_NOTIFY:
            backend_.pointerEvent(QtBackend::PointerEvent::Entered);
            break;
        case XCB_LEAVE_NOTIFY:
            backend_.pointerEvent(QtBackend::PointerEvent::Left);
            break;
        case XCB_GE_GENERIC:
            if (const auto pointer =
                    pointerEvent(*static_cast<const xcb_ge_generic_event_t*>(message))) {
                backend_.pointerEvent(*pointer);
            }
            break;
        default:
            break;
        }
    }

    // The pointer moved over one of the windows or crossed its edge, as Qt reads it (XInput 2):
    // a warp, which raw motion does not report, shows here when it lands in or leaves a window.
    std::optional<QtBackend::PointerEvent> pointerEvent(const xcb_ge_generic_event_t& event) {
        if (!inputOpcode_) {
            const xcb_query_extension_reply_t* input =
                xcb_get_extension_data(backend_.session()->connection, &xcb_input_id);
            inputOpcode_ = input != nullptr && input->present != 0 ? input->major_opcode : 0;
        }
        if (*inputOpcode_ == 0 || event.extension != *inputOpcode_) {
            return std::nullopt;
        }
        switch (event.event_type) {
        case XCB_INPUT_MOTION:
            return QtBackend::PointerEvent::Moved;
        case XCB_INPUT_ENTER:
            return QtBackend::PointerEvent::Entered;
        case XCB_INPUT_LEAVE:
            return QtBackend::PointerEvent::Left;
        default:
            return std::nullopt;
        }
    }

    QtBackend& backend_;
    std::optional<std::uint8_t> inputOpcode_;
};

// Tablet proximity comes to the application, not to a window: it goes to the key window.
class ProximityWatcher final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && (event->type() == QEvent::TabletEnterProximity ||
                                event->type() == QEvent::TabletLeaveProximity)) {
            atMainThreadEntry("a tablet proximity event", [event] { sendProximity(*event); });
        }
        return false;
    }

private:
    static void sendProximity(const QEvent& event) {
        NSWindow* key = NSApp != nullptr ? NSApp->keyWindow() : nullptr;
        if (key != nullptr) {
            NSEvent proximity;
            proximity.type = NSEventType::TabletProximity;
            proximity.enteringProximity = event.type() == QEvent::TabletEnterProximity;
            proximity.timestamp =
                static_cast<double>(static_cast<const QTabletEvent&>(event).timestamp()) / 1000.0;
            NSApp->sendEvent(key, proximity);
        }
    }
};

const char* displayArgument(int argc, char** argv) {
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "-display") == 0 ||
            std::strcmp(argv[index], "--display") == 0) {
            return argv[index + 1];
        }
    }
    return nullptr;
}

// The application object, on xcb. Qt is told so on its command line rather than in the
// environment, which programs the application starts (a browser for the help page) would inherit.
// Qt takes the arguments it knows out of its copy of the command line; argv is left the same way.
std::unique_ptr<QGuiApplication> makeApplication(int& argc, char** argv, bool chooseXcb) {
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    static int count = 0;
    arguments.assign(argv, argv + argc);
    if (chooseXcb) {
        arguments.insert(arguments.end(), {"-platform", "xcb"});
    }
    pointers.clear();
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    count = static_cast<int>(arguments.size());
    const std::size_t given = static_cast<std::size_t>(argc);
    auto application = std::make_unique<QGuiApplication>(count, pointers.data());
    // What is left of the caller's own arguments, in order.
    int kept = 0;
    for (int index = 0; index < count; ++index) {
        char* argument = pointers[static_cast<std::size_t>(index)];
        if (given < arguments.size() &&
            (argument == arguments[given].data() || argument == arguments[given + 1].data())) {
            continue;
        }
        argv[kept++] = argument;
    }
    argv[kept] = nullptr;
    argc = kept;
    return application;
}

bool onMainThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

PlatformChoice choosePlatform(std::string_view qtQpaPlatform) {
    if (qtQpaPlatform.empty() || qtQpaPlatform.starts_with("xcb")) {
        return PlatformChoice::Xcb;
    }
    // Desktops that run Wayland may ask Qt programs for it ("wayland", "wayland;xcb",
    // "wayland-egl"); they run XWayland for X11 programs.
    std::string_view rest = qtQpaPlatform;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(';'), rest.size());
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::string_view plugin = name.substr(0, name.find(':')); // options follow a ':'
        if (plugin != "wayland" && plugin != "wayland-egl" && plugin != "xcb") {
            return PlatformChoice::Refused;
        }
    }
    return PlatformChoice::XcbInsteadOfWayland;
}

std::unique_ptr<Backend> QtBackend::create(int& argc, char** argv, std::string& error) {
    if (QCoreApplication::instance() != nullptr) {
        error = "a Qt application object exists already";
        return nullptr;
    }
    // The window manager's stacking, frame extents and the rest are X11's: Qt runs on xcb (under
    // Wayland, through XWayland).
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const PlatformChoice choice = choosePlatform(platform.toStdString());
    if (choice == PlatformChoice::Refused) {
        error = "the desktop platform runs on X11, and QT_QPA_PLATFORM asks for \"" +
                platform.toStdString() + "\"";
        return nullptr;
    }
    auto x11 = X11Connection::open(displayArgument(argc, argv), error);
    if (!x11) {
        return nullptr;
    }

    // The player's window draws with OpenGL: its driver loads while Qt sets up.
    auto warmer = std::make_unique<GLDriverWarmer>();
    // Frames render on the display link's thread and on the main thread in turn.
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    auto session = std::make_shared<QtSession>();
    if (choice == PlatformChoice::XcbInsteadOfWayland) {
        const char* display = displayArgument(argc, argv);
        foundation::NSLog("Glimra: QT_QPA_PLATFORM asks for \"%s\"; the desktop platform runs on "
                          "X11 all the same (under Wayland, through XWayland), on the display %s",
                          platform.constData(),
                          display != nullptr ? display : qgetenv("DISPLAY").constData());
    }
    session->application = makeApplication(
        argc, argv, choice == PlatformChoice::XcbInsteadOfWayland || platform.isEmpty());
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const auto* native = session->application->nativeInterface<QNativeInterface::QX11Application>();
    session->connection = native != nullptr ? native->connection() : nullptr;
    if (session->connection == nullptr) {
        error = "Qt did not open an X11 connection";
        return nullptr;
    }
    if (!drawableGeometryGuarded()) {
        foundation::NSLog("Glimra: this program does not export its XGetGeometry; with Mesa's "
                          "software rasteriser, a window another X client destroys may crash it");
    }
    return std::unique_ptr<Backend>(
        new QtBackend(std::move(session), std::move(x11), std::move(warmer)));
}

QtBackend::QtBackend(std::shared_ptr<QtSession> session, std::unique_ptr<X11Connection> x11,
                     std::unique_ptr<GLDriverWarmer> warmer)
    : session_(std::move(session))
    , x11_(std::move(x11))
    , warmer_(std::move(warmer))
    , queue_(std::make_unique<TaskQueue>())
    , menuOverlay_(std::make_unique<MenuOverlay>())
    , screenSaver_(std::make_unique<ScreenSaverInhibitor>(session_->connection)) {
    QGuiApplication* app = session_->application.get();
    eventWatcher_ = std::make_unique<XEventWatcher>(*this);
    app->installNativeEventFilter(eventWatcher_.get());
    proximityWatcher_ = std::make_unique<ProximityWatcher>();
    app->installEventFilter(proximityWatcher_.get());

    QObject::connect(app, &QGuiApplication::applicationStateChanged, queue_.get(),
                     [](Qt::ApplicationState state) {
                         atMainThreadEntry("an activation change", [state] {
                             if (NSApp == nullptr) {
                                 return;
                             }
                             if (state == Qt::ApplicationActive) {
                                 NSApp->platformDidActivate();
                             } else {
                                 NSApp->platformDidDeactivate();
                             }
                         });
                     });
    QObject::connect(app, &QGuiApplication::screenAdded, queue_.get(), [this](QScreen* screen) {
        atMainThreadEntry(kScreensEntry, [&] {
            watchScreen(screen);
            screensChanged();
        });
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, queue_.get(), [this](QScreen*) {
        atMainThreadEntry(kScreensEntry, [this] { screensChanged(); });
    });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, queue_.get(), [this](QScreen*) {
        atMainThreadEntry(kScreensEntry, [this] { screensChanged(); });
    });
    for (QScreen* screen : QGuiApplication::screens()) {
        watchScreen(screen);
    }
    screensChanged();

    x11_->sendQuestionsWith(session_->connection);
    const auto extents = x11_->requestFrameExtents(kFrameExtentsTimeout);
    titleBarHeight_ = extents ? extents->top : 0;
}

QtBackend::~QtBackend() {
    if (session_->application) {
        session_->application->removeNativeEventFilter(eventWatcher_.get());
        session_->application->removeEventFilter(proximityWatcher_.get());
    }
    menuOverlay_.reset();
    screenSaver_.reset();
    {
        std::lock_guard lock(queueMutex_);
        ended_ = true;
    }
    queue_.reset();
}

// ---- Main loop ----------------------------------------------------------------------------------

int QtBackend::run() {
    {
        std::lock_guard lock(queueMutex_);
        if (pendingQuit_) {
            const int status = *pendingQuit_;
            pendingQuit_.reset();
            ended_ = true;
            return status;
        }
        running_ = true;
    }
    // Registered now, so that it runs before the destructors of what the program has made.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(endIfTheConnectionBroke); });
    watchedConnection = session_->connection;
    mainLoopRunning = true;
    const int status = QGuiApplication::exec();
    mainLoopRunning = false;
    {
        std::lock_guard lock(queueMutex_);
        running_ = false;
        ended_ = true;
    }
    // Tasks still queued are dropped, which releases anyone waiting on them.
    queue_.reset();
    return status;
}

void QtBackend::quit(int status) {
    std::lock_guard lock(queueMutex_);
    if (running_) {
        QCoreApplication::exit(status);
    } else {
        pendingQuit_ = status;
    }
}

bool QtBackend::post(std::function<void()> task) {
    std::lock_guard lock(queueMutex_);
    if (ended_ || !queue_) {
        return false;
    }
    QCoreApplication::postEvent(queue_.get(), new TaskEvent(std::move(task)));
    return true;
}

bool QtBackend::postAfter(double delay, std::function<void()> task) {
    if (!(delay > 0)) {
        delay = 0;
    }
    const auto due = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::min(delay, kLongestDelay)));
    // Timers belong to the main thread: the task that starts one is queued there first.
    return post([this, due, task = std::move(task)]() mutable {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        QTimer::singleShot(std::max<std::chrono::milliseconds>(left, {}), Qt::PreciseTimer,
                           queue_.get(), [task = std::move(task)] {
                               atMainThreadEntry("a task posted to the main thread", task);
                           });
    });
}

// ---- Screens, pointer, cursor -------------------------------------------------------------------

void QtBackend::watchScreen(QScreen* screen) {
    const auto changed = [this] { atMainThreadEntry(kScreensEntry, [this] { screensChanged(); }); };
    QObject::connect(screen, &QScreen::geometryChanged, queue_.get(), changed);
    QObject::connect(screen, &QScreen::availableGeometryChanged, queue_.get(), changed);
    QObject::connect(screen, &QScreen::refreshRateChanged, queue_.get(), changed);
}

void QtBackend::screensChanged() {
    QList<QScreen*> ordered = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        ordered.removeAll(primary);
        ordered.prepend(primary);
    }
    {
        std::lock_guard lock(screensMutex_);
        for (QScreen*& known : screenOrder_) {
            if (!ordered.contains(known)) {
                known = nullptr; // gone: its number is not given to another screen
            }
        }
        space_ = ordered.isEmpty() ? ScreenSpace() : ScreenSpace(ordered.front()->geometry());
        screens_.clear();
        pixelSpaces_.clear();
        lastNativePointer_.reset();
        for (QScreen* screen : ordered) {
            auto known = std::find(screenOrder_.begin(), screenOrder_.end(), screen);
            if (known == screenOrder_.end()) {
                known = screenOrder_.insert(screenOrder_.end(), screen);
            }
            NSScreenDescription description;
            description.displayID =
                static_cast<CGDirectDisplayID>(std::distance(screenOrder_.begin(), known) + 1);
            description.frame = space_.toScreen(QRectF(screen->geometry()));
            description.visibleFrame = space_.toScreen(QRectF(screen->availableGeometry()));
            const double rate = screen->refreshRate();
            description.refreshRate = rate >= 1 && rate <= 1000 ? rate : 60.0;
            description.name = screen->name().toStdString();
            screens_.push_back(std::move(description));
            // Qt keeps a screen's top-left corner in X pixels and scales its size.
            const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
            const QRect logical = screen->geometry();
            const QRect native(logical.topLeft(), QSize(wholePixels(logical.width() * ratio),
                                                        wholePixels(logical.height() * ratio)));
            pixelSpaces_.push_back({native, logical, ratio});
        }
    }
    // The server keeps the pointer on the screens: it may have moved it.
    x11_->pointerMayHaveMoved();
    for (QtWindow* window : std::vector<QtWindow*>(windows_)) {
        window->screenSpaceChanged();
    }
    if (NSApp != nullptr) {
        NSApp->platformScreensChanged();
    }
}

std::vector<NSScreenDescription> QtBackend::screens() {
    std::lock_guard lock(screensMutex_);
    return screens_;
}

ScreenSpace QtBackend::screenSpace() const {
    std::lock_guard lock(screensMutex_);
    return space_;
}

void QtBackend::pointerEvent(PointerEvent event) {
    switch (event) {
    case PointerEvent::Moved:
        x11_->pointerMayHaveMoved();
        break;
    case PointerEvent::Entered:
    case PointerEvent::Left:
        x11_->pointerCrossed(event == PointerEvent::Entered);
        break;
    }
}

bool QtBackend::tracksPointer() {
    return x11_->tracksPointer();
}

NSPoint QtBackend::pointerLocation() {
    const auto pointer = x11_->pointer();
    std::lock_guard lock(screensMutex_);
    if (!pointer) {
        return lastPointer_; // the connection broke: the last place known
    }
    if (pointer == lastNativePointer_) {
        return lastPointer_; // where it was, on the same screens
    }
    lastNativePointer_ = pointer;
    QPointF logical(pointer->first, pointer->second);
    for (const PixelSpace& screen : pixelSpaces_) {
        if (screen.native.contains(pointer->first, pointer->second)) {
            const QPointF offset = QPointF(logical) - QPointF(screen.native.topLeft());
            logical = QPointF(screen.logical.topLeft()) + offset / screen.ratio;
            break;
        }
    }
    lastPointer_ = space_.toScreen(logical);
    return lastPointer_;
}

void QtBackend::setCursorHidden(bool hidden) {
    if (!onMainThread()) {
        post([this, hidden] { setCursorHidden(hidden); });
        return;
    }
    if (hidden == cursorHidden_) {
        return;
    }
    cursorHidden_ = hidden;
    if (hidden) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

bool QtBackend::windowManagerSupports(std::string_view hint) {
    return x11_->windowManagerSupports(hint);
}

bool QtBackend::compositorRuns() {
    return x11_->compositorRuns();
}

void QtBackend::noteDesktopLimit(std::string_view key, const char* message) {
    if (notedLimits_.contains(key)) {
        return;
    }
    notedLimits_.emplace(key);
    foundation::NSLog("Glimra: %s", message);
}

void QtBackend::setDisplaySleepPrevented(bool prevented, const std::string& reason) {
    screenSaver_->setInhibited(prevented, reason);
}

double QtBackend::titleBarHeight() {
    return titleBarHeight_.load();
}

void QtBackend::titleBarHeightMeasured(double height) {
    titleBarHeight_ = height;
}

std::optional<foundation::Bytes> QtBackend::displayColorProfile() {
    return x11_->iccProfile();
}

// ---- Application --------------------------------------------------------------------------------

void QtBackend::setApplicationHidden(bool hidden) {
    applicationHidden_ = hidden;
    menuOverlay_->dismiss();
    for (QtWindow* window : std::vector<QtWindow*>(windows_)) {
        window->setApplicationHidden(hidden);
    }
}

bool QtBackend::openURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    return parsed.isValid() && !parsed.isRelative() && QDesktopServices::openUrl(parsed);
}

void QtBackend::mainMenuChanged() {
    menuOverlay_->menuChanged();
}

// ---- Windows and OpenGL -------------------------------------------------------------------------

std::unique_ptr<PlatformWindow> QtBackend::createWindow(NSWindow& window, const NSRect& frame,
                                                        NSWindowStyleMask styleMask) {
    return std::make_unique<QtWindow>(*this, window, frame, styleMask);
}

void QtBackend::windowCreated(QtWindow* window) {
    windows_.push_back(window);
}

void QtBackend::windowDestroyed(QtWindow* window) {
    menuOverlay_->forget(*window);
    std::erase(windows_, window);
}

void QtBackend::nativeEvent(std::uint32_t id, NativeEvent event) {
    for (QtWindow* window : std::vector<QtWindow*>(windows_)) {
        if (window->nativeId() != id) {
            continue;
        }
        switch (event) {
        case QtBackend::NativeEvent::Destroyed:
            window->nativeWindowDestroyed();
            break;
        case QtBackend::NativeEvent::Mapped:
            window->nativeMapped();
            break;
        case QtBackend::NativeEvent::Exposed:
        case QtBackend::NativeEvent::ExposedLast:
            window->nativeExposed(event == QtBackend::NativeEvent::ExposedLast);
            break;
        case QtBackend::NativeEvent::Configured:
            window->nativeConfigured();
            break;
        }
    }
}

std::unique_ptr<PlatformGLContext> QtBackend::createGLContext(const gl::CGLPixelFormat& format,
                                                              PlatformGLContext* share,
                                                              bool surfaceOpaque,
                                                              std::string& error) {
    QtGLContext* shared = nullptr;
    if (share != nullptr) {
        shared = dynamic_cast<QtGLContext*>(share);
        if (shared == nullptr) {
            error = "a context of another platform cannot share objects with this one";
            return nullptr;
        }
    }
    warmer_->wait();
    return QtGLContext::create(session_, format, shared, surfaceOpaque, error);
}

} // namespace glimra::appkit::qt
