/*
 * Implements the Backend interface with no display server: screens come from a configuration read
 * from GLIMRA_HEADLESS_SCREENS, the main loop is a RunLoop, windows are plain state records, and
 * OpenGL contexts render off-screen. HeadlessBackend keeps a back-to-front list of HeadlessWindow
 * pointers. Each window adds itself to that list when constructed and removes itself when
 * destroyed, and windowsInStackingOrder and windowAtPoint read it. A HeadlessGLContext learns
 * whether its frames reach the screen through a shared flag that its view's HeadlessWindow
 * publishes, and it sizes its framebuffer from the view's frame in update.
 */
#include "platform/appkit/headless/headless_backend.h"

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace glimra::appkit::headless {

namespace {

constexpr double kDefaultRefreshRate = 60.0;
constexpr double kLargestScreenSide = 65536.0;

NSScreenDescription describeScreen(std::size_t index, const NSRect& frame, double refreshRate) {
    NSScreenDescription screen;
    // Ids count from 1, so no screen gets kCGNullDirectDisplay (0). The visible frame is the whole
    // frame, with nothing reserved.
    screen.displayID = static_cast<CGDirectDisplayID>(index + 1);
    screen.frame = frame;
    screen.visibleFrame = frame;
    screen.refreshRate = refreshRate;
    screen.name = "Headless " + std::to_string(index + 1);
    return screen;
}

// Reads a number at the front of text and drops it from text.
template <class Number> bool takeNumber(std::string_view& text, Number& value) {
    // On failure, text is left untouched and value is not set. from_chars reads no leading '+', so
    // in "+-100" the '+' is taken as the separator and -100 as the number.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
    return true;
}

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

std::optional<NSScreenDescription> parseScreen(std::string_view text, std::size_t index,
                                               std::string& error) {
    const std::string original(text);
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
    double refreshRate = kDefaultRefreshRate;
    // Trace: "1280x1024+1440+0@75" gives width 1280, height 1024, x 1440, y 0 and 75 Hz. Without
    // @HZ the rate stays at 60. Anything left over fails the final empty check.
    const bool ok =
        takeNumber(text, width) && takeChar(text, 'x') && takeNumber(text, height) &&
        takeChar(text, '+') && takeNumber(text, x) && takeChar(text, '+') && takeNumber(text, y) &&
        (text.empty() || (takeChar(text, '@') && takeNumber(text, refreshRate))) && text.empty();
    if (!ok) {
        error = "\"" + original + "\" is not WIDTHxHEIGHT+X+Y or WIDTHxHEIGHT+X+Y@HZ";
        return std::nullopt;
    }
    // The ranges are negated so that a NaN, which from_chars can read, fails every check.
    if (!(width >= 1 && width <= kLargestScreenSide && height >= 1 &&
          height <= kLargestScreenSide)) {
        error = "\"" + original + "\": a screen's sides must be between 1 and 65536 points";
        return std::nullopt;
    }
    // The position may reach 16 screen sides (1048576 points) either way from the origin.
    if (!(std::fabs(x) <= kLargestScreenSide * 16 && std::fabs(y) <= kLargestScreenSide * 16)) {
        error = "\"" + original + "\": the screen lies too far from the origin";
        return std::nullopt;
    }
    if (!(refreshRate >= 1 && refreshRate <= 1000)) {
        error = "\"" + original + "\": the refresh rate must be between 1 and 1000 Hz";
        return std::nullopt;
    }
    return describeScreen(index, NSMakeRect(x, y, width, height), refreshRate);
}

} // namespace

// ---- Configuration ------------------------------------------------------------------------------

Configuration::Configuration()
    : screens{describeScreen(0, NSMakeRect(0, 0, 1440, 900), kDefaultRefreshRate)} {}

std::optional<std::vector<NSScreenDescription>> Configuration::parseScreens(std::string_view text,
                                                                            std::string& error) {
    std::vector<NSScreenDescription> screens;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Each piece's index is the count parsed so far, so display ids run 1, 2, 3 in list order.
        // An empty piece, such as one left by a trailing comma, fails to parse and ends the whole
        // list with its error.
        const auto screen = parseScreen(text.substr(0, comma), screens.size(), error);
        if (!screen) {
            return std::nullopt;
        }
        screens.push_back(*screen);
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return screens;
}

std::optional<Configuration> Configuration::fromEnvironment(std::string& error) {
    Configuration configuration;
    const char* screens = std::getenv("GLIMRA_HEADLESS_SCREENS");
    // Unset and empty both keep the default single screen.
    if (screens != nullptr && *screens != '\0') {
        auto parsed = parseScreens(screens, error);
        if (!parsed) {
            error = "GLIMRA_HEADLESS_SCREENS: " + error;
            return std::nullopt;
        }
        configuration.screens = std::move(*parsed);
    }
    return configuration;
}

// ---- Backend ------------------------------------------------------------------------------------

HeadlessBackend::HeadlessBackend(Configuration configuration)
    : configuration_(std::move(configuration)) {}

HeadlessBackend::~HeadlessBackend() {
    // Closing the loop drops its pending tasks and timers and makes later posts fail.
    loop_.close();
}

std::unique_ptr<Backend> HeadlessBackend::create(int& /*argc*/, char** /*argv*/,
                                                 std::string& error) {
    auto configuration = Configuration::fromEnvironment(error);
    if (!configuration) {
        return nullptr;
    }
    return std::make_unique<HeadlessBackend>(std::move(*configuration));
}

int HeadlessBackend::run() {
    return loop_.run();
}

void HeadlessBackend::quit(int status) {
    loop_.quit(status);
}

bool HeadlessBackend::post(std::function<void()> task) {
    return loop_.post(std::move(task));
}

bool HeadlessBackend::postAfter(double delay, std::function<void()> task) {
    // Negative, infinite and NaN delays all run as soon as possible.
    if (!std::isfinite(delay) || delay < 0) {
        delay = 0;
    }
    // Delays beyond a day are held at a day; no timer of ours needs longer.
    delay = std::min(delay, 86400.0);
    return loop_.postAfter(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(delay)),
                           std::move(task));
}

