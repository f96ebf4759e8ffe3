/*
 * Tests of the window layer on the headless backend: the order of window, view and application
 * notifications, the size a delegate answers, minimum sizes, screen changes, activation, hiding,
 * miniaturizing and closing, what each style permits, window levels, how input is routed, and what
 * reaches the window system. Each test builds its own HeadlessApp, then drives windows through
 * their public methods or through the platform callbacks (platformFrameChanged,
 * platformCloseRequested) that stand for the window manager. LoggedWindow sends delegate, view and
 * frame-change messages into one MessageLog, so a single ElementsAre checks their interleaving.
 * HeadlessApp::platformOf reads back what the backend's window was told.
 */
#include "platform/appkit/application.h"
#include "platform/appkit/headless/headless_backend.h"
#include "platform/foundation/notification_center.h"
#include "tests/appkit/support/headless_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace glimra::appkit {
namespace {

using test::HeadlessApp;
using test::MessageLog;
using test::RecordingAppDelegate;
using test::RecordingView;
using test::RecordingWindowDelegate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A window whose delegate and content view write into one log, with the view's frame changes
// written there too.
struct LoggedWindow {
    // Members are built in declaration order, so the window exists before the view and delegate
    // are attached below. The log is captured by reference, so it must outlive this object; the
    // tests declare it first for that reason.
    LoggedWindow(MessageLog& log, const NSRect& content, NSWindowStyleMask style)
        : window(std::make_unique<NSWindow>(content, style, NSBackingStoreBuffered, false))
        , delegate(log)
        , view(std::make_shared<RecordingView>(log)) {
        window->setContentView(view);
        window->setDelegate(&delegate);
        // The observer is keyed by this and filtered to this view, so frame changes of other views
        // and other LoggedWindows never reach this log.
        foundation::NSNotificationCenter::defaultCenter().addObserver(
            this, NSViewFrameDidChangeNotification, view.get(),
            [&log](const foundation::NSNotification&) { log.add("viewFrameDidChange"); });
    }
    // The default center outlives each test; without this removal the lambda would still hold a
    // reference to a log that is gone.
    ~LoggedWindow() { foundation::NSNotificationCenter::defaultCenter().removeObserver(this); }

    std::unique_ptr<NSWindow> window;
    // The window keeps the delegate's address through setDelegate. A copy is impossible because of
    // the unique_ptr, and the user-declared destructor suppresses the implicit move, so that
    // address stays valid.
    RecordingWindowDelegate delegate;
    // Shared because setContentView takes a shared_ptr; the test keeps its own handle so it can
    // read the view's log and frame.
    std::shared_ptr<RecordingView> view;
};

// The four buttons a user needs for resizing, closing and miniaturizing, so the tests that use it
// are never refused on style.
constexpr NSWindowStyleMask kAllButtons =
    NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask | NSResizableWindowMask;

// A change of both origin and size is announced as will-move, will-resize, then the view's frame,
// then did-move and did-resize. A change of origin alone announces only the move, and an unchanged
// frame announces nothing.
TEST(WindowNotifications, SetFrameAnnouncesTheMoveAndTheResizeInOrder) {
    HeadlessApp app;
    MessageLog log;
    LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), kAllButtons);

    w.window->setFrame(NSMakeRect(50, 60, 640, 502), true);
    EXPECT_THAT(log.messages(),
                ElementsAre("windowWillMove", "windowWillResize", "viewFrameDidChange",
                            "windowDidMove", "windowDidResize"));
    // With no resizeAnswer set, the delegate answers the proposed size, so the backend receives
    // exactly the requested frame.
    EXPECT_EQ(HeadlessApp::platformOf(*w.window)->frame(), NSMakeRect(50, 60, 640, 502));

    log.clear();
    w.window->setFrameOrigin(NSMakePoint(70, 60));
    EXPECT_THAT(log.messages(), ElementsAre("windowWillMove", "windowDidMove"));

    log.clear();
    // Setting the current frame again must be a no-op, or observers would see spurious move and
    // resize pairs.
    w.window->setFrame(w.window->frame(), true);
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(WindowNotifications, TheSizeTheDelegateAnswersIsTheSizeTheWindowTakes) {
    HeadlessApp app;
    MessageLog log;
    LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), kAllButtons);
    // The window takes the delegate's answer instead of the 800x600 it was asked for, and keeps
    // the requested origin.
    w.delegate.resizeAnswer = NSMakeSize(640, 480);
    w.window->setFrame(NSMakeRect(100, 100, 800, 600), true);
    EXPECT_EQ(w.window->frame(), NSMakeRect(100, 100, 640, 480));
    EXPECT_EQ(HeadlessApp::platformOf(*w.window)->frame(), NSMakeRect(100, 100, 640, 480));
    // The content view is 22 points shorter than the frame, the same difference as 502 against 480
    // in the first test: 480 − 22 = 458.
    EXPECT_EQ(w.view->frame(), NSMakeRect(0, 0, 640, 458));
}

