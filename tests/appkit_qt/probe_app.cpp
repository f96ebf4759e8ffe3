// A small application on the desktop platform for the desktop tests: it opens one window through
// the window layer, writes every notification and input event it receives to standard output, one
// line each, and carries out commands read from standard input. With --gl it also renders with
// OpenGL from a display link, as the player does, and renders one frame on the main thread for
// each window notification.
//
// Options: --style MASK  --content X,Y,W,H (screen coordinates; default: 400x300 centred)
//          --title TEXT  --level INDEX (0..4: desktop, normal, floating, screen saver, shielding)
//          --gl  --transparent (surface opacity 0)  --min W,H  --autosave NAME
//          --still-link (with --gl: the display link's clock stands still and notifications
//          render no frame, so frames come only when the link is asked to refresh early)
//          --log-to-output (standard error joins standard output, so a test reads the log)
// Commands: level INDEX | frame X Y W H | title TEXT | ignoresMouse 0|1 | shadow 0|1 | opaque 0|1
//          | background R G B A | stopRendering | hideCursor | showCursor | minimize | deminimize |
//          performClose | close | front | hide | unhide | fullscreen | windowManagerFullScreen |
//          surfaceOpacity 0|1 | quit | report | throwInTask TEXT (posts a task that throws TEXT) |
//          throwOnMove (windowDidMove throws)
// Output:   "ready id=0x... frame=X,Y,W,H titlebar=H" once the window is on screen, then one line
//          per message: "windowDidMove frame=X,Y,W,H", "mouseDown x=.. y=.. button=.. clicks=..",
//          "keyDown chars=.. ign=.. code=.. flags=..", "windowWillResize WxH"...

// libepoxy's header comes before Qt's OpenGL headers, which would bring in the system's.
// clang-format off
#include <epoxy/gl.h>
// clang-format on

#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/main_interface.h"
#include "platform/appkit/opengl.h"
#include "platform/appkit/qt/qt_backend.h"
#include "platform/appkit/qt/qt_window.h"
#include "platform/appkit/screen.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <array>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

// "egl" or "glx": the interface the current context was made through (gl_api.cpp).
const char* currentGLApi();

namespace {

using namespace glimra::appkit;
using glimra::foundation::NSNotification;

// Serialises output from the main thread, the display link's thread and the command reader, so
// that no two lines interleave.
std::mutex outputMutex;

// Writes one line per call and flushes it at once. Standard output to a pipe is fully buffered, so
// without the flush a test reading the pipe would wait for a full buffer.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
    std::lock_guard lock(outputMutex);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::putchar('\n');
    std::fflush(stdout);
}

// Formats as "X,Y,W,H" with the stream's default six significant digits. For example, origin
// 760,390 and size 400x300 give "760,390,400,300".
std::string rect(const NSRect& r) {
    std::ostringstream text;
    text << r.origin.x << ',' << r.origin.y << ',' << r.size.width << ',' << r.size.height;
    return text.str();
}

// Text with every byte outside printable ASCII written as \xNN.
std::string escaped(const std::string& text) {
    // Backslash and space are escaped too. Each value therefore stays one space-free token in a
    // line that is split on spaces, and a literal "\x" in the text cannot be mistaken for an
    // escape.
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '\\' || c == ' ') {
            // Five bytes hold the four characters of "\xNN" plus the terminating NUL. For example,
            // a newline (byte 0x0a) becomes "\x0a".
            std::array<char, 5> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02x", byte);
            out += hex.data();
        } else {
            out += c;
        }
    }
    return out;
}

class ProbeView final : public NSView {
public:
    // Both return true so that the view takes key events once made first responder. A click that
    // brings the window forward is also reported as a mouse event rather than dropped.
    bool acceptsFirstResponder() override { return true; }
    bool acceptsFirstMouse(const NSEvent*) override { return true; }