std::vector<NSScreenDescription> HeadlessBackend::screens() {
    // Returns a copy of the configured list.
    return configuration_.screens;
}

NSPoint HeadlessBackend::pointerLocation() {
    std::lock_guard lock(pointerMutex_);
    return pointer_;
}

void HeadlessBackend::setPointerLocation(NSPoint location) {
    std::lock_guard lock(pointerMutex_);
    pointer_ = location;
}

void HeadlessBackend::setCursorHidden(bool hidden) {
    cursorHidden_ = hidden;
}

void HeadlessBackend::setDisplaySleepPrevented(bool prevented, const std::string& reason) {
    // The counter rises on every call, even one that repeats the current state. The reason is kept
    // only while sleep is prevented.
    displaySleepPrevented_ = prevented;
    displaySleepReason_ = prevented ? reason : std::string();
    ++displaySleepChanges_;
}

void HeadlessBackend::setApplicationHidden(bool hidden) {
    applicationHidden_ = hidden;
}

bool HeadlessBackend::openURL(const std::string& url) {
    // Nothing is opened; each URL is recorded and reported as handled.
    openedURLs_.push_back(url);
    return true;
}

std::vector<std::string> HeadlessBackend::openedURLs() const {
    return openedURLs_;
}

std::unique_ptr<PlatformWindow> HeadlessBackend::createWindow(NSWindow& window, const NSRect& frame,
                                                              NSWindowStyleMask styleMask) {
    return std::make_unique<HeadlessWindow>(*this, window, frame, styleMask);
}

std::unique_ptr<PlatformGLContext>
HeadlessBackend::createGLContext(const gl::CGLPixelFormat& format, PlatformGLContext* share,
                                 bool surfaceOpaque, std::string& error) {
    if (!configuration_.openGL) {
        error = "this display offers no OpenGL";
        return nullptr;
    }
    // A request to share fails with an error instead of yielding an unshared context.
    if (share != nullptr) {
        error = "off-screen contexts do not share objects with other contexts";
        return nullptr;
    }
    // The context starts at 1×1 pixels, and update resizes it to the view once a view is set.
    auto context = gl::OffscreenContext::create(format, 1, 1, &error);
    if (!context) {
        return nullptr;
    }
    return std::make_unique<HeadlessGLContext>(std::move(context), surfaceOpaque);
}

void HeadlessBackend::orderFront(HeadlessWindow* window) {
    // Erasing first keeps each window in the list once. The back of the list is the front.
    std::erase(windows_, window);
    windows_.push_back(window);
}

void HeadlessBackend::remove(HeadlessWindow* window) {
    std::erase(windows_, window);
}

std::vector<HeadlessWindow*> HeadlessBackend::windowsInStackingOrder() const {
    std::vector<HeadlessWindow*> onScreen;
    if (applicationHidden_) {
        return onScreen;
    }
    // Walking backwards yields front to back, and the stable sort by descending level then keeps
    // that order inside a level. Example: windows_ [A level 0, B level 3, C level 0] reads C, B, A
    // and sorts to B, C, A.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if ((*it)->isShown() && !(*it)->isMiniaturized() && !(*it)->isClosed()) {
            onScreen.push_back(*it);
        }
    }
    std::stable_sort(
        onScreen.begin(), onScreen.end(),
        [](const HeadlessWindow* a, const HeadlessWindow* b) { return a->level() > b->level(); });
    return onScreen;
}

