/*
 * Sets the player up and supplies its runtime glue. registerClasses puts the controller's methods
 * into the runtime, each forwarding to a controller found by dynamic_cast. awakeFromNib runs once
 * on the main thread: it measures the title bar and window levels into file-level values that
 * titleBarHeight and windowLevelTable answer, builds the input dictionaries, loads plug-ins and
 * the composition, names the menus, builds the window and OpenGL context, makes the renderer and
 * starts the link, whose callback calls renderAtTime on the link's thread. makeRenderer also
 * serves reloadComposition and writes the composition's location into the patch's options.
 */
#include "composition/attributes.h"
#include "composition/package.h"
#include "composition/protocol.h"
#include "controller/runner_controller.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace glimra::controller {

using appkit::NSRect;
using foundation::Dictionary;
using foundation::Object;

namespace {

// Zero until awakeFromNib measures it, so titleBarHeight answers zero before set-up.
float measuredTitleBarHeight = 0;
// All zeros until awakeFromNib fills it in the order desktop, normal, floating, screen saver,
// shield.
WindowLevelTable measuredWindowLevels{};

// A function-local static is built on first use, whatever the order of static initialization;
// while it is empty, makeRenderer uses the resource path.
std::string& sourcePath() {
    static std::string path;
    return path;
}

// The context's surface is not opaque (NSOpenGLCPSurfaceOpacity).
constexpr appkit::GLint kSurfaceOpacity = 0;

// The pixel format the player asks for: accelerated, no software fallback, double-buffered, a
// 24-bit depth buffer.
constexpr std::array<appkit::NSOpenGLPixelFormatAttribute, 6> pixelFormatAttributes{
    appkit::NSOpenGLPFAAccelerated,
    appkit::NSOpenGLPFANoRecovery,
    appkit::NSOpenGLPFADoubleBuffer,
    appkit::NSOpenGLPFADepthSize,
    24,
    0,
};

// The menus name the composition wherever a title of the menu bar's submenus says "%@". The menu
// bar's own titles and deeper submenus are left as they are.
void nameMenus(appkit::NSMenu* mainMenu, const std::string& name) {
    // With no main menu there is nothing to rename.
    if (mainMenu == nullptr) {
        return;
    }
    // For example, an entry titled "About %@" becomes "About Clock" for the name "Clock"; a title
    // without "%@" comes back unchanged.
    for (const auto& item : mainMenu->itemArray()) {
        const auto& submenu = item->submenu();
        if (!submenu) {
            continue;
        }
        for (const auto& entry : submenu->itemArray()) {
            if (!entry->title().empty()) {
                entry->setTitle(
                    foundation::stringByReplacingOccurrencesOfString(entry->title(), "%@", name));
            }
        }
    }
}

// The content rectangle of the given size centred on the screen, in single precision.
FloatRect centredContent(const NSRect& screen, float width, float height) {
    // With a 1440×900 screen at the origin and 640×480 content, the origin is (720−320, 450−240) =
    // (400, 210), so the two centres meet.
    const FloatRect on = FloatRect::fromRect(screen);
    return {(on.x + on.width * 0.5f) + (width * -0.5f),
            (on.y + on.height * 0.5f) + (-0.5f * height), width, height};
}

appkit::CVReturn displayLinkOutputCallback(appkit::CVDisplayLinkRef /*displayLink*/,
                                           const appkit::CVTimeStamp* inNow,
                                           const appkit::CVTimeStamp* inOutputTime,
                                           appkit::CVOptionFlags /*flagsIn*/,
                                           appkit::CVOptionFlags* /*flagsOut*/, void* context) {
    // The frame's temporary objects end with this call.
    if (auto* controller = static_cast<RunnerController*>(context)) {
        // Lateness is measured only with statistics on and a stamp whose host time is valid and
        // whose time scale is positive, so the division below never divides by zero.
        if (PlayerStatistics* statistics = controller->statistics();
            statistics != nullptr && inNow != nullptr && inNow->videoTimeScale > 0 &&
            (inNow->flags & appkit::kCVTimeStampHostTimeValid) != 0) {
            // How late the link woke for its refresh: the refresh was due at its video time.
            const double due = static_cast<double>(inNow->videoTime) * 1e9 /
                               static_cast<double>(inNow->videoTimeScale);
            // Positive when the host time is already past the due time.
            const double late = static_cast<double>(inNow->hostTime) - due;
            // Clamping to ±1e15 before rounding keeps the value within what llround can return,
            // even for a wild stamp.
            statistics->recordWake(std::llround(std::clamp(late, -1e15, 1e15)));
        }
        // The frame is rendered for the output time, the refresh it will appear in, not for the
        // current one.
        controller->renderAtTime(inOutputTime);
    }
    // Success is answered even when there is no controller.
    return appkit::kCVReturnSuccess;
}

// ---- The runtime class --------------------------------------------------------------------------

RunnerController* controllerOf(runtime::RuntimeObject* object) {
    // Null for any object that is not a RunnerController; each implementation below then does
    // nothing or answers false.
    return dynamic_cast<RunnerController*>(object);
}

std::shared_ptr<runtime::RuntimeObject> newController(runtime::Class* cls, runtime::SEL /*sel*/) {
    // make_shared gives the controller an owner, so the weak_from_this that frames use to reach
    // the main thread can find it.
    return std::make_shared<RunnerController>(cls);
}

void awakeFromNibImplementation(runtime::RuntimeObject* self, runtime::SEL /*sel*/) {
    if (auto* controller = controllerOf(self)) {
        controller->awakeFromNib();
    }
}

void showHelpImplementation(runtime::RuntimeObject* self, runtime::SEL /*sel*/,
                            const void* sender) {
    if (auto* controller = controllerOf(self)) {
        controller->showHelp(sender);
    }
}

bool compositionObeysProtocolImplementation(runtime::RuntimeObject* self, runtime::SEL /*sel*/) {
    const auto* controller = controllerOf(self);
    // With no controller, the answer is that the composition does not obey the protocol.
    return controller != nullptr && controller->compositionObeysProtocol;
}

} // namespace