    void keyDown(const NSEvent& e) override { key("keyDown", e); }
    void keyUp(const NSEvent& e) override { key("keyUp", e); }
    void flagsChanged(const NSEvent& e) override {
        say("flagsChanged flags=0x%x code=%u", e.modifierFlags, e.keyCode);
    }
    void mouseDown(const NSEvent& e) override { mouse("mouseDown", e); }
    void mouseUp(const NSEvent& e) override { mouse("mouseUp", e); }
    void mouseDragged(const NSEvent& e) override { mouse("mouseDragged", e); }
    void rightMouseDown(const NSEvent& e) override { mouse("rightMouseDown", e); }
    void rightMouseUp(const NSEvent& e) override { mouse("rightMouseUp", e); }
    void rightMouseDragged(const NSEvent& e) override { mouse("rightMouseDragged", e); }
    void otherMouseDown(const NSEvent& e) override { mouse("otherMouseDown", e); }
    void otherMouseUp(const NSEvent& e) override { mouse("otherMouseUp", e); }
    void otherMouseDragged(const NSEvent& e) override { mouse("otherMouseDragged", e); }
    void mouseMoved(const NSEvent& e) override { mouse("mouseMoved", e); }
    void scrollWheel(const NSEvent& e) override {
        say("scrollWheel x=%g y=%g dx=%g dy=%g", e.locationInWindow.x, e.locationInWindow.y,
            e.deltaX, e.deltaY);
    }
    void tabletPoint(const NSEvent& e) override { mouse("tabletPoint", e); }
    void tabletProximity(const NSEvent& e) override {
        say("tabletProximity entering=%d", e.enteringProximity ? 1 : 0);
    }

private:
    // The field order here is the one tests match against: chars, ign, code, flags, repeat.
    static void key(const char* name, const NSEvent& e) {
        say("%s chars=%s ign=%s code=%u flags=0x%x repeat=%d", name, escaped(e.characters).c_str(),
            escaped(e.charactersIgnoringModifiers).c_str(), e.keyCode, e.modifierFlags,
            e.isARepeat ? 1 : 0);
    }
    static void mouse(const char* name, const NSEvent& e) {
        say("%s x=%g y=%g button=%d clicks=%d flags=0x%x", name, e.locationInWindow.x,
            e.locationInWindow.y, e.buttonNumber, e.clickCount, e.modifierFlags);
    }
};

// Reports that it can be key and main whatever --style mask it was made with, so keyboard and
// activation notifications reach the probe for every style.
class ProbeWindow final : public NSWindow {
public:
    using NSWindow::NSWindow;
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
};

// Draws a frame: the whole surface in red, a green square in the middle, through functions that
// libepoxy resolves (a shader program, a vertex array), the way the engine draws. Its OpenGL
// objects are kept in the context's render cache, as the engine keeps its own, so a context that
// is made again starts afresh.
class Painter final : public glimra::gl::CGLRenderCache {
public:
    // Builds the Painter the first time a context with an empty render cache draws, then reuses
    // it. If the cache holds some other type, the dynamic_cast fails and nothing is drawn. The
    // caller must have made the context current.
    static void draw(glimra::gl::CGLContext& context) {
        auto& cache = context.renderCache();
        if (!cache) {
            auto painter = std::make_unique<Painter>();
            painter->build();
            cache = std::move(painter);
        }
        if (auto* painter = dynamic_cast<Painter*>(cache.get())) {
            painter->draw(context.pixelWidth(), context.pixelHeight());
        }
    }

private:
    // Clears the whole viewport red, then draws the quad built by build(). The vertex shader
    // halves each corner, so the green area covers the middle half of each axis: 200x150 pixels on
    // a 400x300 surface.
    void draw(int width, int height) const {
        glViewport(0, 0, width, height);
        glClearColor(0.8f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program_);
        glBindVertexArray(vertexArray_);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Unbinding afterwards leaves no program or vertex array bound for other drawing in the
        // same context.
        glBindVertexArray(0);
        glUseProgram(0);
    }

    void build() {
        const char* vertexSource =
            "#version 330 core\n"
            "layout(location = 0) in vec2 position;\n"
            "void main() { gl_Position = vec4(position * 0.5, 0.0, 1.0); }\n";
        const char* fragmentSource = "#version 330 core\n"
                                     "out vec4 colour;\n"
                                     "void main() { colour = vec4(0.1, 0.8, 0.1, 1.0); }\n";
        program_ = glCreateProgram();
        for (const auto& [type, source] :
             {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vertexSource},
              std::pair<GLenum, const char*>{GL_FRAGMENT_SHADER, fragmentSource}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program_, shader);
            // Deleting right after attaching only flags the shader; OpenGL keeps it alive while
            // the program holds it.
            glDeleteShader(shader);
        }
        glLinkProgram(program_);
        // The corners are ordered so that the triangle strip's two triangles,
        // (-1,-1),(1,-1),(-1,1) and (1,-1),(-1,1),(1,1), cover the whole square.
        const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        // The buffer's name is not kept: the vertex array records the binding for attribute 0, and
        // drawing goes through the vertex array alone.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
    }

    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
};