TEST(WindowNotifications, AUserResizeStopsAtTheMinimumSizeAndKeepsTheTopEdge) {
    HeadlessApp app;
    MessageLog log;
    LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), kAllButtons);
    // The minimum is forwarded to the backend as well as stored on the window.
    w.window->setMinSize(NSMakeSize(80, 45));
    EXPECT_EQ(HeadlessApp::platformOf(*w.window)->minSize(), NSMakeSize(80, 45));

    // The user drags the lower-right corner up and left, past the minimum.
    const double top = NSMaxY(w.window->frame());
    // A proposed origin of top − 10 with height 10 keeps the top edge at top, as it does when the
    // lower-right corner is dragged. Clamping raises the height to 45, so the origin drops to top
    // − 45 and the top stays put.
    w.window->platformFrameChanged(NSMakeRect(100, top - 10, 20, 10));
    EXPECT_EQ(w.window->frame(), NSMakeRect(100, top - 45, 80, 45));
    // The window system is told the frame it must keep.
    EXPECT_EQ(HeadlessApp::platformOf(*w.window)->frame(), NSMakeRect(100, top - 45, 80, 45));
    EXPECT_THAT(log.messages(),
                ElementsAre("windowWillMove", "windowWillResize", "viewFrameDidChange",
                            "windowDidMove", "windowDidResize"));

    // A window the user cannot resize is not held to a minimum: the window manager decided.
    MessageLog other;
    // Without NSResizableWindowMask the proposed 20x10 is taken as given, even though it is below
    // the minimum.
    LoggedWindow fixed(other, NSMakeRect(0, 0, 400, 300), NSTitledWindowMask);
    fixed.window->setMinSize(NSMakeSize(80, 45));
    fixed.window->platformFrameChanged(NSMakeRect(0, 0, 20, 10));
    EXPECT_EQ(fixed.window->frame(), NSMakeRect(0, 0, 20, 10));
}

TEST(WindowNotifications, MovingOntoAnotherScreenIsAnnounced) {
    headless::Configuration configuration;
    std::string error;
    // The screens are written as WxHX+Y, joined by commas, so the second screen spans x 1440 to
    // 2720. The dereference relies on the parse succeeding.
    configuration.screens =
        *headless::Configuration::parseScreens("1440x900+0+0,1280x1024+1440+0", error);
    HeadlessApp app(configuration);
    MessageLog log;
    LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), NSTitledWindowMask);
    // At x 1500 the 400-wide window lies wholly on the second screen, so the screen change follows
    // the did-move.
    w.window->setFrameOrigin(NSMakePoint(1500, 100));
    EXPECT_THAT(log.messages(),
                ElementsAre("windowWillMove", "windowDidMove", "windowDidChangeScreen"));
    EXPECT_EQ(w.window->screen()->frame(), NSMakeRect(1440, 0, 1280, 1024));
}

