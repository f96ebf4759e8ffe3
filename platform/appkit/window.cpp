/*
 * Implements a window on top of a backend window: geometry and frame/content conversions, frame
 * autosave in user defaults, appearance, content view and first responder, ordering, key status,
 * closing, miniaturising and input routing. Frame changes from the program and from the backend
 * both run through changeFrame, which keeps frame_, the backend window, the content view's frame,
 * the delegate and the notification centre in step. Each notification goes first to the delegate's
 * matching method and then to the default notification centre. mutex_ is taken only around frame_
 * and contentView_.
 */
#include "platform/appkit/window.h"

#include "platform/appkit/application.h"
#include "platform/appkit/backend.h"
#include "platform/appkit/memory_release.h"
#include "platform/foundation/user_defaults.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace glimra::appkit {

namespace {

// Key prefix in user defaults: a window autosaved as "Main" is stored under "NSWindow Frame Main".
constexpr std::string_view kAutosavePrefix = "NSWindow Frame ";
// A saved frame larger than this in either direction is no frame a window could have had.
constexpr CGFloat kLargestSavedSide = 1.0e5;

// Negative sides are clamped to zero and the origin is kept, so width -10 at x 5 becomes width 0
// at x 5.
NSRect sanitised(NSRect frame) {
    frame.size.width = std::max<CGFloat>(frame.size.width, 0);
    frame.size.height = std::max<CGFloat>(frame.size.height, 0);
    return frame;
}

// Sizes from outside, such as delegate answers and minimum sizes, are refused rather than clamped
// when they are NaN, infinite or negative.
bool validSize(const NSSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 0 &&
           size.height >= 0;
}

} // namespace

NSWindow::NSWindow(const NSRect& contentRect, NSWindowStyleMask style,
                   NSBackingStoreType /*backing*/, bool /*defer*/)
    : styleMask_(style)
    , level_(CGWindowLevelForKey(kCGNormalWindowLevelKey)) {
    // For a titled window the content rectangle grows by the title bar. A rectangle with any
    // non-finite value gives a zero frame instead.
    frame_ = NSRectIsFinite(contentRect) ? sanitised(frameRectForContentRect(contentRect, style))
                                         : NSZeroRect;
    // Without an application there is no backend window, so every later platform_ call is skipped
    // and screenID_ keeps its initial value.
    if (NSApp != nullptr) {
        NSApp->addWindow(this);
        platform_ = NSApp->backend().createWindow(*this, frame_, style);
        if (auto onScreen = screen()) {
            screenID_ = onScreen->displayID();
        }
    }
}

// Clears the content view's window and next responder, so a view that outlives this window does
// not point into it.
NSWindow::~NSWindow() {
    if (NSApp != nullptr) {
        NSApp->removeWindow(this);
    }
    if (contentView_) {
        contentView_->setWindow(nullptr);
    }
}

// ---- Geometry -----------------------------------------------------------------------------------

double NSWindow::titleBarHeight() {
    // Zero without an application, which makes the frame and content conversions identical even
    // for titled windows.
    return NSApp == nullptr ? 0.0 : NSApp->backend().titleBarHeight();
}

// Only the height loses the title bar; origin and width stay, so with y upward the bar is the top
// strip. With a 28-point bar, a frame 400 high gives content 372, and a frame 20 high gives 0
// rather than -8.
NSRect NSWindow::contentRectForFrameRect(const NSRect& frame, NSWindowStyleMask style) {
    if ((style & NSTitledWindowMask) == 0) {
        return frame;
    }
    NSRect content = frame;
    content.size.height = std::max<CGFloat>(frame.size.height - titleBarHeight(), 0);
    return content;
}

NSRect NSWindow::frameRectForContentRect(const NSRect& content, NSWindowStyleMask style) {
    if ((style & NSTitledWindowMask) == 0) {
        return content;
    }
    NSRect frame = content;
    frame.size.height = content.size.height + titleBarHeight();
    return frame;
}

NSRect NSWindow::contentRectForFrameRect(const NSRect& frame) const {
    return contentRectForFrameRect(frame, styleMask_);
}

NSRect NSWindow::frameRectForContentRect(const NSRect& content) const {
    return frameRectForContentRect(content, styleMask_);
}

NSRect NSWindow::frame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

void NSWindow::setFrame(const NSRect& frame, bool /*display*/, bool animate) {
    changeFrame(frame, animate, Change::Program);
}