// A clock that stands still: a display link on it sleeps until it is woken.
class StillClock final : public CVHostClock {
public:
    // Time stays at 0, so no deadline ever passes. waitUntil ignores its deadline and returns only
    // when the condition variable is notified, with the caller's lock held as
    // std::condition_variable::wait requires.
    std::int64_t now() override { return 0; }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   std::int64_t /*deadline*/) override {
        wake.wait(lock);
    }
};

struct Options {
    // The level is an index into Probe::levels_, clamped to 0..4 when used. An empty content means
    // a 400x300 rectangle centred on the main screen, and an empty autosave name means no
    // autosaving.
    NSWindowStyleMask style = 15;
    std::optional<NSRect> content;
    std::string title = "Probe";
    int level = 1;
    bool gl = false;
    bool transparent = false;
    bool stillLink = false;
    std::optional<NSSize> minSize;
    std::string autosave;
};

class Probe final : public NSApplicationDelegate, public NSWindowDelegate {
public:
    explicit Probe(Options options)
        : options_(std::move(options)) {}

    // Must run before NSApplication::run: awaitScreen and the command thread both queue work that
    // only the run loop carries out. The delegate is set first so that application notifications
    // during window creation are reported.
    void start() {
        NSApp->setDelegate(this);
        const std::array<CGWindowLevel, 5> levels{CGWindowLevelForKey(kCGDesktopWindowLevelKey),
                                                  CGWindowLevelForKey(kCGNormalWindowLevelKey),
                                                  CGWindowLevelForKey(kCGFloatingWindowLevelKey),
                                                  CGWindowLevelForKey(kCGScreenSaverWindowLevelKey),
                                                  CGShieldingWindowLevel()};
        levels_ = levels;

        const NSRect screen = NSScreen::mainScreen()->frame();
        // For example, a 1920x1080 screen gives an origin of 760,390.
        const NSRect content = options_.content.value_or(
            NSMakeRect(screen.size.width / 2 - 200, screen.size.height / 2 - 150, 400, 300));
        window_ =
            std::make_unique<ProbeWindow>(content, options_.style, NSBackingStoreBuffered, false);
        if (!options_.autosave.empty()) {
            // Any frame stored under the name is applied before the window starts saving under it.
            window_->setFrameUsingName(options_.autosave);
            window_->setFrameAutosaveName(options_.autosave);
        }
        window_->setMinSize(options_.minSize.value_or(NSMakeSize(80, 45)));
        window_->setAcceptsMouseMovedEvents(true);
        window_->setTitle(options_.title);
        // Out-of-range indices are clamped: --level 9 picks index 4, -3 picks index 0.
        window_->setLevel(levels_[static_cast<std::size_t>(std::clamp(options_.level, 0, 4))]);
        view_ = std::make_shared<ProbeView>();
        window_->setContentView(view_);
        window_->setDelegate(this);
        // window_ owns the window through its unique_ptr, so closing must not release the window
        // object as well.
        window_->setReleasedWhenClosed(false);
        // The context is attached to the view before the window is ordered front, so notifications
        // raised while it appears can already render a frame.
        if (options_.gl) {
            startRendering();
        }
        window_->makeFirstResponder(view_.get());
        window_->makeKeyAndOrderFront(nullptr);
        awaitScreen();
        readCommands();
    }

    // ---- Application delegate ----
    void applicationWillTerminate(const NSNotification&) override {
        // Stops the display link before the application ends, so the link's thread does not draw
        // into a context that is going away.
        stopLink();
        say("applicationWillTerminate");
    }
    void applicationWillHide(const NSNotification&) override { say("applicationWillHide"); }
    void applicationDidHide(const NSNotification&) override { say("applicationDidHide"); }
    void applicationWillUnhide(const NSNotification&) override { say("applicationWillUnhide"); }
    void applicationDidUnhide(const NSNotification&) override { say("applicationDidUnhide"); }
    void applicationWillBecomeActive(const NSNotification&) override {
        say("applicationWillBecomeActive");
    }
    void applicationDidBecomeActive(const NSNotification&) override {
        say("applicationDidBecomeActive");
    }
    void applicationWillResignActive(const NSNotification&) override {
        say("applicationWillResignActive");
    }
    void applicationDidResignActive(const NSNotification&) override {
        say("applicationDidResignActive");
    }