TEST(WindowNotifications, LaunchingActivatesTheApplicationThenMakesTheWindowKeyAndMain) {
    HeadlessApp app;
    MessageLog log;
    RecordingAppDelegate appDelegate(log);
    app.app().setDelegate(&appDelegate);
    LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), NSTitledWindowMask);
    // The first responder is chosen before the window shows, so the later key press has a target.
    w.window->makeFirstResponder(w.view.get());
    w.window->makeKeyAndOrderFront(nullptr);
    // Before launching, the window shows but cannot be key: the application is not active.
    EXPECT_THAT(log.messages(), ElementsAre("windowDidExpose"));
    EXPECT_FALSE(w.window->isKeyWindow());

    log.clear();
    app.launch();
    // The window messages arrive inside the application's will/did become-active pair.
    EXPECT_THAT(log.messages(), ElementsAre("applicationWillBecomeActive", "windowDidBecomeKey",
                                            "windowDidBecomeMain", "applicationDidBecomeActive"));
    EXPECT_TRUE(w.window->isKeyWindow());
    EXPECT_TRUE(w.window->isMainWindow());
    // The stacking order is front to back, so front() is the topmost window.
    EXPECT_EQ(app.backend().windowsInStackingOrder().front(), HeadlessApp::platformOf(*w.window));
}

TEST(WindowNotifications, HidingAndUnhidingTheApplication) {
    HeadlessApp app;
    MessageLog log;
    RecordingAppDelegate appDelegate(log);
    app.app().setDelegate(&appDelegate);
    LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), NSTitledWindowMask);
    w.window->makeKeyAndOrderFront(nullptr);
    app.launch();

    log.clear();
    app.app().hide(nullptr);
    // Hiding resigns activation inside the hide pair, and the window gives up key and main before
    // applicationDidResignActive.
    EXPECT_THAT(log.messages(), ElementsAre("applicationWillHide", "applicationWillResignActive",
                                            "windowDidResignKey", "windowDidResignMain",
                                            "applicationDidResignActive", "applicationDidHide"));
    EXPECT_TRUE(app.backend().isApplicationHidden());
    // Hidden windows leave the stacking order entirely.
    EXPECT_THAT(app.backend().windowsInStackingOrder(), IsEmpty());

    log.clear();
    app.app().unhide(nullptr);
    // Unhiding exposes the window before applicationDidUnhide, and only then reactivates the
    // application.
    EXPECT_THAT(log.messages(),
                ElementsAre("applicationWillUnhide", "windowDidExpose", "applicationDidUnhide",
                            "applicationWillBecomeActive", "windowDidBecomeKey",
                            "windowDidBecomeMain", "applicationDidBecomeActive"));
    EXPECT_FALSE(app.backend().isApplicationHidden());
}

TEST(WindowNotifications, MiniaturizingAndClosing) {
    HeadlessApp app;
    MessageLog log;
    LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), kAllButtons);
    // Here the application is active before the window is ordered front, so makeKeyAndOrderFront
    // makes it key at once.
    app.launch();
    w.window->makeKeyAndOrderFront(nullptr);

    log.clear();
    w.window->performMiniaturize(nullptr);
    EXPECT_THAT(log.messages(), ElementsAre("windowWillMiniaturize", "windowDidResignKey",
                                            "windowDidResignMain", "windowDidMiniaturize"));
    EXPECT_TRUE(HeadlessApp::platformOf(*w.window)->isMiniaturized());

    log.clear();
    // makeKeyAndOrderFront on a miniaturized window first deminiaturizes and exposes it, then
    // makes it key and main.
    w.window->makeKeyAndOrderFront(nullptr);
    EXPECT_THAT(log.messages(), ElementsAre("windowDidDeminiaturize", "windowDidExpose",
                                            "windowDidBecomeKey", "windowDidBecomeMain"));

    log.clear();
    // A delegate that refuses closing stops performClose after windowShouldClose, and the window
    // stays visible.
    w.delegate.shouldClose = false;
    w.window->performClose(nullptr);
    EXPECT_THAT(log.messages(), ElementsAre("windowShouldClose"));
    EXPECT_TRUE(w.window->isVisible());

    log.clear();
    w.delegate.shouldClose = true;
    // The window manager's close request goes through the same windowShouldClose check, then
    // windowWillClose, then resignation of key and main.
    w.window->platformCloseRequested();
    EXPECT_THAT(log.messages(), ElementsAre("windowShouldClose", "windowWillClose",
                                            "windowDidResignKey", "windowDidResignMain"));
    EXPECT_TRUE(HeadlessApp::platformOf(*w.window)->isClosed());
    // Once the only key window is closed, the application has no key window left.
    EXPECT_EQ(app.app().keyWindow(), nullptr);
}