HeadlessWindow* HeadlessBackend::windowAtPoint(NSPoint location) const {
    for (HeadlessWindow* window : windowsInStackingOrder()) {
        // Windows that ignore mouse events are passed over, so a point can fall through to a
        // window behind them.
        if (!window->ignoresMouseEvents() && NSPointInRect(location, window->frame())) {
            return window;
        }
    }
    return nullptr;
}

// ---- Windows ------------------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, NSWindow& window, const NSRect& frame,
                               NSWindowStyleMask styleMask)
    : backend_(backend)
    , window_(window)
    , frame_(frame)
    , styleMask_(styleMask)
    , level_(window.level())
    , background_(window.backgroundColor()) {
    // A new window joins at the back and is not on screen until orderFront.
    backend_.windows_.push_back(this);
}

HeadlessWindow::~HeadlessWindow() {
    // Unregistering here keeps the backend's list free of pointers to destroyed windows.
    backend_.remove(this);
}

void HeadlessWindow::setFrame(const NSRect& frame, bool animate) {
    frame_ = frame;
    if (animate) {
        ++animatedFrameChanges_;
    }
}

void HeadlessWindow::orderFront() {
    shown_ = true;
    updateOnScreen();
    // The window moves to the front of the backend's list even when it was already shown.
    backend_.orderFront(this);
}

void HeadlessWindow::orderOut() {
    shown_ = false;
    updateOnScreen();
}

void HeadlessWindow::miniaturize() {
    miniaturized_ = true;
    updateOnScreen();
}

void HeadlessWindow::deminiaturize() {
    miniaturized_ = false;
    updateOnScreen();
}

void HeadlessWindow::close() {
    // closed_ is never cleared in this class, so from now on windowsInStackingOrder leaves the
    // window out.
    closed_ = true;
    shown_ = false;
    updateOnScreen();
}

void HeadlessWindow::updateOnScreen() {
    // The flag reads only the shown and miniaturised state, not whether the application is hidden.
    onScreen_->store(shown_ && !miniaturized_);
}

// ---- OpenGL -------------------------------------------------------------------------------------

HeadlessGLContext::HeadlessGLContext(std::unique_ptr<gl::OffscreenContext> context,
                                     bool surfaceOpaque)
    : context_(std::move(context))
    , surfaceOpaque_(surfaceOpaque)
    , madeOpaque_(surfaceOpaque) {}

void HeadlessGLContext::setView(const std::shared_ptr<NSView>& view) {
    // The view is held weakly, so the context does not keep it alive. update then fetches the
    // window flag and resizes.
    view_ = view;
    update();
}

bool HeadlessGLContext::flushBuffer() {
    context_->flushBuffer();
    std::lock_guard lock(windowMutex_);
    // A frame counts as presented only while a headless window of the view is on screen; without
    // one, the flush answers false.
    return windowOnScreen_ && windowOnScreen_->load();
}

void HeadlessGLContext::update() {
    const auto view = view_.lock();
    NSWindow* window = view ? view->window() : nullptr;
    auto* headlessWindow =
        window != nullptr ? dynamic_cast<HeadlessWindow*>(window->platformWindow()) : nullptr;
    {
        std::lock_guard lock(windowMutex_);
        // The flag is cleared to null when the view is gone, has no window, or its window is not a
        // headless one. The mutex guards this swap against flushBuffer.
        windowOnScreen_ = headlessWindow != nullptr ? headlessWindow->onScreen() : nullptr;
    }
    if (!view) {
        return;
    }
    // One point is one pixel here. Sizes outside what the context can hold are held at its limits.
    const auto pixels = [this](CGFloat points) {
        // Example: 300.7 points give 300 pixels, and 0.4 or NaN gives 1. Anything above
        // maximumSize is held there, and a maximum below 1 is treated as 1.
        const double limit = std::max(1.0, static_cast<double>(context_->maximumSize()));
        return std::isfinite(points) ? static_cast<int>(std::clamp(std::floor(points), 1.0, limit))
                                     : 1;
    };
    const NSSize size = view->frame().size;
    const int width = pixels(size.width);
    const int height = pixels(size.height);
    // Only a change in either side resizes the context.
    if (width != context_->pixelWidth() || height != context_->pixelHeight()) {
        context_->resize(width, height);
    }
}

} // namespace glimra::appkit::headless
