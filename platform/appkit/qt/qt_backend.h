#pragma once

#include "platform/appkit/backend.h"
#include "platform/appkit/qt/coordinates.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The desktop backend: Qt 6 (QtGui only) on X11. See docs/desktop.md.
//
// Windows are QWindows showing an OpenGL surface; the window manager draws their title bars, and
// its frame extents, asked for before any window is mapped, give the title bar's height. Window
// levels become the window manager's stacking hints, style masks become window flags (and the
// behaviour a window manager may not enforce: a window without a close or miniaturise button
// refuses those requests itself). The backend also keeps a connection of its own to the X server
// for what Qt cannot be asked (frame extents before mapping, the pointer from any thread, the
// desktop's colour profile). While the application holds a power assertion it keeps the
// desktop's screen saver off (screen_saver.h).

class QAbstractNativeEventFilter;
class QObject;
class QScreen;

namespace glimra::appkit::qt {

class GLDriverWarmer;
class MenuOverlay;
class QtWindow;
class ScreenSaverInhibitor;
class X11Connection;
struct QtSession;

class QtBackend final : public Backend {
public:
    // The factory NSApplicationMain calls for "qt". Fails, with the reason in error, when no X
    // display can be reached or Qt is asked to run on another platform than X11.
    static std::unique_ptr<Backend> create(int& argc, char** argv, std::string& error);
    ~QtBackend() override;

    std::string_view name() const override { return "qt"; }
    int run() override;
    void quit(int status) override;
    bool post(std::function<void()> task) override;
    bool postAfter(double delay, std::function<void()> task) override;
    std::vector<NSScreenDescription> screens() override;
    NSPoint pointerLocation() override;
    void setCursorHidden(bool hidden) override;
    void setDisplaySleepPrevented(bool prevented, const std::string& reason) override;
    double titleBarHeight() override;
    std::optional<foundation::Bytes> displayColorProfile() override;
    void activateApplication() override {}
    void setApplicationHidden(bool hidden) override;
    bool openURL(const std::string& url) override;
    void mainMenuChanged() override;
    std::unique_ptr<PlatformWindow> createWindow(NSWindow& window, const NSRect& frame,
                                                 NSWindowStyleMask styleMask) override;
    std::unique_ptr<PlatformGLContext> createGLContext(const gl::CGLPixelFormat& format,
                                                       PlatformGLContext* share, bool surfaceOpaque,
                                                       std::string& error) override;

    // ---- For the backend's windows (main thread) ----
    ScreenSpace screenSpace() const;
    bool isApplicationHidden() const { return applicationHidden_; }
    // A titled window learnt the window manager's real title-bar height.
    void titleBarHeightMeasured(double height);
    MenuOverlay& menuOverlay() { return *menuOverlay_; }
    // What the desktop offers: an EWMH hint the window manager lists, a compositing manager.
    bool windowManagerSupports(std::string_view hint);
    bool compositorRuns();
    // Logs once per process, for each key, what the desktop cannot do and what is done instead.
    void noteDesktopLimit(std::string_view key, const char* message);
    const std::shared_ptr<QtSession>& session() const { return session_; }

    // An X event Qt does not pass on, for one of the backend's windows (main thread).
    enum class NativeEvent : std::uint8_t { Destroyed, Mapped, Exposed, ExposedLast, Configured };
    void nativeEvent(std::uint32_t id, NativeEvent event);
    // What one of the windows saw of the pointer (main thread): pointerLocation asks the server
    // again; over the windows it needs nothing more to follow warps.
    enum class PointerEvent : std::uint8_t { Moved, Entered, Left };
    void pointerEvent(PointerEvent event);
    // Whether pointerLocation learns of the pointer's movements from the X server's events, rather
    // than asking it every time (see X11Connection::pointer).
    bool tracksPointer();

private:
    friend class QtWindow;
    QtBackend(std::shared_ptr<QtSession> session, std::unique_ptr<X11Connection> x11,
              std::unique_ptr<GLDriverWarmer> warmer);
    void screensChanged();
    void watchScreen(QScreen* screen);
    void windowCreated(QtWindow* window);
    void windowDestroyed(QtWindow* window);

    std::shared_ptr<QtSession> session_;
    std::unique_ptr<X11Connection> x11_;
    std::unique_ptr<GLDriverWarmer> warmer_; // the OpenGL driver loading ahead of a context
    std::unique_ptr<QObject> queue_;         // receives the tasks posted to the main thread
    std::unique_ptr<QAbstractNativeEventFilter> eventWatcher_;
    std::unique_ptr<QObject> proximityWatcher_;
    std::unique_ptr<MenuOverlay> menuOverlay_;
    std::unique_ptr<ScreenSaverInhibitor> screenSaver_;
    std::vector<QtWindow*> windows_;

    std::mutex queueMutex_;
    bool ended_ = false; // run returned: posts are refused
    std::optional<int> pendingQuit_;
    bool running_ = false;

    mutable std::mutex screensMutex_; // guards what follows, read from any thread
    // The pointer last read, in X pixels, and where that is on the screens.
    std::optional<std::pair<int, int>> lastNativePointer_;
    NSPoint lastPointer_;
    std::vector<NSScreenDescription> screens_;
    std::vector<QScreen*> screenOrder_; // display ids are 1 + the index a screen was first seen at
    ScreenSpace space_;
    struct PixelSpace {
        QRect native; // X pixels
        QRect logical;
        double ratio = 1;
    };
    std::vector<PixelSpace> pixelSpaces_;

    std::atomic<double> titleBarHeight_{0}; // read from any thread
    bool applicationHidden_ = false;
    bool cursorHidden_ = false;
    std::set<std::string, std::less<>> notedLimits_;
};

// How the backend answers the Qt platform QT_QPA_PLATFORM names (a list separated by ';').
enum class PlatformChoice : std::uint8_t {
    Xcb,                 // unset, or X11 first
    XcbInsteadOfWayland, // Wayland first: the application runs through XWayland all the same
    Refused,             // a platform without windows on a desktop (offscreen, eglfs, ...)
};
PlatformChoice choosePlatform(std::string_view qtQpaPlatform);

} // namespace glimra::appkit::qt