TEST(WindowStyles, ButtonsTheStyleLacksRefuseTheirActions) {
    HeadlessApp app;
    app.launch();
    // Each style value from 0 to 15 gets a fresh log and window, so no state carries from one
    // style into the next.
    for (NSWindowStyleMask style = 0; style < 16; ++style) {
        MessageLog log;
        LoggedWindow w(log, NSMakeRect(100, 100, 400, 300), style);
        w.window->makeKeyAndOrderFront(nullptr);
        // A window may become key only when it is titled or resizable; for example, a
        // closable-only style stays non-key.
        const bool canBeKey = (style & (NSTitledWindowMask | NSResizableWindowMask)) != 0;
        EXPECT_EQ(w.window->isKeyWindow(), canBeKey) << style;
        EXPECT_EQ(w.window->respondsToAction("performClose:"), (style & NSClosableWindowMask) != 0);

        w.window->performMiniaturize(nullptr);
        // Miniaturizing is refused unless the style allows it; the deminiaturize call below
        // restores the window before the close check.
        EXPECT_EQ(w.window->isMiniaturized(), (style & NSMiniaturizableWindowMask) != 0) << style;
        w.window->deminiaturize(nullptr);
        w.window->platformCloseRequested(); // the window manager offers closing regardless
        EXPECT_EQ(HeadlessApp::platformOf(*w.window)->isClosed(),
                  (style & NSClosableWindowMask) != 0)
            << style;
    }
}

// A window that may become key and main whatever its style, as the player's window does.
class AlwaysKeyWindow : public NSWindow {
public:
    using NSWindow::NSWindow;
    // These overrides lift the style rule checked at 454, which would otherwise keep a borderless
    // window from becoming key or main.
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
};

TEST(WindowStyles, ABorderlessWindowThatMayBecomeKeyReceivesTheKeyboard) {
    HeadlessApp app;
    app.launch();
    MessageLog log;
    AlwaysKeyWindow window(NSMakeRect(0, 0, 200, 100), NSBorderlessWindowMask,
                           NSBackingStoreBuffered, false);
    auto view = std::make_shared<RecordingView>(log);
    window.setContentView(view);
    window.makeFirstResponder(view.get());
    window.makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(window.isKeyWindow());
    EXPECT_TRUE(window.isMainWindow());
    // pressKey routes through the application to the key window, whose first responder is the
    // view.
    test::pressKey(app, "a");
    EXPECT_THAT(log.messages(), ElementsAre("keyDown"));
}

TEST(WindowLevels, FiveDistinctLevelsInOrder) {
    const CGWindowLevel levels[] = {
        CGWindowLevelForKey(kCGDesktopWindowLevelKey), CGWindowLevelForKey(kCGNormalWindowLevelKey),
        CGWindowLevelForKey(kCGFloatingWindowLevelKey),
        CGWindowLevelForKey(kCGScreenSaverWindowLevelKey), CGShieldingWindowLevel()};
    // Starting from 1, each level is compared with the one before it, which proves the five levels
    // strictly increase.
    for (std::size_t i = 1; i < std::size(levels); ++i) {
        EXPECT_LT(levels[i - 1], levels[i]) << i;
    }
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(CGWindowStackingForLevel(levels[0]), CGWindowStacking::BelowOthers);
    EXPECT_EQ(CGWindowStackingForLevel(levels[1]), CGWindowStacking::Normal);
    EXPECT_EQ(CGWindowStackingForLevel(levels[2]), CGWindowStacking::AboveOthers);
    EXPECT_EQ(CGWindowStackingForLevel(levels[3]), CGWindowStacking::AboveEverything);
    // Both the screen-saver and shielding levels map to AboveEverything, so stacking alone cannot
    // tell them apart.
    EXPECT_EQ(CGWindowStackingForLevel(levels[4]), CGWindowStacking::AboveEverything);
}