void registerClasses() {
    // The lambda runs only on the first call, under C++'s thread-safe static initialization; later
    // calls merely read registered.
    static const bool registered = [] {
        runtime::Class* cls = runtime::objc_registerClass("RunnerController");
        runtime::class_addClassMethod(cls, runtime::sel_registerName("new"),
                                      runtime::makeImplementation(&newController));
        runtime::class_addMethod(cls, runtime::sel_registerName("awakeFromNib"),
                                 runtime::makeImplementation(&awakeFromNibImplementation));
        runtime::class_addMethod(cls, runtime::sel_registerName("showHelp:"),
                                 runtime::makeImplementation(&showHelpImplementation));
        runtime::class_addMethod(
            cls, runtime::sel_registerName("compositionObeysProtocol"),
            runtime::makeImplementation(&compositionObeysProtocolImplementation));
        // Called so the view's class is registered along with the controller's.
        view::RunnerView::runtimeClass();
        return true;
    }();
    static_cast<void>(registered);
}

float titleBarHeight() {
    return measuredTitleBarHeight;
}

const WindowLevelTable& windowLevelTable() {
    return measuredWindowLevels;
}

void setCompositionSourcePath(std::string path) {
    sourcePath() = std::move(path);
}

FloatRect FloatRect::fromRect(const NSRect& rect) {
    return {foundation::clampToFloat(rect.origin.x), foundation::clampToFloat(rect.origin.y),
            foundation::clampToFloat(rect.size.width), foundation::clampToFloat(rect.size.height)};
}

NSRect FloatRect::rect() const {
    return appkit::NSMakeRect(static_cast<double>(x), static_cast<double>(y),
                              static_cast<double>(width), static_cast<double>(height));
}