    // ---- Window delegate ----
    void windowDidBecomeKey(const NSNotification&) override { notification("windowDidBecomeKey"); }
    void windowDidResignKey(const NSNotification&) override { notification("windowDidResignKey"); }
    void windowDidBecomeMain(const NSNotification&) override {
        notification("windowDidBecomeMain");
    }
    void windowDidResignMain(const NSNotification&) override {
        notification("windowDidResignMain");
    }
    void windowWillMiniaturize(const NSNotification&) override {
        notification("windowWillMiniaturize");
    }
    void windowDidMiniaturize(const NSNotification&) override {
        notification("windowDidMiniaturize");
    }
    void windowDidDeminiaturize(const NSNotification&) override {
        notification("windowDidDeminiaturize");
    }
    void windowWillMove(const NSNotification&) override { notification("windowWillMove"); }
    void windowDidMove(const NSNotification&) override {
        // The throw happens before any line is written, so a test sees only how the window layer
        // deals with a delegate that fails.
        if (throwOnMove_) {
            throw std::runtime_error("windowDidMove failed");
        }
        notification("windowDidMove");
    }
    // Returns the proposed size unchanged, accepting every size, and renders during the resize so
    // the window shows its new size.
    NSSize windowWillResize(NSWindow*, NSSize size) override {
        say("windowWillResize %gx%g", size.width, size.height);
        renderNotificationFrame();
        return size;
    }
    void windowDidResize(const NSNotification&) override {
        notification("windowDidResize");
        if (context_) {
            // Lets the context follow the view's new size before the next frame draws.
            context_->update();
        }
    }
    void windowDidChangeScreen(const NSNotification&) override {
        notification("windowDidChangeScreen");
    }
    void windowDidExpose(const NSNotification&) override { notification("windowDidExpose"); }
    void windowWillClose(const NSNotification&) override {
        // The link is stopped before terminating, so no frame is drawn while the window closes.
        // Closing the only window ends the probe.
        stopLink();
        say("windowWillClose");
        NSApp->terminate(nullptr);
    }

private:
    void notification(const char* name) {
        // Prints an empty frame when window_ is not yet set.
        say("%s frame=%s", name, window_ ? rect(window_->frame()).c_str() : "");
        renderNotificationFrame();
    }