void NSWindow::setFrameOrigin(const NSPoint& origin) {
    setFrame(NSRect{origin, frame().size}, true);
}

// The single path for every frame change: Program from setFrame, User from frames the backend
// reports. Will-move goes out before frame_ changes, did-move and did-resize after it, and the
// screen check and autosave run last so they see the new frame.
void NSWindow::changeFrame(NSRect target, bool animate, Change change) {
    // A closed window ignores frame changes, and so does any target with a non-finite value.
    if (closed_ || !NSRectIsFinite(target)) {
        return;
    }
    // The frame as asked for is kept so the code can tell later whether sanitising, the minimum
    // size or the delegate altered it.
    const NSRect reported = target;
    target = sanitised(target);
    const NSRect old = frame();
    // Resizing by the user keeps the top edge where it is; the window grows or shrinks downward.
    const auto resizeKeepingTop = [&](const NSSize& size) {
        // Only user resizes move the origin: y rises by the height lost, which keeps the top edge
        // fixed. Shrinking y 100, height 300 to height 250 gives y 150, with the top still at 400.
        if (change == Change::User) {
            target.origin.y += target.size.height - size.height;
        }
        target.size = size;
    };
    // The minimum size applies only to user resizes of a resizable window; setFrame from the
    // program may go below minSize_.
    if (change == Change::User && (styleMask_ & NSResizableWindowMask) != 0) {
        resizeKeepingTop(NSSize{std::max(target.size.width, minSize_.width),
                                std::max(target.size.height, minSize_.height)});
    }
    bool moves = !NSEqualPoints(target.origin, old.origin);
    const bool resizes = !NSEqualSizes(target.size, old.size);
    if (!moves && !resizes) {
        // Nothing moved or resized, but the user's reported frame was corrected (for instance
        // raised to minSize_), so the backend is given the corrected frame without animation.
        if (change == Change::User && !NSEqualRects(target, reported) && platform_) {
            platform_->setFrame(target, false);
        }
        return;
    }
    if (moves) {
        notify(NSWindowWillMoveNotification, &NSWindowDelegate::windowWillMove);
    }
    // The delegate may answer another size; an invalid answer or the same size is ignored. For
    // user resizes the answer also keeps the top edge, which can turn a pure resize into a move,
    // so will-move is sent then if it was not already.
    if (resizes && delegate_ != nullptr) {
        const NSSize answer = delegate_->windowWillResize(this, target.size);
        if (validSize(answer) && !NSEqualSizes(answer, target.size)) {
            resizeKeepingTop(answer);
            if (!moves && !NSEqualPoints(target.origin, old.origin)) {
                moves = true;
                notify(NSWindowWillMoveNotification, &NSWindowDelegate::windowWillMove);
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        frame_ = target;
    }
    // Program changes always reach the backend; user changes reach it only when this code altered
    // the reported frame, since the backend already shows what it reported.
    if (platform_ && (change == Change::Program || !NSEqualRects(target, reported))) {
        platform_->setFrame(target, animate);
    }
    if (auto view = contentView()) {
        const NSRect content = contentRectForFrameRect(target);
        // The content view fills the content area at (0, 0) in content coordinates.
        view->setFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
    }
    if (moves) {
        notify(NSWindowDidMoveNotification, &NSWindowDelegate::windowDidMove);
    }
    // Compared again rather than using resizes: a delegate answer equal to the old size leaves
    // nothing resized, so no did-resize is sent.
    if (!NSEqualSizes(target.size, old.size)) {
        notify(NSWindowDidResizeNotification, &NSWindowDelegate::windowDidResize);
        releaseFreedMemoryOnceSizeSettles();
    }
    checkScreen();
    saveFrame();
}

// Centres horizontally in the visible frame and puts two thirds of the free height below the
// window. A visible height of 900 and a window of 300 give freeHeight 600 and y = area.y + 400,
// leaving 200 above and 400 below. A window taller than the area gets its top edge at the area's
// top.
void NSWindow::center() {
    auto onScreen = screen();
    // A window on no screen uses the main screen instead; with no screens at all the window stays
    // where it is.
    if (!onScreen) {
        onScreen = NSScreen::mainScreen();
    }
    if (!onScreen) {
        return;
    }
    const NSRect area = onScreen->visibleFrame();
    const NSRect current = frame();
    const CGFloat freeHeight = area.size.height - current.size.height;
    const CGFloat x = area.origin.x + (area.size.width - current.size.width) / 2;
    const CGFloat y =
        freeHeight >= 0 ? area.origin.y + freeHeight * 2 / 3 : area.origin.y + freeHeight;
    setFrameOrigin(NSMakePoint(x, y));
}

// Uses a new screens() list on each call; null when the frame overlaps no screen.
std::shared_ptr<const NSScreen> NSWindow::screen() const {
    return NSScreen::screenForRect(frame(), NSScreen::screens());
}

// Display IDs are compared rather than screen objects, because each screens() call makes new
// objects. Leaving every screen counts as a change to kCGNullDirectDisplay.
void NSWindow::checkScreen() {
    const auto onScreen = screen();
    const CGDirectDisplayID id = onScreen ? onScreen->displayID() : kCGNullDirectDisplay;
    if (id != screenID_) {
        screenID_ = id;
        notify(NSWindowDidChangeScreenNotification, &NSWindowDelegate::windowDidChangeScreen);
    }
}

void NSWindow::setMinSize(const NSSize& size) {
    // An invalid size is ignored. The current frame is not adjusted here; changeFrame enforces
    // minSize_ only on the next user resize.
    if (!validSize(size)) {
        return;
    }
    minSize_ = size;
    if (platform_) {
        platform_->setMinSize(size);
    }
}

// ---- Frame autosave -----------------------------------------------------------------------------

std::string NSWindow::stringWithSavedFrame(const NSRect& frame) {
    // Gives four space-separated numbers, x y width height, in to_chars' shortest form that reads
    // back exactly: a frame at (10, 20.5) sized 800 by 600 gives "10 20.5 800 600".
    std::string text;
    const std::array<CGFloat, 4> values{frame.origin.x, frame.origin.y, frame.size.width,
                                        frame.size.height};
    for (const CGFloat value : values) {
        std::array<char, 32> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        if (!text.empty()) {
            text += ' ';
        }
        text.append(buffer.data(), result.ptr);
    }
    return text;
}

// Reads the stringWithSavedFrame form. Spaces before each number are skipped, and text after the
// fourth number is ignored.
std::optional<NSRect> NSWindow::savedFrameFromString(std::string_view text) {
    std::array<CGFloat, 4> values{};
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    for (CGFloat& value : values) {
        while (cursor < end && *cursor == ' ') {
            ++cursor;
        }
        const auto result = std::from_chars(cursor, end, value);
        // A missing or unparsable number, or a value that parses as infinity or NaN, rejects the
        // whole string.
        if (result.ec != std::errc() || !std::isfinite(value)) {
            return std::nullopt;
        }
        cursor = result.ptr;
    }
    const NSRect frame = NSMakeRect(values[0], values[1], values[2], values[3]);
    // A side that is zero or negative, or larger than kLargestSavedSide, is refused.
    if (!(frame.size.width > 0 && frame.size.height > 0) || frame.size.width > kLargestSavedSide ||
        frame.size.height > kLargestSavedSide) {
        return std::nullopt;
    }
    return frame;
}

// False for an empty name, no stored string, an unreadable string, or a saved frame that overlaps
// no current screen, so a window is not restored onto a screen that is gone.
bool NSWindow::setFrameUsingName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    const auto saved = foundation::NSUserDefaults::standardUserDefaults().objectForKey(
        std::string(kAutosavePrefix) + std::string(name));
    const std::string* text = saved.stringValue();
    if (text == nullptr) {
        return false;
    }
    const auto restored = savedFrameFromString(*text);
    if (!restored || !NSScreen::screenForRect(*restored, NSScreen::screens())) {
        return false;
    }
    // Goes through setFrame as a program change, which also saves the frame again under this
    // window's own autosave name, if it has one.
    setFrame(*restored, true);
    return true;
}

// The same name again succeeds without saving, and a name another window of the application uses
// is refused. An empty name stops autosaving; a new name saves the current frame at once.
bool NSWindow::setFrameAutosaveName(std::string_view name) {
    if (name == autosaveName_) {
        return true;
    }
    if (!name.empty() && NSApp != nullptr) {
        for (const NSWindow* other : NSApp->windows()) {
            if (other != this && other->autosaveName_ == name) {
                return false;
            }
        }
    }
    autosaveName_ = std::string(name);
    saveFrame();
    return true;
}

void NSWindow::saveFrame() {
    if (autosaveName_.empty()) {
        return;
    }
    foundation::NSUserDefaults::standardUserDefaults().setObject(
        foundation::Object::string(stringWithSavedFrame(frame())),
        std::string(kAutosavePrefix) + autosaveName_);
}

// ---- Appearance ---------------------------------------------------------------------------------

template <class T, class Setter>
void NSWindow::setAppearance(T& field, const T& value, Setter setter) {
    // The value is stored even without a backend window, and the backend is called only on a real
    // change.
    if (value == field) {
        return;
    }
    field = value;
    if (platform_) {
        ((*platform_).*setter)(field);
    }
}

void NSWindow::setLevel(CGWindowLevel level) {
    setAppearance(level_, level, &PlatformWindow::setLevel);
}

void NSWindow::setTitle(const std::string& title) {
    setAppearance(title_, title, &PlatformWindow::setTitle);
}

void NSWindow::setHasShadow(bool hasShadow) {
    setAppearance(hasShadow_, hasShadow, &PlatformWindow::setHasShadow);
}

void NSWindow::setOpaque(bool opaque) {
    setAppearance(opaque_, opaque, &PlatformWindow::setOpaque);
}

void NSWindow::setBackgroundColor(const foundation::NSColor& color) {
    setAppearance(backgroundColor_, color, &PlatformWindow::setBackgroundColor);
}

void NSWindow::setIgnoresMouseEvents(bool ignores) {
    setAppearance(ignoresMouseEvents_, ignores, &PlatformWindow::setIgnoresMouseEvents);
}

void NSWindow::setAcceptsMouseMovedEvents(bool accepts) {
    setAppearance(acceptsMouseMovedEvents_, accepts, &PlatformWindow::setAcceptsMouseMovedEvents);
}

// ---- Content and responders ---------------------------------------------------------------------

std::shared_ptr<NSView> NSWindow::contentView() const {
    std::lock_guard lock(mutex_);
    return contentView_;
}

void NSWindow::setContentView(std::shared_ptr<NSView> view) {
    auto old = contentView();
    if (old == view) {
        return;
    }
    if (view && view->window() != nullptr) {
        view->window()->setContentView(nullptr);
    }
    if (old) {
        if (firstResponder_ == old.get()) {
            firstResponder_ = nullptr;
        }
        old->setWindow(nullptr);
    }
    {
        std::lock_guard lock(mutex_);
        contentView_ = view;
    }
    if (view) {
        view->setWindow(this);
        const NSRect content = contentRectForFrameRect(frame());
        view->setFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
    }
}

bool NSWindow::makeFirstResponder(NSResponder* responder) {
    // Asking for the window itself clears the first responder.
    if (responder == this) {
        responder = nullptr;
    }
    if (responder == firstResponder_) {
        return true;
    }
    // An old first responder that refuses to resign leaves everything as it was and gives false. A
    // new one that refuses to become first leaves none, yet the call still gives true.
    if (firstResponder_ != nullptr && !firstResponder_->resignFirstResponder()) {
        return false;
    }
    firstResponder_ = nullptr;
    if (responder != nullptr && responder->becomeFirstResponder()) {
        firstResponder_ = responder;
    }
    return true;
}

// ---- Ordering, key and main ---------------------------------------------------------------------

bool NSWindow::isKeyWindow() const {
    return NSApp != nullptr && NSApp->keyWindow() == this;
}

bool NSWindow::isMainWindow() const {
    return NSApp != nullptr && NSApp->mainWindow() == this;
}

bool NSWindow::canBecomeKeyWindow() const {
    // Windows that are neither titled nor resizable can become neither key nor main.
    return (styleMask_ & (NSTitledWindowMask | NSResizableWindowMask)) != 0;
}

bool NSWindow::canBecomeMainWindow() const {
    return (styleMask_ & (NSTitledWindowMask | NSResizableWindowMask)) != 0;
}

void NSWindow::makeKeyAndOrderFront(const void* sender) {
    // Ordered first, so a miniaturised window is restored and shown before it is made key.
    orderFront(sender);
    makeKeyWindow();
}

void NSWindow::orderFront(const void* sender) {
    if (closed_) {
        return;
    }
    if (miniaturized_) {
        deminiaturize(sender);
    }
    show();
}

void NSWindow::show() {
    const bool wasVisible = visible_;
    visible_ = true;
    if (platform_) {
        platform_->orderFront();
    }
    // Expose is sent only when the window was not visible before and the application is not
    // hidden; a visible window is only reordered in the backend.
    if (!wasVisible && (NSApp == nullptr || !NSApp->isHidden())) {
        notify(NSWindowDidExposeNotification, &NSWindowDelegate::windowDidExpose);
    }
}

void NSWindow::orderOut(const void* /*sender*/) {
    // The application is told the window left the screen only when it was visible.
    if (!visible_) {
        return;
    }
    visible_ = false;
    if (platform_) {
        platform_->orderOut();
    }
    if (NSApp != nullptr) {
        NSApp->windowLeftScreen(this);
    }
}

void NSWindow::makeKeyWindow() {
    // Closed windows and windows that cannot become key are skipped; otherwise the backend is
    // asked first, then the application.
    if (closed_ || !canBecomeKeyWindow()) {
        return;
    }
    if (platform_) {
        platform_->makeKey();
    }
    if (NSApp != nullptr) {
        NSApp->windowWantsKey(this);
    }
}

// ---- Closing and miniaturising ------------------------------------------------------------------

void NSWindow::performClose(const void* /*sender*/) {
    // Only closable windows, and the delegate may refuse; close() itself makes neither check.
    if (closed_ || (styleMask_ & NSClosableWindowMask) == 0) {
        return;
    }
    if (delegate_ != nullptr && !delegate_->windowShouldClose(this)) {
        return;
    }
    close();
}

void NSWindow::close() {
    if (closed_) {
        return;
    }
    // Will-close goes out while the window is still open. Later calls return at once, so it is
    // sent only once.
    notify(NSWindowWillCloseNotification, &NSWindowDelegate::windowWillClose);
    closed_ = true;
    visible_ = false;
    if (platform_) {
        platform_->close();
    }
    if (NSApp != nullptr) {
        NSApp->windowLeftScreen(this);
    }
}

void NSWindow::performMiniaturize(const void* sender) {
    if ((styleMask_ & NSMiniaturizableWindowMask) != 0) {
        miniaturize(sender);
    }
}

void NSWindow::miniaturize(const void* /*sender*/) {
    if (closed_ || miniaturized_) {
        return;
    }
    // Will and did notifications come before and after the state change and the backend call.
    notify(NSWindowWillMiniaturizeNotification, &NSWindowDelegate::windowWillMiniaturize);
    miniaturized_ = true;
    if (platform_) {
        platform_->miniaturize();
    }
    if (NSApp != nullptr) {
        NSApp->windowLeftScreen(this);
    }
    notify(NSWindowDidMiniaturizeNotification, &NSWindowDelegate::windowDidMiniaturize);
}

void NSWindow::deminiaturize(const void* /*sender*/) {
    if (closed_ || !miniaturized_) {
        return;
    }
    miniaturized_ = false;
    if (platform_) {
        platform_->deminiaturize();
    }
    notify(NSWindowDidDeminiaturizeNotification, &NSWindowDelegate::windowDidDeminiaturize);
    // Expose follows only for a window that is ordered in while the application is not hidden; the
    // window then asks to become key.
    if (visible_ && (NSApp == nullptr || !NSApp->isHidden())) {
        notify(NSWindowDidExposeNotification, &NSWindowDelegate::windowDidExpose);
    }
    makeKeyWindow();
}

// ---- Input --------------------------------------------------------------------------------------

void NSWindow::sendEvent(const NSEvent& event) {
    // Key events go to the first responder, and mouse-moved events only when accepted and not
    // ignored. Every other event goes to the content view, or to the window's own chain when there
    // is none.
    if (closed_) {
        return;
    }
    switch (event.type) {
    case NSEventType::KeyDown:
    case NSEventType::KeyUp:
    case NSEventType::FlagsChanged:
        firstResponder()->dispatch(event);
        return;
    case NSEventType::MouseMoved:
        if (acceptsMouseMovedEvents_ && !ignoresMouseEvents_) {
            firstResponder()->dispatch(event);
        }
        return;
    case NSEventType::LeftMouseDown:
    case NSEventType::RightMouseDown:
    case NSEventType::OtherMouseDown:
        if (ignoresMouseEvents_) {
            return;
        }
        // A click on a window that is not key activates the application and makes the window key.
        // The click reaches the view only if it accepts first mouse, and with no content view it
        // is dropped.
        if (!isKeyWindow()) {
            if (NSApp != nullptr && !NSApp->isActive()) {
                NSApp->activateIgnoringOtherApps(true);
            }
            makeKeyWindow();
            const auto view = contentView();
            if (!view || !view->acceptsFirstMouse(&event)) {
                return;
            }
        }
        break;
    default:
        // Ups, drags, scrolling and tablet events are dropped while the window ignores mouse
        // events.
        if (ignoresMouseEvents_) {
            return;
        }
        break;
    }
    if (const auto view = contentView()) {
        view->dispatch(event);
    } else {
        dispatch(event);
    }
}

bool NSWindow::tryToPerform(std::string_view action, const void* sender) {
    // Actions this window does not answer for, including closing a window that is not closable,
    // pass on along the chain. A known action gives true even when performing it changes nothing,
    // for example when the delegate refuses to close.
    if (!respondsToAction(action)) {
        return NSResponder::tryToPerform(action, sender);
    }
    if (action == "performClose:") {
        performClose(sender);
    } else if (action == "performMiniaturize:") {
        performMiniaturize(sender);
    } else if (action == "miniaturize:") {
        miniaturize(sender);
    } else if (action == "deminiaturize:") {
        deminiaturize(sender);
    } else if (action == "makeKeyAndOrderFront:") {
        makeKeyAndOrderFront(sender);
    } else if (action == "orderFront:") {
        orderFront(sender);
    } else if (action == "orderOut:") {
        orderOut(sender);
    }
    return true;
}

bool NSWindow::respondsToAction(std::string_view action) const {
    // The action names here must match tryToPerform's; an action listed only here would give true
    // with no effect.
    if (action == "performClose:") {
        return (styleMask_ & NSClosableWindowMask) != 0;
    }
    if (action == "performMiniaturize:") {
        return (styleMask_ & NSMiniaturizableWindowMask) != 0;
    }
    if (action == "miniaturize:" || action == "deminiaturize:" ||
        action == "makeKeyAndOrderFront:" || action == "orderFront:" || action == "orderOut:") {
        return true;
    }
    return NSResponder::respondsToAction(action);
}

// ---- Backend entry points -----------------------------------------------------------------------

void NSWindow::platformFrameChanged(const NSRect& frame) {
    // Backend frames run as user changes, so the minimum size, the delegate and top-edge anchoring
    // all apply.
    changeFrame(frame, false, Change::User);
}

void NSWindow::platformDidBecomeKey() {
    // The backend's key status is passed on only for windows that may become key; resigning clears
    // the key window only if it is still this one.
    if (NSApp != nullptr && canBecomeKeyWindow()) {
        NSApp->windowWantsKey(this);
    }
}

void NSWindow::platformDidResignKey() {
    if (NSApp != nullptr && NSApp->keyWindow() == this) {
        NSApp->setKeyWindow(nullptr);
    }
}

void NSWindow::platformCloseRequested() {
    // The close button goes through performClose, so the style mask and the delegate can refuse
    // it.
    performClose(nullptr);
}

void NSWindow::platformDidMiniaturize() {
    if (closed_ || miniaturized_) {
        return;
    }
    // Unlike miniaturize(), the backend is not called here, since it reported the change itself.
    notify(NSWindowWillMiniaturizeNotification, &NSWindowDelegate::windowWillMiniaturize);
    miniaturized_ = true;
    if (NSApp != nullptr) {
        NSApp->windowLeftScreen(this);
    }
    notify(NSWindowDidMiniaturizeNotification, &NSWindowDelegate::windowDidMiniaturize);
}

void NSWindow::platformDidDeminiaturize() {
    if (closed_ || !miniaturized_) {
        return;
    }
    miniaturized_ = false;
    notify(NSWindowDidDeminiaturizeNotification, &NSWindowDelegate::windowDidDeminiaturize);
    // Unlike deminiaturize(), expose is sent without a visibility check and the window is not made
    // key.
    notify(NSWindowDidExposeNotification, &NSWindowDelegate::windowDidExpose);
}

void NSWindow::platformDidExpose() {
    if (!closed_) {
        notify(NSWindowDidExposeNotification, &NSWindowDelegate::windowDidExpose);
    }
}

void NSWindow::platformScreensChanged() {
    checkScreen();
}

void NSWindow::notify(std::string_view name,
                      void (NSWindowDelegate::*message)(const foundation::NSNotification&)) {
    // The delegate hears first, then the default centre's observers; the object is the window.
    const foundation::NSNotification notification{std::string(name), this, {}};
    if (delegate_ != nullptr) {
        (delegate_->*message)(notification);
    }
    foundation::NSNotificationCenter::defaultCenter().postNotification(notification);
}

} // namespace glimra::appkit