// The statistics are read from the environment once, here, and the const pointer never changes
// afterwards.
RunnerController::RunnerController(runtime::Class* cls)
    : RuntimeObject(cls)
    , statistics_(PlayerStatistics::fromEnvironment()) {}

RunnerController::~RunnerController() {
    // No frame may be under way while what it uses goes away.
    appkit::CVDisplayLinkRelease(_displayLink);
    _displayLink = nullptr;
    if (statistics_) {
        statistics_->reportOnce(); // the main loop ended without terminating
    }
    // The view-frame observer's lambda captures this, so it is removed before the controller goes.
    foundation::NSNotificationCenter::defaultCenter().removeObserver(this);
    if (appWindow) {
        appWindow->setDelegate(nullptr);
    }
    // The delegate is cleared only while it is still this controller, so a delegate set since is
    // kept.
    if (appkit::NSApp != nullptr && appkit::NSApp->delegate() == this) {
        appkit::NSApp->setDelegate(nullptr);
    }
    allowDisplaySleep();
    _renderer.reset(); // releases its OpenGL objects in the context, which must still exist
    _glContext.reset();
}

void RunnerController::awakeFromNib() {
    appkit::NSApplication* app = appkit::NSApp;
    // Without an application, set-up stops with every member at its default.
    if (app == nullptr) {
        foundation::NSLog("Glimra: the player's controller needs an application");
        return;
    }

    // Platform measures.
    const NSRect titledContent = appkit::NSWindow::contentRectForFrameRect(
        appkit::NSMakeRect(0, 0, 100, 100), appkit::NSTitledWindowMask);
    // For example, if a titled 100×100 frame leaves content 78 high, the title bar is 100 − 78 =
    // 22.
    measuredTitleBarHeight = 100.0f - foundation::clampToFloat(titledContent.size.height);
    measuredWindowLevels = {
        appkit::CGWindowLevelForKey(appkit::kCGDesktopWindowLevelKey),
        appkit::CGWindowLevelForKey(appkit::kCGNormalWindowLevelKey),
        appkit::CGWindowLevelForKey(appkit::kCGFloatingWindowLevelKey),
        appkit::CGWindowLevelForKey(appkit::kCGScreenSaverWindowLevelKey),
        appkit::CGShieldingWindowLevel(),
    };

    // The protocol's input dictionaries, the preferences as they stand now among them.
    _appDictInput = Dictionary(8);
    _winDictInput = Dictionary(8);
    // A snapshot of the defaults as they stand before anything plays, handed to the composition
    // under the application input's preferences key.
    _prefs = foundation::NSUserDefaults::standardUserDefaults().dictionaryRepresentation();
    _appDictInput.setObject(_prefs, composition::protocol::applicationPreferences);

    // Set before the composition loads, so the application's notifications during a termination
    // below already reach this controller.
    app->setDelegate(this);

    // The composition, after the bundle's own plug-ins.
    const auto bundle = foundation::NSBundle::mainBundle();
    const std::optional<std::string> path =
        bundle ? composition::locateCompositionResource(*bundle) : std::nullopt;
    const auto factory = composition::CompositionFactory::resolve();
    if (bundle) {
        engine::QCPatch::loadPlugInsInFolder(bundle->builtInPlugInsPath());
        if (statistics_) {
            statistics_->markPhase(PlayerStatistics::Phase::PlugInsLoaded);
        }
    }
    if (!path) {
        foundation::NSLog("Glimra: the application bundle %s holds no composition "
                          "(Contents/Resources/.stub.qtz); quitting",
                          bundle ? bundle->bundlePath().c_str() : "(none)");
        app->terminate(this);
        return; // termination was cancelled: there is nothing to play
    }
    // If termination returns, composition may stay null; the two checks below test it before
    // reading it.
    composition::loadCompositionOrTerminate(*path, factory, composition, compositionDict,
                                            [app, this] { app->terminate(this); });
    if (composition && statistics_) {
        statistics_->markPhase(PlayerStatistics::Phase::CompositionRead);
    }
    if (composition && composition::obeysApplicationProtocol(composition->protocols())) {
        // Only ever set to true here; the default false covers a composition that failed to load
        // or does not speak the protocol.
        compositionObeysProtocol = true;
    }

    const std::optional<std::string> executable = bundle ? bundle->executablePath() : std::nullopt;
    // The executable's path, or an empty string when the bundle has none, goes in alongside the
    // file's root dictionary.
    nameMenus(app->mainMenu(),
              composition::compositionName(compositionDict, executable.value_or("")));
    app->mainMenuDidChange();

    // The window: its content centred on the screen asked for at launch, or else the main screen,
    // at the size the composition asks for.
    const auto preferredScreen = appkit::NSScreen::preferredScreen();
    // Without a preferred screen the main one is used; with no screen at all, the content is
    // centred on the zero rectangle, around the origin.
    const auto screen = preferredScreen ? preferredScreen : appkit::NSScreen::mainScreen();
    const FloatRect content = centredContent(screen ? screen->frame() : appkit::NSZeroRect,
                                             composition::compositionWidth(compositionDict),
                                             composition::compositionHeight(compositionDict));
    const composition::WindowStyleAttributes style =
        composition::windowStyleAttributes(compositionDict);
    _bordered = style.bordered();

    // OpenGL.
    _pixelFormat = appkit::NSOpenGLPixelFormat::initWithAttributes(pixelFormatAttributes);
    // The context is made for the surface opacity set below, so that a window system that must
    // make it again for another one (X11) makes it once.
    _glContext =
        appkit::NSOpenGLContext::initWithFormat(_pixelFormat.get(), nullptr, kSurfaceOpacity);
    // A missing context is only logged: set-up goes on, and the steps below that use _glContext
    // check it first.
    if (!_glContext) {
        foundation::NSLog("Glimra: Failed to create OpenGL Context...");
    } else {
        // A swap interval of 1 ties each buffer flush to the display's refresh.
        const appkit::GLint swapInterval = 1;
        _glContext->setValues(&swapInterval, appkit::NSOpenGLCPSwapInterval);
        const appkit::GLint surfaceOpacity = kSurfaceOpacity;
        _glContext->setValues(&surfaceOpacity, appkit::NSOpenGLCPSurfaceOpacity);
    }

    runnerView = std::make_shared<view::RunnerView>();
    appWindow = std::make_shared<view::RunnerWindow>(content.rect(), style.styleMask(),
                                                     appkit::NSBackingStoreBuffered, false);
    if (const auto autosave = composition::autosaveName(compositionDict)) {
        // A frame remembered on another screen than the one asked for gives way to it.
        const NSRect centred = appWindow->frame();
        // setFrameUsingName answers whether a remembered frame was found; the screen is compared
        // only then, and only when a screen was asked for at launch.
        if (appWindow->setFrameUsingName(*autosave) && preferredScreen) {
            const auto onScreen = appWindow->screen();
            if (!onScreen || onScreen->displayID() != preferredScreen->displayID()) {
                // Back to the frame centred on the screen that was asked for.
                appWindow->setFrame(centred, false);
            }
        }
        appWindow->setFrameAutosaveName(*autosave);
    }
    appWindow->setMinSize(appkit::NSMakeSize(80, 45));
    appWindow->setAcceptsMouseMovedEvents(true);
    appWindow->setContentView(runnerView);
    appWindow->setDelegate(this);
    // The window is not released on close, so appWindow stays a valid owner until the controller
    // lets go of it.
    appWindow->setReleasedWhenClosed(false);
    if (_glContext) {
        // The context draws into runnerView; cgl_ctx is the raw context that makeRenderer and
        // updateRenderView use.
        _glContext->setView(appWindow->contentView());
        cgl_ctx = _glContext->CGLContextObj();
    }

    // Made only once the context is attached to the view. A null renderer leaves frames presenting
    // without drawing, since renderAtTime checks _renderer.
    _renderer = makeRenderer(composition, *path);

    // From now on the context follows the view's size.
    const appkit::NSView* contentView = appWindow->contentView().get();
    // Observes only the content view's frame; the lambda captures this, and the destructor's
    // removeObserver undoes that.
    foundation::NSNotificationCenter::defaultCenter().addObserver(
        this, appkit::NSViewFrameDidChangeNotification, contentView,
        [this](const foundation::NSNotification& notification) { updateRenderView(notification); });

    // Rendering starts.
    const appkit::CGDirectDisplayID display =
        preferredScreen ? preferredScreen->displayID() : appkit::CGMainDisplayID();
    // The link follows the display of the screen asked for at launch, or else the main display.
    if (appkit::CVDisplayLinkCreateWithCGDisplay(display, &_displayLink) ==
        appkit::kCVReturnSuccess) {
        appkit::CVDisplayLinkSetOutputCallback(_displayLink, &displayLinkOutputCallback, this);
    } else {
        // A failed creation leaves _displayLink null, so no frames come from a link.
        _displayLink = nullptr;
    }
    // Negative, so the first frame fixes the start and its relative time is zero.
    _startTime = -1.0;
    // From here on renderAtTime may run on the link's thread while the steps below still run on
    // the main thread.
    appkit::CVDisplayLinkStart(_displayLink);

    appWindow->makeFirstResponder(runnerView.get());
    appWindow->makeKeyAndOrderFront(this);
    if (statistics_) {
        statistics_->markPhase(PlayerStatistics::Phase::WindowShown);
    }

    // Read from the file before updateDisplaySleep, which weighs it together with full screen.
    keepsDisplayAwake_ = composition::preventsDisplaySleep(compositionDict);
    updateDisplaySleep();
}

