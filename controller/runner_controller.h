#pragma once

#include "controller/statistics.h"
#include "engine/composition.h"
#include "engine/renderer.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/graphics.h"
#include "platform/appkit/opengl.h"
#include "platform/appkit/power.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/object.h"
#include "platform/gl/cgl.h"
#include "platform/runtime/runtime.h"
#include "view/runner_view.h"
#include "view/runner_window.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The player's controller: the one object that builds the player at start-up (awakeFromNib),
// renders the composition once per display refresh and for every application and window
// notification, carries out what a composition that speaks the application protocol asks for,
// and relays the application's and the window's notifications to it.
//
// The main interface creates it by its runtime class name, "RunnerController"; registerClasses()
// puts that class (and the view's) into the runtime, once, from the player's entry.
//
// Threads. Everything runs on the main thread except renderAtTime, which the display link calls on
// its own thread before each refresh; the main thread renders (notification frames) only while the
// link is stopped, so frames never overlap. Two locks, never held together: the view's lock guards
// its event queue, the controller's lock guards the output pair (_winDictOutput, _appDictOutput).

namespace glimra::controller {

// Puts the classes "RunnerController" (class method "new"; instance methods "awakeFromNib",
// "showHelp:", "compositionObeysProtocol") and "RunnerView" into the runtime. Idempotent.
void registerClasses();

// A rectangle of single-precision floats, as the controller keeps a saved window frame.
struct FloatRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    // The rectangle narrowed to floats (values beyond float's range become infinities).
    static FloatRect fromRect(const appkit::NSRect& rect);
    appkit::NSRect rect() const;
};

// The window levels a composition chooses from by index: desktop, normal, floating, screen saver
// and the display-capture shield.
using WindowLevelTable = std::array<appkit::CGWindowLevel, 5>;

// Process-wide values that set-up measures: the height a title bar adds above a window's content,
// and the window-level table.
float titleBarHeight();
const WindowLevelTable& windowLevelTable();

// Files a composition names by a relative path are looked up beside its composition resource in
// the bundle; a program that plays a composition file in place (glimra-play) names that file here
// instead, so they are looked up beside it. Empty (the default) for the resource. Set before
// set-up, on the main thread.
void setCompositionSourcePath(std::string path);

// What the controller lets a composition store in the user defaults: a value whose binary
// property-list encoding is larger than maxPreferenceValueBytes is refused, and so is a write that
// would take everything the composition stored past maxPreferencesBytes. At most
// maxPreferenceWritesPerUpdate values are written by one output application; further changed
// values wait for the next one, so a composition that changes thousands of keys a frame cannot
// stall the main thread.
inline constexpr std::size_t maxPreferenceValueBytes = std::size_t{64} << 10;
inline constexpr std::size_t maxPreferencesBytes = std::size_t{1} << 20;
inline constexpr std::size_t maxPreferenceWritesPerUpdate = 64;