TEST(WindowLevels, HigherLevelsStackAboveWindowsOrderedFrontLater) {
    HeadlessApp app;
    app.launch();
    NSWindow floating(NSMakeRect(0, 0, 100, 100), NSTitledWindowMask, NSBackingStoreBuffered,
                      false);
    NSWindow normal(NSMakeRect(50, 0, 100, 100), NSTitledWindowMask, NSBackingStoreBuffered, false);
    NSWindow desktop(NSMakeRect(0, 0, 300, 300), NSBorderlessWindowMask, NSBackingStoreBuffered,
                     false);
    floating.setLevel(CGWindowLevelForKey(kCGFloatingWindowLevelKey));
    desktop.setLevel(CGWindowLevelForKey(kCGDesktopWindowLevelKey));
    EXPECT_EQ(HeadlessApp::platformOf(floating)->level(), 3);
    // The order of orderFront calls would leave normal frontmost and floating at the back; the
    // level overrides that.
    floating.orderFront(nullptr);
    desktop.orderFront(nullptr);
    normal.orderFront(nullptr);
    EXPECT_THAT(app.backend().windowsInStackingOrder(),
                ElementsAre(HeadlessApp::platformOf(floating), HeadlessApp::platformOf(normal),
                            HeadlessApp::platformOf(desktop)));
    // Clicks reach the frontmost window under the pointer, and pass through one that ignores
    // mouse events.
    EXPECT_EQ(test::clickAt(app, NSMakePoint(75, 50)), &floating);
    floating.setIgnoresMouseEvents(true);
    // Once floating ignores mouse events the click passes through to normal. The point (250, 250)
    // is covered only by desktop's 300x300 frame.
    EXPECT_EQ(test::clickAt(app, NSMakePoint(75, 50)), &normal);
    EXPECT_EQ(test::clickAt(app, NSMakePoint(250, 250)), &desktop);
}