std::unique_ptr<engine::QCRenderer>
RunnerController::makeRenderer(std::shared_ptr<engine::QCComposition> playing,
                               const std::string& resourcePath) {
    // The renderer, in the desktop's colour space.
    appkit::CGColorSpaceRef colorSpace;
    // The profile is closed as soon as the colour space has been made from it.
    appkit::CMProfileRef profile = nullptr;
    if (appkit::CMGetSystemProfile(&profile) == appkit::kCMNoError) {
        colorSpace = appkit::CGColorSpaceCreateWithPlatformColorSpace(profile);
        appkit::CMCloseProfile(profile);
    }
    auto renderer = engine::QCRenderer::initWithCGLContext(
        cgl_ctx, _pixelFormat ? _pixelFormat->CGLPixelFormatObj() : nullptr, colorSpace,
        std::move(playing));
    // A null renderer is answered as it is: reloadComposition keeps what was playing, and set-up
    // goes on without one.
    if (!renderer) {
        foundation::NSLog("Glimra: Failed to create QCRenderer...");
        return renderer;
    }
    // The composition learns where it lies, to find the files it names beside it.
    const std::string& location = sourcePath().empty() ? resourcePath : sourcePath();
    Dictionary& userInfo = renderer->patch()->userInfo();
    // A dictionary already under ".options" is copied, so only its compositionURL changes;
    // anything else there is replaced by a fresh dictionary.
    const Object previous = userInfo.objectForKey(".options");
    Dictionary options = previous.dictionaryValue() ? *previous.dictionaryValue() : Dictionary();
    // The file path is stored as the string of an absolute file URL.
    options.setObject(Object::string(foundation::NSURL::fileURLWithPath(location).absoluteString()),
                      "compositionURL");
    userInfo.setObject(Object::dictionary(std::move(options)), ".options");
    return renderer;
}

} // namespace glimra::controller