class RunnerController final : public runtime::RuntimeObject,
                               public appkit::NSApplicationDelegate,
                               public appkit::NSWindowDelegate,
                               public std::enable_shared_from_this<RunnerController> {
public:
    explicit RunnerController(runtime::Class* cls);
    // For programs whose main loop ends without terminating (tests): stops and releases the
    // display link first, so no frame is under way, then the renderer, then the context it uses.
    ~RunnerController() override;
    RunnerController(const RunnerController&) = delete;
    RunnerController& operator=(const RunnerController&) = delete;

    // ---- Set-up ----
    // Builds the player: measures the title bar and the window levels, makes the protocol input
    // dictionaries, becomes the application's delegate, loads the bundle's plug-ins and the
    // composition (quitting when there is none, or it cannot be loaded), names the menus after
    // the composition, opens the window it asks for with its OpenGL context and renderer, and
    // starts the display link. Main thread, once.
    void awakeFromNib();

    // ---- Frames ----
    // Renders one frame for the time stamp: samples the pointer, hands the composition at most one
    // queued event and, for a protocol composition, its window geometry and the input
    // dictionaries; presents the frame; swaps in the composition's outputs and asks the main
    // thread to apply them. The display link's thread, or the main thread with the link stopped.
    void renderAtTime(const appkit::CVTimeStamp* timeStamp);
    // The content view's frame changed: the context and its viewport follow, with a running link
    // paused around the work. Main thread.
    void updateRenderView(const foundation::NSNotification& notification);
    // Carries out the latest outputs of a protocol composition on the user defaults, the
    // application, the cursor and the window. Main thread.
    void applyUpdates();

    // ---- Keeping the display awake ----
    // Holds a power assertion that keeps the display awake while the window is in full screen,
    // and for as long as the composition plays when its file asks for it
    // (velorn.mt.preventsDisplaySleep); releases it otherwise. Main thread.
    void updateDisplaySleep();
    // Releases the assertion, whatever the window does (the application is quitting). Main thread.
    void allowDisplaySleep();

    // ---- Playing a new version ----
    // Plays the composition now in the bundle's resource in place of the one playing, in the same
    // window, OpenGL context and display link: loads it and, when it loads, stops the link, makes
    // its renderer, replaces the composition and whether it speaks the application protocol,
    // starts its time again and restarts a link that was running. The window keeps its frame,
    // style and whatever the previous composition asked of it; the menus keep their names, and
    // plug-ins are not loaded again. False, after a log line, when the new composition does not
    // load or no renderer can be made for it: the previous one goes on playing. Main thread, after
    // set-up.
    bool reloadComposition();

    // ---- Help ----
    // Opens the address under "helpURL" in the main bundle's information dictionary: nothing for
    // a missing value, one that is not a string, shorter than 8 characters or no absolute URL.
    void showHelp(const void* sender);

    // ---- Application notifications: each renders one frame with its flag set ----
    void applicationWillHide(const foundation::NSNotification& notification) override;
    void applicationDidHide(const foundation::NSNotification& notification) override;
    void applicationWillUnhide(const foundation::NSNotification& notification) override;
    void applicationDidUnhide(const foundation::NSNotification& notification) override;
    void applicationWillBecomeActive(const foundation::NSNotification& notification) override;
    void applicationDidBecomeActive(const foundation::NSNotification& notification) override;
    void applicationWillResignActive(const foundation::NSNotification& notification) override;
    void applicationDidResignActive(const foundation::NSNotification& notification) override;
    // Leaves the display link stopped, lets the display sleep again and writes the user defaults
    // to disk.
    void applicationWillTerminate(const foundation::NSNotification& notification) override;

    // ---- Window notifications: each renders one frame with its flag set ----
    void windowDidBecomeKey(const foundation::NSNotification& notification) override;
    void windowDidResignKey(const foundation::NSNotification& notification) override;
    void windowDidBecomeMain(const foundation::NSNotification& notification) override;
    void windowDidResignMain(const foundation::NSNotification& notification) override;
    void windowWillMiniaturize(const foundation::NSNotification& notification) override;
    void windowDidMiniaturize(const foundation::NSNotification& notification) override;
    void windowWillMove(const foundation::NSNotification& notification) override;
    void windowDidMove(const foundation::NSNotification& notification) override;
    // Answers the proposed size unchanged.
    appkit::NSSize windowWillResize(appkit::NSWindow* window, appkit::NSSize frameSize) override;
    void windowDidResize(const foundation::NSNotification& notification) override;
    void windowDidChangeScreen(const foundation::NSNotification& notification) override;
    void windowDidExpose(const foundation::NSNotification& notification) override;
    // Leaves the display link stopped and asks the application to terminate.
    void windowWillClose(const foundation::NSNotification& notification) override;

    // The controller's own lock, guarding the output pair.
    std::recursive_mutex& lock() { return lock_; }

    // The statistics GLIMRA_STATS asks for, read when the controller is made; null when it is
    // off. They are reported when the application terminates, or else when the controller goes.
    PlayerStatistics* statistics() const { return statistics_.get(); }

    // ---- State ----
    // Set at set-up and read by the frames and the output application, on the threads and under
    // the locks described above; open for reading by tests.

    // The composition: read during set-up, replaced by reloadComposition.
    std::shared_ptr<engine::QCComposition> composition;
    // Changes after set-up only when reloadComposition replaces the composition, the link stopped.
    bool compositionObeysProtocol = false;
    bool _bordered = false;  // the window has a title bar
    FloatRect _windowedSize; // the frame saved on entering full screen
    bool _isFullScreen = false;
    std::uint32_t _motionLockout = 0; // output applications left that ignore "windowFrame"
    // The frame "windowFrame" last asked the window for, and the window's frame then (until it
    // got the one asked).
    appkit::NSRect _lastFrameRequest{};
    std::optional<appkit::NSRect> _frameBeforeRequest;
    foundation::Object compositionDict; // the file's root; as composition
    foundation::Dictionary _winDictInput;
    foundation::Dictionary _appDictInput;
    foundation::Object _winDictOutput; // the latest frame's outputs; under lock()
    foundation::Object _appDictOutput;
    foundation::Object _prefs; // snapshot of the user defaults
    std::shared_ptr<view::RunnerWindow> appWindow;
    std::shared_ptr<view::RunnerView> runnerView;
    std::shared_ptr<appkit::NSOpenGLPixelFormat> _pixelFormat;
    std::shared_ptr<appkit::NSOpenGLContext> _glContext;
    std::unique_ptr<engine::QCRenderer> _renderer;
    appkit::CVDisplayLinkRef _displayLink = nullptr;
    double _startTime = 0; // the first frame's time; negative until a frame has fixed it
    gl::CGLContextObj cgl_ctx = nullptr;

private:
    // One frame rendered on the main thread with flag set to YES in dictionary, the display link
    // stopped around it; restarts the link afterwards when restartLink is true.
    void renderNotificationFrame(foundation::Dictionary& dictionary, std::string_view flag,
                                 bool restartLink = true);
    void applyPreferences(const foundation::Object& requested);
    // A renderer for the composition in the controller's context, told where the composition
    // lies (see setCompositionSourcePath); null after a log line when none can be made.
    std::unique_ptr<engine::QCRenderer> makeRenderer(std::shared_ptr<engine::QCComposition> playing,
                                                     const std::string& resourcePath);
    void applyWindowFrame(const foundation::Object& windowOutput);
    // Takes the event out of the frame's arguments, if they hold one.
    void removeFrameEvent();

    std::recursive_mutex lock_;
    const std::unique_ptr<PlayerStatistics> statistics_;
    // What a frame hands the renderer, kept from frame to frame so that an unchanged value is
    // handed over again rather than made anew: the arguments (pointer, event) and the frozen
    // copies of the two protocol input dictionaries. Used by frames only, which never overlap.
    foundation::Dictionary frameArguments_{2};
    // What frameArguments_ holds, known without reading it back: the pointer, and whether an
    // event (which a frame that throws may leave behind).
    std::optional<appkit::NSPoint> frameMouse_;
    bool frameArgumentsHoldEvent_ = false;
    foundation::Object frozenWinDictInput_;
    foundation::Object frozenAppDictInput_;
    // A notification frame is under way: its time stamp is the refresh under way, not the one
    // the frame is for (for the statistics).
    bool notificationFrame_ = false;
    // What the composition may still store: the defaults' encoded size, measured at the first
    // write; the values refused so far, by key, and how many refusals there were.
    std::optional<std::size_t> storedPreferenceBytes_;
    std::map<std::string, foundation::Object, std::less<>> refusedPreferences_;
    unsigned refusedPreferenceWrites_ = 0;
    // The composition keeps the display awake all the time; the assertion held for it, if any;
    // whether taking one failed (logged once).
    bool keepsDisplayAwake_ = false;
    appkit::IOPMAssertionID displaySleepAssertion_ = appkit::kIOPMNullAssertionID;
    bool displaySleepRefused_ = false;
};

} // namespace glimra::controller
