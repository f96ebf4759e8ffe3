#pragma once

#include "platform/appkit/backend.h"
#include "platform/appkit/headless/run_loop.h"
#include "platform/gl/offscreen_context.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The headless backend: a complete window layer with no display server. Screens are configured,
// windows are state kept here (frame, level, stacking order, visibility...), the main loop is a
// RunLoop, and OpenGL contexts render off-screen through EGL on Mesa, so their pixels can be read
// back. Chosen by name ("headless"), never as a fallback. See docs/headless.md.

namespace glimra::appkit::headless {

// The title bar a titled window gets, in points.
inline constexpr double kTitleBarHeight = 22.0;

struct Configuration {
    // Screens in screen coordinates; the first is the main screen. Default: one 1440 × 900 screen
    // at the origin, refreshing at 60 Hz.
    std::vector<NSScreenDescription> screens;
    // Whether the simulated window server offers OpenGL. Without it every context request fails,
    // as on a display whose server has no OpenGL.
    bool openGL = true;

    Configuration();

    // Reads GLIMRA_HEADLESS_SCREENS ("1440x900+0+0,1280x1024+1440+0@75"); the default when it is
    // unset or empty. nullopt, with the reason in error, when it does not parse.
    static std::optional<Configuration> fromEnvironment(std::string& error);
    // Reads a screen list: screens separated by commas, each WIDTHxHEIGHT+X+Y with an optional
    // @HZ, X and Y in screen coordinates (the lower-left corner; either may be negative: +-100).
    static std::optional<std::vector<NSScreenDescription>> parseScreens(std::string_view text,
                                                                        std::string& error);
};

class HeadlessWindow;
class HeadlessGLContext;

class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(Configuration configuration = {});
    ~HeadlessBackend() override;

    // The factory NSApplicationMain calls for "headless".
    static std::unique_ptr<Backend> create(int& argc, char** argv, std::string& error);

    std::string_view name() const override { return "headless"; }
    int run() override;
    void quit(int status) override;
    bool post(std::function<void()> task) override;
    bool postAfter(double delay, std::function<void()> task) override;
    std::vector<NSScreenDescription> screens() override;
    NSPoint pointerLocation() override;
    void setCursorHidden(bool hidden) override;
    void setDisplaySleepPrevented(bool prevented, const std::string& reason) override;
    double titleBarHeight() override { return kTitleBarHeight; }
    std::optional<foundation::Bytes> displayColorProfile() override { return std::nullopt; }
    void activateApplication() override {}
    void setApplicationHidden(bool hidden) override;
    bool openURL(const std::string& url) override;
    void mainMenuChanged() override {}
    std::unique_ptr<PlatformWindow> createWindow(NSWindow& window, const NSRect& frame,
                                                 NSWindowStyleMask styleMask) override;
    std::unique_ptr<PlatformGLContext> createGLContext(const gl::CGLPixelFormat& format,
                                                       PlatformGLContext* share, bool surfaceOpaque,
                                                       std::string& error) override;

    // ---- The simulated window server ----
    RunLoop& runLoop() { return loop_; }
    // Moves the pointer (screen coordinates). Any thread.
    void setPointerLocation(NSPoint location);
    bool isCursorHidden() const { return cursorHidden_.load(); }
    bool isApplicationHidden() const { return applicationHidden_; }
    // Whether the display is kept awake, why (empty while it is not), and how many times that
    // changed.
    bool isDisplaySleepPrevented() const { return displaySleepPrevented_; }
    const std::string& displaySleepReason() const { return displaySleepReason_; }
    int displaySleepChanges() const { return displaySleepChanges_; }
    // The URLs handed to openURL, oldest first.
    std::vector<std::string> openedURLs() const;
    // Windows on screen (shown, not miniaturised, application not hidden), front to back: higher
    // levels first, and within a level the one ordered front last first.
    std::vector<HeadlessWindow*> windowsInStackingOrder() const;
    // The frontmost window on screen under the point that takes mouse events; null for none.
    HeadlessWindow* windowAtPoint(NSPoint location) const;

private:
    friend class HeadlessWindow;
    void orderFront(HeadlessWindow* window);
    void remove(HeadlessWindow* window);

    Configuration configuration_;
    RunLoop loop_;
    mutable std::mutex pointerMutex_;
    NSPoint pointer_;
    std::atomic<bool> cursorHidden_{false};
    bool applicationHidden_ = false;
    bool displaySleepPrevented_ = false;
    std::string displaySleepReason_;
    int displaySleepChanges_ = 0;
    std::vector<std::string> openedURLs_;
    std::vector<HeadlessWindow*> windows_; // back to front, ignoring levels
};