TEST(WindowInput, EventsReachTheViewTheWayThePlatformDeliversThem) {
    HeadlessApp app;
    app.launch();
    MessageLog log;
    LoggedWindow w(log, NSMakeRect(0, 0, 200, 100), NSTitledWindowMask);
    w.window->makeFirstResponder(w.view.get());
    NSWindow other(NSMakeRect(300, 0, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered, false);
    // Making the other window key first means the click below lands on a window that is not key.
    other.makeKeyAndOrderFront(nullptr);
    w.window->orderFront(nullptr);
    log.clear();

    // A click on the window that is not key makes it key; the click itself reaches the view only
    // if the view accepts the first mouse.
    test::clickAt(app, NSMakePoint(10, 10));
    EXPECT_TRUE(w.window->isKeyWindow());
    EXPECT_THAT(log.messages(),
                ElementsAre("windowDidBecomeKey", "windowDidBecomeMain", "mouseUp"));
    log.clear();
    // Making the other window key again means the second click is also an activating one, this
    // time with first mouse accepted.
    other.makeKeyAndOrderFront(nullptr);
    w.view->acceptFirstMouse = true;
    test::clickAt(app, NSMakePoint(10, 10));
    EXPECT_THAT(log.messages(),
                ElementsAre("windowDidResignKey", "windowDidResignMain", "windowDidBecomeKey",
                            "windowDidBecomeMain", "mouseDown", "mouseUp"));

    // Mouse-moved events come only once the window accepts them.
    log.clear();
    // This first mouse-moved event is dropped because the window does not yet accept mouse-moved
    // events, so the log holds just one mouseMoved.
    app.app().sendEvent(w.window.get(), test::mouseEvent(NSEventType::MouseMoved, {5, 5}));
    w.window->setAcceptsMouseMovedEvents(true);
    app.app().sendEvent(w.window.get(), test::mouseEvent(NSEventType::MouseMoved, {5, 5}));
    app.app().sendEvent(w.window.get(), test::mouseEvent(NSEventType::ScrollWheel, {5, 5}));
    // Button number 2 is neither left nor right, so it arrives as otherMouseDown.
    app.app().sendEvent(w.window.get(), test::mouseEvent(NSEventType::OtherMouseDown, {5, 5}, 2));
    test::pressKey(app, "a");
    EXPECT_THAT(log.messages(),
                ElementsAre("mouseMoved", "scrollWheel", "otherMouseDown", "keyDown"));

    // A window that ignores mouse events gets none.
    log.clear();
    w.window->setIgnoresMouseEvents(true);
    EXPECT_TRUE(HeadlessApp::platformOf(*w.window)->ignoresMouseEvents());
    // Even an event sent directly through the application is withheld from a window that ignores
    // mouse events.
    app.app().sendEvent(w.window.get(), test::mouseEvent(NSEventType::LeftMouseDown, {5, 5}));
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(WindowInput, ThePointerIsReadInScreenCoordinatesFromAnyThread) {
    HeadlessApp app;
    EXPECT_EQ(NSEvent::mouseLocation(), NSMakePoint(0, 0));
    // A negative x and a fractional y show that screen coordinates are returned unchanged, without
    // clamping or rounding.
    app.backend().setPointerLocation(NSMakePoint(-20, 1200.5));
    NSPoint seen;
    std::thread reader([&] { seen = NSEvent::mouseLocation(); });
    // Joining the thread before the check orders its write before the read of seen.
    reader.join();
    EXPECT_EQ(seen, NSMakePoint(-20, 1200.5));
}

TEST(WindowAppearance, SettersReachTheWindowSystem) {
    HeadlessApp app;
    NSWindow window(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered, false);
    window.setTitle("Orbit");
    window.setHasShadow(false);
    window.setOpaque(false);
    window.setBackgroundColor({0.1, 0.2, 0.3, 0.5, foundation::ColorSpace::SRGB});
    window.setAcceptsMouseMovedEvents(true);
    // The three-argument setFrame with the final true is counted by the backend as one animated
    // frame change.
    window.setFrame(NSMakeRect(0, 0, 400, 300), true, true);
    const auto* platform = HeadlessApp::platformOf(window);
    EXPECT_EQ(platform->title(), "Orbit");
    EXPECT_FALSE(platform->hasShadow());
    EXPECT_FALSE(platform->isOpaque());
    EXPECT_EQ(platform->backgroundColor(),
              (foundation::NSColor{0.1, 0.2, 0.3, 0.5, foundation::ColorSpace::SRGB}));
    EXPECT_TRUE(platform->acceptsMouseMovedEvents());
    EXPECT_EQ(platform->animatedFrameChanges(), 1);
}

TEST(WindowAppearance, InvalidFramesAreIgnored) {
    HeadlessApp app;
    NSWindow window(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered, false);
    const NSRect before = window.frame();
    // A NaN or infinite component makes the whole frame invalid, and the window keeps its previous
    // frame.
    window.setFrame(NSMakeRect(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10), true);
    window.setFrame(NSMakeRect(0, 0, std::numeric_limits<double>::infinity(), 10), true);
    EXPECT_EQ(window.frame(), before);
    // A negative size is clamped to zero while the requested origin (5, 5) is kept.
    window.setFrame(NSMakeRect(5, 5, -10, -10), true);
    EXPECT_EQ(window.frame(), NSMakeRect(5, 5, 0, 0));
}

} // namespace
} // namespace glimra::appkit