    // ---- Rendering, as the player renders ----
    static CVReturn frameCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*,
                                  CVOptionFlags, CVOptionFlags*, void* context) {
        // Runs on the display link's thread; context is the Probe passed to
        // CVDisplayLinkSetOutputCallback.
        static_cast<Probe*>(context)->renderFrame();
        return kCVReturnSuccess;
    }

    void startRendering() {
        const std::array<NSOpenGLPixelFormatAttribute, 6> attributes{73, 72, 5, 12, 24, 0};
        const auto format = NSOpenGLPixelFormat::initWithAttributes(attributes);
        // With --transparent the surface opacity is 0; otherwise it is 1. The same value is later
        // applied through NSOpenGLCPSurfaceOpacity.
        const GLint opacity = options_.transparent ? 0 : 1;
        context_ = NSOpenGLContext::initWithFormat(format.get(), nullptr, opacity);
        if (!context_) {
            // Without a context, no link is created, so link_ stays null and every later render
            // request returns early.
            say("noContext");
            return;
        }
        // A swap interval of 1 makes flushBuffer wait for the display's refresh.
        const GLint swapInterval = 1;
        context_->setValues(&swapInterval, NSOpenGLCPSwapInterval);
        context_->setValues(&opacity, NSOpenGLCPSurfaceOpacity);
        context_->setView(view_);
        if (options_.stillLink) {
            // The link runs on StillClock, so it never fires on its own; each frame needs an early
            // refresh request that wakes the clock.
            CVDisplayLinkCreateWithRefreshRate(60, std::make_shared<StillClock>(), &link_);
            CVDisplayLinkSetOutputCallback(link_, &Probe::frameCallback, this);
            CVDisplayLinkStart(link_);
        } else if (CVDisplayLinkCreateWithCGDisplay(CGMainDisplayID(), &link_) ==
                   kCVReturnSuccess) {
            CVDisplayLinkSetOutputCallback(link_, &Probe::frameCallback, this);
            CVDisplayLinkStart(link_);
        }
    }

    // Runs both on the link's thread and, through renderNotificationFrame, on the main thread. The
    // frame is skipped when the context cannot be made current.
    void renderFrame() {
        glimra::gl::CGLContextObj cgl = context_->CGLContextObj();
        const glimra::gl::CGLCurrentScope current(cgl);
        if (!current.isCurrent()) {
            return;
        }
        // exchange lets only the first successful frame print the version line, even when the two
        // threads race.
        if (!reportedVersion_.exchange(true)) {
            say("gl version=%d desktop=%d api=%s", epoxy_gl_version(),
                epoxy_is_desktop_gl() ? 1 : 0, currentGLApi());
        }
        // The pointer, as the player reads it each frame.
        const NSPoint pointer = NSEvent::mouseLocation();
        {
            // command() reads framePointer_ on the main thread while this runs on the link's
            // thread, hence the mutex.
            std::lock_guard lock(framePointerMutex_);
            framePointer_ = pointer;
        }
        Painter::draw(*cgl);
        context_->flushBuffer();
        ++frames_;
    }

    void renderNotificationFrame() {
        // Does nothing without --gl, when the context or link failed, or under --still-link, where
        // notifications must render no frame.
        if (link_ == nullptr || options_.stillLink) {
            return;
        }
        // Stopping the link keeps its thread from drawing into the same context while the main
        // thread draws this frame.
        CVDisplayLinkStop(link_);
        renderFrame();
        CVDisplayLinkStart(link_);
    }

    void stopLink() {
        if (link_ != nullptr) {
            CVDisplayLinkStop(link_);
        }
    }

    // ---- Start-up and commands ----
    void awaitScreen() {
        // Polls every 10 ms until the platform window is a Qt window that Qt reports exposed, then
        // prints "ready" once and stops polling.
        auto* platform = dynamic_cast<qt::QtWindow*>(window_->platformWindow());
        if (platform != nullptr && platform->qwindow()->isExposed()) {
            say("ready id=0x%x frame=%s titlebar=%g", platform->nativeId(),
                rect(window_->frame()).c_str(), NSWindow::titleBarHeight());
            return;
        }
        performOnMainThreadAfterDelay(0.01, [this] { awaitScreen(); });
    }

    void readCommands() {
        // Plain reads, not the standard input stream: a thread blocked in a stream read holds the
        // stream's lock, and terminating flushes every stream.
        std::thread([this] {
            // Holds the incomplete tail of a line between reads. For example, a read of
            // "front\nti" runs "front" and keeps "ti" until its newline arrives.
            std::string pending;
            std::array<char, 256> buffer{};
            for (;;) {
                const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
                // End of input or a read error ends the loop and terminates the probe.
                if (count <= 0) {
                    break;
                }
                pending.append(buffer.data(), static_cast<std::size_t>(count));
                for (std::size_t end = pending.find('\n'); end != std::string::npos;
                     end = pending.find('\n')) {
                    std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    // Each line is copied into the task and carried out on the main thread, where
                    // all window calls are made.
                    performOnMainThread([this, line] { command(line); }, false);
                }
            }
            // The test went away: so does the probe.
            performOnMainThread([] { NSApp->terminate(nullptr); }, false);
        }).detach();
    }

    // Any known verb, and "report", ends with a "done" line describing the state after the server
    // has caught up. An unknown verb, or an empty line (read as an empty verb), prints
    // "unknownCommand" and no "done" line.
    void command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "level") {
            // Without a number after the verb, the index stays 1.
            int index = 1;
            in >> index;
            window_->setLevel(levels_[static_cast<std::size_t>(std::clamp(index, 0, 4))]);
        } else if (verb == "frame") {
            NSRect frame;
            in >> frame.origin.x >> frame.origin.y >> frame.size.width >> frame.size.height;
            window_->setFrame(frame, true);
        } else if (verb == "fullscreen") {
            if (const auto screen = window_->screen()) {
                window_->setFrame(screen->frame(), true);
            }
        } else if (verb == "title") {
            std::string title;
            // Skipping leading whitespace and reading to the end of the line keeps inner spaces:
            // "title  My Probe" sets "My Probe".
            std::getline(in >> std::ws, title);
            window_->setTitle(title);
        } else if (verb == "ignoresMouse" || verb == "shadow" || verb == "opaque") {
            int on = 0;
            in >> on;
            if (verb == "ignoresMouse") {
                window_->setIgnoresMouseEvents(on != 0);
            } else if (verb == "shadow") {
                window_->setHasShadow(on != 0);
            } else {
                window_->setOpaque(on != 0);
            }
        } else if (verb == "background") {
            glimra::foundation::NSColor color;
            in >> color.red >> color.green >> color.blue >> color.alpha;
            window_->setBackgroundColor(color);
        } else if (verb == "hideCursor") {
            CGDisplayHideCursor(CGMainDisplayID());
        } else if (verb == "showCursor") {
            CGDisplayShowCursor(CGMainDisplayID());
        } else if (verb == "minimize") {
            window_->miniaturize(nullptr);
        } else if (verb == "deminimize") {
            window_->deminiaturize(nullptr);
        } else if (verb == "performClose") {
            window_->performClose(nullptr);
        } else if (verb == "close") {
            window_->close();
        } else if (verb == "front") {
            window_->makeKeyAndOrderFront(nullptr);
        } else if (verb == "hide") {
            NSApp->hide(nullptr);
        } else if (verb == "unhide") {
            NSApp->unhide(nullptr);
        } else if (verb == "surfaceOpacity") {
            GLint opacity = 1;
            in >> opacity;
            if (context_) {
                context_->setValues(&opacity, NSOpenGLCPSurfaceOpacity);
            }
        } else if (verb == "windowManagerFullScreen") {
            // The window manager's own full-screen state, which the window layer never asks for:
            // the window that other windows must cover.
            if (auto* platform = dynamic_cast<qt::QtWindow*>(window_->platformWindow())) {
                platform->qwindow()->showFullScreen();
            }
        } else if (verb == "throwInTask") {
            std::string text;
            std::getline(in >> std::ws, text);
            // The exception is thrown from a main-thread task, not from this command, so this
            // command still prints its "done" line.
            performOnMainThread([text] { throw std::runtime_error(text); }, false);
        } else if (verb == "throwOnMove") {
            throwOnMove_ = true;
        } else if (verb == "stopRendering") {
            stopLink();
        } else if (verb == "quit") {
            NSApp->terminate(nullptr);
        } else if (verb != "report") {
            say("unknownCommand %s", verb.c_str());
            return;
        }
        // Syncing before reading state makes the frame and pointer reflect every request this
        // command sent.
        syncWithServer();
        const NSPoint pointer = NSEvent::mouseLocation();
        auto* platform = dynamic_cast<qt::QtWindow*>(window_->platformWindow());
        // framePointer is what the latest rendered frame read, while pointer is read now. Without
        // --gl no frame ever runs, and framePointer stays at the member's initial value.
        NSPoint framePointer;
        {
            std::lock_guard lock(framePointerMutex_);
            framePointer = framePointer_;
        }
        auto* backend = dynamic_cast<qt::QtBackend*>(&NSApp->backend());
        // frames is the count of frames flushed so far. id is 0 when the platform window is not a
        // Qt window.
        say("done %s frame=%s pointer=%g,%g framePointer=%g,%g tracksPointer=%d cursorVisible=%d "
            "frames=%d profile=%s id=0x%x",
            verb.c_str(), rect(window_->frame()).c_str(), pointer.x, pointer.y, framePointer.x,
            framePointer.y, backend != nullptr && backend->tracksPointer() ? 1 : 0,
            CGCursorIsVisible() ? 1 : 0, frames_.load(), systemProfile().c_str(),
            platform != nullptr ? platform->nativeId() : 0);
    }

    // The system colour profile: "sRGB" without one, else its size and first bytes.
    static std::string systemProfile() {
        // Returns "none" when no profile can be had. The profile is closed only on the path where
        // one was opened.
        CMProfileRef profile = nullptr;
        if (CMGetSystemProfile(&profile) != kCMNoError || profile == nullptr) {
            return "none";
        }
        std::string text = "sRGB";
        if (!profile->iccData.empty()) {
            // The result is the byte count followed by up to four leading bytes. For example, a
            // 500-byte profile starting 1,2,3,4 gives "500:1,2,3,4".
            text = std::to_string(profile->iccData.size()) + ":";
            for (std::size_t index = 0; index < profile->iccData.size() && index < 4; ++index) {
                text += (index > 0 ? "," : "") + std::to_string(profile->iccData[index]);
            }
        }
        CMCloseProfile(profile);
        return text;
    }

    // Waits until the X server has carried out every request made so far, so that "done" means
    // the server has it.
    static void syncWithServer() {
        // Works only under X11. Without an X11 connection, for example under another Qt platform,
        // it returns at once.
        const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 != nullptr && x11->connection() != nullptr) {
            xcb_connection_t* connection = x11->connection();
            // GetInputFocus needs a round trip. The X server answers requests in order, so its
            // reply means all earlier requests were handled. xcb replies are malloc'd, hence free.
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
    }

    Options options_;
    // Filled in start() with the five levels that --level and the "level" command index.
    std::array<CGWindowLevel, 5> levels_{};
    std::unique_ptr<ProbeWindow> window_;
    // Shared because both the window (as content view) and the OpenGL context hold the view.
    std::shared_ptr<ProbeView> view_;
    std::shared_ptr<NSOpenGLContext> context_;
    // Null until startRendering creates a link; every user checks this before calling the link
    // functions.
    CVDisplayLinkRef link_ = nullptr;
    std::atomic<bool> reportedVersion_{false};
    std::atomic<int> frames_{0};
    std::mutex framePointerMutex_;
    NSPoint framePointer_; // what the latest display link frame read
    // Set and read only on the main thread, by the "throwOnMove" command and windowDidMove.
    bool throwOnMove_ = false;
};