// A window's state as the simulated window server keeps it.
class HeadlessWindow final : public PlatformWindow {
public:
    HeadlessWindow(HeadlessBackend& backend, NSWindow& window, const NSRect& frame,
                   NSWindowStyleMask styleMask);
    ~HeadlessWindow() override;

    void setFrame(const NSRect& frame, bool animate) override;
    void setTitle(const std::string& title) override { title_ = title; }
    void setLevel(CGWindowLevel level) override { level_ = level; }
    void setHasShadow(bool hasShadow) override { hasShadow_ = hasShadow; }
    void setOpaque(bool opaque) override { opaque_ = opaque; }
    void setBackgroundColor(const foundation::NSColor& color) override { background_ = color; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouseEvents_ = ignores; }
    void setMinSize(const NSSize& frameSize) override { minSize_ = frameSize; }
    void setAcceptsMouseMovedEvents(bool accepts) override { acceptsMouseMoved_ = accepts; }
    void orderFront() override;
    void orderOut() override;
    void makeKey() override {}
    void miniaturize() override;
    void deminiaturize() override;
    void close() override;

    NSWindow& window() const { return window_; }
    NSRect frame() const { return frame_; }
    NSWindowStyleMask styleMask() const { return styleMask_; }
    const std::string& title() const { return title_; }
    CGWindowLevel level() const { return level_; }
    bool hasShadow() const { return hasShadow_; }
    bool isOpaque() const { return opaque_; }
    const foundation::NSColor& backgroundColor() const { return background_; }
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
    NSSize minSize() const { return minSize_; }
    bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
    bool isShown() const { return shown_; }
    bool isMiniaturized() const { return miniaturized_; }
    bool isClosed() const { return closed_; }
    // Times the window system was asked to animate a frame change.
    int animatedFrameChanges() const { return animatedFrameChanges_; }
    // Whether the window is on screen (shown, not miniaturised), readable from any thread for as
    // long as it is held, the window gone or not.
    std::shared_ptr<const std::atomic<bool>> onScreen() const { return onScreen_; }

private:
    void updateOnScreen();

    HeadlessBackend& backend_;
    NSWindow& window_;
    NSRect frame_;
    NSWindowStyleMask styleMask_;
    std::string title_;
    CGWindowLevel level_ = 0;
    bool hasShadow_ = true;
    bool opaque_ = true;
    foundation::NSColor background_;
    bool ignoresMouseEvents_ = false;
    NSSize minSize_;
    bool acceptsMouseMoved_ = false;
    bool shown_ = false;
    bool miniaturized_ = false;
    bool closed_ = false;
    int animatedFrameChanges_ = 0;
    std::shared_ptr<std::atomic<bool>> onScreen_ = std::make_shared<std::atomic<bool>>(false);
};

// An off-screen EGL context drawing into a framebuffer the size of its view. A frame it flushes
// counts as presented on screen while its view's window is on screen.
class HeadlessGLContext final : public PlatformGLContext {
public:
    HeadlessGLContext(std::unique_ptr<gl::OffscreenContext> context, bool surfaceOpaque);

    bool makeCurrent() override { return context_->makeCurrent(); }
    void doneCurrent() override { context_->doneCurrent(); }
    std::uint32_t drawFramebuffer() const override { return context_->drawFramebuffer(); }
    int pixelWidth() const override { return context_->pixelWidth(); }
    int pixelHeight() const override { return context_->pixelHeight(); }
    void viewport(int x, int y, int width, int height) override {
        context_->viewport(x, y, width, height);
    }
    bool flushBuffer() override;
    const gl::CGLPixelFormat& pixelFormat() const override { return context_->pixelFormat(); }

    void setSwapInterval(int interval) override { swapInterval_ = interval; }
    void setSurfaceOpaque(bool opaque) override { surfaceOpaque_ = opaque; }
    void setView(const std::shared_ptr<NSView>& view) override;
    void update() override;

    int swapInterval() const { return swapInterval_.load(); }
    bool isSurfaceOpaque() const { return surfaceOpaque_.load(); }
    // The surface opacity the context was made with.
    bool wasMadeOpaque() const { return madeOpaque_; }
    // The presented frame, rows top-down.
    gl::PixelBuffer readPixels() { return context_->readPixels(); }
    gl::OffscreenContext& offscreen() { return *context_; }

private:
    std::unique_ptr<gl::OffscreenContext> context_;
    std::weak_ptr<NSView> view_;
    mutable std::mutex windowMutex_;
    std::shared_ptr<const std::atomic<bool>> windowOnScreen_; // null without a window
    std::atomic<int> swapInterval_{0};
    std::atomic<bool> surfaceOpaque_;
    const bool madeOpaque_;
};

} // namespace glimra::appkit::headless