// Parses comma-separated numbers with nothing else between them. "10,20,400,300" with count 4
// gives true, while "10 20" fails because the separator is a space. Text after the last number is
// ignored. On failure, values may be partly filled.
bool readNumbers(const char* text, double* values, int count) {
    std::istringstream in(text);
    for (int index = 0; index < count; ++index) {
        if (index > 0 && in.get() != ',') {
            return false;
        }
        if (!(in >> values[index])) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // The last argument gets an empty value, so "--style" with nothing after it reads a mask
        // of 0.
        const char* value = index + 1 < argc ? argv[index + 1] : "";
        double numbers[4] = {};
        if (argument == "--style") {
            options.style = static_cast<NSWindowStyleMask>(std::strtoul(value, nullptr, 10));
            ++index;
        } else if (argument == "--content" && readNumbers(value, numbers, 4)) {
            options.content = NSMakeRect(numbers[0], numbers[1], numbers[2], numbers[3]);
            ++index;
        } else if (argument == "--min" && readNumbers(value, numbers, 2)) {
            options.minSize = NSMakeSize(numbers[0], numbers[1]);
            ++index;
        } else if (argument == "--title") {
            options.title = value;
            ++index;
        } else if (argument == "--level") {
            options.level = std::atoi(value);
            ++index;
        } else if (argument == "--autosave") {
            options.autosave = value;
            ++index;
        } else if (argument == "--gl") {
            options.gl = true;
        } else if (argument == "--transparent") {
            options.transparent = true;
        } else if (argument == "--still-link") {
            options.stillLink = true;
        } else if (argument == "--log-to-output") {
            // Standard error becomes a copy of standard output, so log lines reach the same pipe
            // as the probe's own lines.
            dup2(STDOUT_FILENO, STDERR_FILENO);
        } else {
            std::fprintf(stderr, "glimra_qt_probe: unknown argument %s\n", argv[index]);
            return 2;
        }
    }

    std::string error;
    // Only the program name is passed on, so the probe's options never reach Qt's argument
    // parsing. The count is static because Qt keeps a reference to it for the application's
    // lifetime.
    static int arguments = 1;
    auto backend = qt::QtBackend::create(arguments, argv, error);
    if (!backend) {
        std::fprintf(stderr, "glimra_qt_probe: %s\n", error.c_str());
        return 1;
    }
    NSApplication application(std::move(backend));
    application.setMainMenu(defaultMainInterface().mainMenu);
    Probe probe(std::move(options));
    // Sets up the window and the command thread before the run loop starts; run() returns the exit
    // code.
    probe.start();
    return application.run();
}
