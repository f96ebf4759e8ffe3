/*
 * Implements the single application object. It holds the window-system backend, the window list,
 * the key and main window roles, activation and hiding, nested cursor hiding, display-sleep
 * assertions, action dispatch and posting work to the main thread. The constructor sets the global
 * NSApp and the destructor clears it; isMainThread and the performOnMainThread functions reach the
 * application through NSApp and answer false when there is none. An action goes to an explicit
 * target, or else to the key window's first responder, then the application, then the interface
 * controller's runtime method. NSApplicationMainWithBackend builds the application, loads the main
 * interface, makes its controller and runs the backend loop.
 */
#include "platform/appkit/application.h"

#include "platform/appkit/display_link.h"
#include "platform/appkit/entry_boundary.h"
#include "platform/appkit/main_interface.h"
#include "platform/appkit/termination_signals.h"
#include "platform/foundation/log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

namespace glimra::appkit {

NSApplication* NSApp = nullptr;

// mainThread_ records the constructing thread, and isMainThread later compares against it. Both
// throws happen before NSApp is assigned, so a refused construction leaves any existing
// application in place.
NSApplication::NSApplication(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend))
    , mainThread_(std::this_thread::get_id()) {
    if (!backend_) {
        throw std::invalid_argument("NSApplication needs a window-system backend");
    }
    if (NSApp != nullptr) {
        throw std::logic_error("a process has one application at a time");
    }
    NSApp = this;
}

NSApplication::~NSApplication() {
    // Windows may outlive the application; their window-system side goes with the backend.
    for (NSWindow* window : windows_) {
        window->platform_.reset();
    }
    NSApp = nullptr;
}

// ---- Main menu and actions ----------------------------------------------------------------------

void NSApplication::setMainMenu(std::shared_ptr<NSMenu> menu) {
    mainMenu_ = std::move(menu);
    backend_->mainMenuChanged();
}

void NSApplication::mainMenuDidChange() {
    backend_->mainMenuChanged();
}

void NSApplication::setInterfaceController(std::shared_ptr<runtime::RuntimeObject> controller) {
    interfaceController_ = std::move(controller);
}

namespace {

// A method counts only if its implementation is an NSActionImplementation, so a controller method
// with another signature is neither reported nor called. A null receiver, meaning no controller,
// finds nothing.
runtime::IMP actionImplementation(const runtime::RuntimeObject* receiver, runtime::SEL selector) {
    if (receiver == nullptr) {
        return nullptr;
    }
    const runtime::IMP imp = runtime::method_getImplementation(
        runtime::class_getInstanceMethod(runtime::object_getClass(receiver), selector));
    if (imp == nullptr || imp->as<NSActionImplementation>() == nullptr) {
        return nullptr;
    }
    return imp;
}

} // namespace

bool NSApplication::sendAction(std::string_view action, NSResponder* target, const void* sender) {
    if (action.empty()) {
        return false;
    }
    // With an explicit target, only that target is tried and nothing further down the chain.
    if (target != nullptr) {
        return target->tryToPerform(action, sender);
    }
    if (keyWindow_ != nullptr && keyWindow_->firstResponder()->tryToPerform(action, sender)) {
        return true;
    }
    if (tryToPerform(action, sender)) {
        return true;
    }
    // The action string itself is the selector name, for example "terminate:".
    const runtime::SEL selector = runtime::sel_registerName(action);
    if (const runtime::IMP imp = actionImplementation(interfaceController_.get(), selector)) {
        runtime::callImplementation<void(runtime::RuntimeObject*, runtime::SEL, const void*)>(
            imp, interfaceController_.get(), selector, sender);
        return true;
    }
    return false;
}

// Follows the same order as sendAction but only asks whether the action would be handled.
bool NSApplication::canSendAction(std::string_view action, NSResponder* target) const {
    if (action.empty()) {
        return false;
    }
    if (target != nullptr) {
        return target->respondsToAction(action);
    }
    if (keyWindow_ != nullptr && keyWindow_->firstResponder()->respondsToAction(action)) {
        return true;
    }
    return respondsToAction(action) ||
           actionImplementation(interfaceController_.get(), runtime::sel_registerName(action)) !=
               nullptr;
}

bool NSApplication::tryToPerform(std::string_view action, const void* sender) {
    if (action == "terminate:") {
        terminate(sender);
    } else if (action == "hide:") {
        hide(sender);
    } else if (action == "unhide:" || action == "unhideAllApplications:") {
        unhide(sender);
    } else if (action == "arrangeInFront:") {
        // The loop runs over a copy, so it is not disturbed if orderFront changes windows_.
        for (NSWindow* window : std::vector<NSWindow*>(windows_)) {
            if (window->isVisible()) {
                window->orderFront(sender);
            }
        }
    } else {
        return NSResponder::tryToPerform(action, sender);
    }
    return true;
}

bool NSApplication::respondsToAction(std::string_view action) const {
    return action == "terminate:" || action == "hide:" || action == "unhide:" ||
           action == "unhideAllApplications:" || action == "arrangeInFront:" ||
           NSResponder::respondsToAction(action);
}

// ---- Input --------------------------------------------------------------------------------------

void NSApplication::sendEvent(NSWindow* window, const NSEvent& event) {
    // A key equivalent in the main menu comes before the window's own handling, but only when its
    // action can be sent. The menu item is passed as the sender.
    if (event.type == NSEventType::KeyDown && mainMenu_) {
        const NSMenuItem* item = mainMenu_->itemForKeyEquivalent(event);
        if (item != nullptr && canSendAction(item->action(), item->target())) {
            sendAction(item->action(), item->target(), item);
            return;
        }
    }
    if (window != nullptr) {
        window->sendEvent(event);
    }
}

// ---- Windows, key and main ----------------------------------------------------------------------

void NSApplication::addWindow(NSWindow* window) {
    windows_.push_back(window);
}

void NSApplication::removeWindow(NSWindow* window) {
    // A window being destroyed loses its roles silently; nothing tells it it resigned.
    std::erase(windows_, window);
    // The window is being destroyed: its roles end without messages to it.
    if (keyWindow_ == window) {
        keyWindow_ = nullptr;
    }
    if (mainWindow_ == window) {
        mainWindow_ = nullptr;
    }
    if (keyWhenActive_ == window) {
        keyWhenActive_ = nullptr;
    }
}

void NSApplication::windowWantsKey(NSWindow* window) {
    // While the application is inactive, the window is remembered and made key when activation
    // comes. It becomes main only if it can.
    if (!active_) {
        keyWhenActive_ = window;
        return;
    }
    setKeyWindow(window);
    if (window->canBecomeMainWindow()) {
        setMainWindow(window);
    }
}

void NSApplication::windowLeftScreen(NSWindow* window) {
    if (keyWhenActive_ == window) {
        keyWhenActive_ = nullptr;
    }
    // When the key window leaves the screen, the next candidate becomes key. The main role then
    // passes to that new key window only if it can be main; otherwise no window is main.
    if (keyWindow_ == window) {
        setKeyWindow(nextKeyCandidate(window));
    }
    if (mainWindow_ == window) {
        NSWindow* next =
            keyWindow_ != nullptr && keyWindow_->canBecomeMainWindow() ? keyWindow_ : nullptr;
        setMainWindow(next);
    }
}

NSWindow* NSApplication::nextKeyCandidate(const NSWindow* excluding) const {
    // The search runs from the most recently added window backwards and skips hidden, miniaturized
    // and unsuitable windows.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        NSWindow* candidate = *it;
        if (candidate != excluding && candidate->isVisible() && !candidate->isMiniaturized() &&
            candidate->canBecomeKeyWindow()) {
            return candidate;
        }
    }
    return nullptr;
}

void NSApplication::setKeyWindow(NSWindow* window) {
    if (keyWindow_ == window) {
        return;
    }
    NSWindow* previous = keyWindow_;
    // The field changes before either notification, so handlers already see the new key window.
    // The resign message always precedes the become message.
    keyWindow_ = window;
    if (previous != nullptr) {
        previous->notify(NSWindowDidResignKeyNotification, &NSWindowDelegate::windowDidResignKey);
    }
    if (window != nullptr) {
        window->notify(NSWindowDidBecomeKeyNotification, &NSWindowDelegate::windowDidBecomeKey);
    }
}

void NSApplication::setMainWindow(NSWindow* window) {
    if (mainWindow_ == window) {
        return;
    }
    NSWindow* previous = mainWindow_;
    mainWindow_ = window;
    if (previous != nullptr) {
        previous->notify(NSWindowDidResignMainNotification, &NSWindowDelegate::windowDidResignMain);
    }
    if (window != nullptr) {
        window->notify(NSWindowDidBecomeMainNotification, &NSWindowDelegate::windowDidBecomeMain);
    }
}

// ---- Activation, hiding -------------------------------------------------------------------------

void NSApplication::activateIgnoringOtherApps(bool /*flag*/) {
    // Activating while hidden goes through unhide, which clears hidden_ and then calls back here
    // to do the real activation.
    if (hidden_) {
        unhide(nullptr);
        return;
    }
    if (active_) {
        return;
    }
    notify(NSApplicationWillBecomeActiveNotification,
           &NSApplicationDelegate::applicationWillBecomeActive);
    active_ = true;
    backend_->activateApplication();
    // keyWhenActive_ is cleared, and active_ is already true, so windowWantsKey sets the key
    // window instead of storing it again.
    NSWindow* key = keyWhenActive_ != nullptr ? keyWhenActive_ : nextKeyCandidate(nullptr);
    keyWhenActive_ = nullptr;
    if (key != nullptr) {
        windowWantsKey(key);
    }
    notify(NSApplicationDidBecomeActiveNotification,
           &NSApplicationDelegate::applicationDidBecomeActive);
}

void NSApplication::deactivate() {
    if (!active_) {
        return;
    }
    notify(NSApplicationWillResignActiveNotification,
           &NSApplicationDelegate::applicationWillResignActive);
    // The key window is remembered in keyWhenActive_, so the next activation makes it key again.
    NSWindow* key = keyWindow_;
    setKeyWindow(nullptr);
    setMainWindow(nullptr);
    keyWhenActive_ = key;
    active_ = false;
    notify(NSApplicationDidResignActiveNotification,
           &NSApplicationDelegate::applicationDidResignActive);
}

void NSApplication::hide(const void* /*sender*/) {
    if (hidden_) {
        return;
    }
    notify(NSApplicationWillHideNotification, &NSApplicationDelegate::applicationWillHide);
    // Hiding deactivates first, so the resign-active notifications come between will-hide and
    // did-hide.
    deactivate();
    hidden_ = true;
    backend_->setApplicationHidden(true);
    notify(NSApplicationDidHideNotification, &NSApplicationDelegate::applicationDidHide);
}

void NSApplication::unhide(const void* /*sender*/) {
    if (!hidden_) {
        return;
    }
    notify(NSApplicationWillUnhideNotification, &NSApplicationDelegate::applicationWillUnhide);
    // hidden_ is cleared before the closing activateIgnoringOtherApps call; otherwise that call
    // would come straight back into unhide.
    hidden_ = false;
    backend_->setApplicationHidden(false);
    // The loop runs over a copy because delegates and observers of the expose notification could
    // change windows_.
    for (NSWindow* window : std::vector<NSWindow*>(windows_)) {
        if (window->isVisible() && !window->isMiniaturized()) {
            window->notify(NSWindowDidExposeNotification, &NSWindowDelegate::windowDidExpose);
        }
    }
    notify(NSApplicationDidUnhideNotification, &NSApplicationDelegate::applicationDidUnhide);
    activateIgnoringOtherApps(true);
}

void NSApplication::platformDidActivate() {
    activateIgnoringOtherApps(true);
}

void NSApplication::platformDidDeactivate() {
    deactivate();
}

void NSApplication::platformScreensChanged() {
    for (NSWindow* window : std::vector<NSWindow*>(windows_)) {
        window->platformScreensChanged();
    }
}

// ---- Cursor -------------------------------------------------------------------------------------

bool NSApplication::isCursorVisible() const {
    // The mutex lets other threads hide and show the cursor. Hides nest: two hideCursor calls need
    // two showCursor calls, and a show at count 0 is ignored. The backend is called only when the
    // count moves between 0 and 1.
    std::lock_guard lock(cursorMutex_);
    return cursorHideCount_ == 0;
}

void NSApplication::hideCursor() {
    std::lock_guard lock(cursorMutex_);
    if (++cursorHideCount_ == 1) {
        backend_->setCursorHidden(true);
    }
}

void NSApplication::showCursor() {
    std::lock_guard lock(cursorMutex_);
    if (cursorHideCount_ > 0 && --cursorHideCount_ == 0) {
        backend_->setCursorHidden(false);
    }
}

// ---- Power assertions ---------------------------------------------------------------------------

IOPMAssertionID NSApplication::createDisplaySleepAssertion(std::string reason) {
    // Ids are not given twice while one is held, so a stale id never releases a newer assertion.
    do {
        // Skips the null id and any id still held. The backend hears only the first reason given;
        // later reasons are stored but not passed on.
        ++lastAssertion_;
    } while (lastAssertion_ == kIOPMNullAssertionID ||
             displaySleepAssertions_.contains(lastAssertion_));
    const bool first = displaySleepAssertions_.empty();
    displaySleepAssertions_.emplace(lastAssertion_, reason);
    if (first) {
        backend_->setDisplaySleepPrevented(true, reason);
    }
    return lastAssertion_;
}

bool NSApplication::releaseDisplaySleepAssertion(IOPMAssertionID assertion) {
    // An unknown or already released id gives false. The backend is told only when the last
    // assertion goes.
    if (displaySleepAssertions_.erase(assertion) == 0) {
        return false;
    }
    if (displaySleepAssertions_.empty()) {
        backend_->setDisplaySleepPrevented(false, {});
    }
    return true;
}

// ---- Running and terminating --------------------------------------------------------------------

int NSApplication::run() {
    // SIGTERM, SIGINT and SIGHUP end the application as its quit command does.
    const TerminationSignals signals([this](int signal) {
        // The signal callback posts without waiting. withdraw runs after terminate even when the
        // delegate cancels it.
        performOnMainThread(
            [this, signal] {
                foundation::NSLog("Glimra: %s received; the application terminates.",
                                  TerminationSignals::name(signal));
                terminate(nullptr);
                TerminationSignals::withdraw();
            },
            false);
    });
    running_ = true;
    activateIgnoringOtherApps(true);
    // launched_ makes the did-finish-launching notification go out only once, even if run is
    // called again.
    if (!launched_) {
        launched_ = true;
        foundation::NSNotificationCenter::defaultCenter().postNotification(
            {std::string(NSApplicationDidFinishLaunchingNotification), this, {}});
    }
    const int status = backend_->run();
    running_ = false;
    return status;
}

void NSApplication::stop(int status) {
    // Only asks the backend loop to end; run then returns this status.
    backend_->quit(status);
}

void NSApplication::terminate(const void* sender) {
    if (!isMainThread()) {
        // Posted without waiting: the main thread may at this moment be waiting for this thread
        // (stopping the display link whose callback this is). The caller never returns into what
        // it was doing; the process ends around it.
        performOnMainThread([this, sender] { terminate(sender); }, false);
        // After posting, this non-main thread parks forever instead of returning.
        CVDisplayLinkCallbackWillNotReturn();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    // A cancel from the delegate stops termination before the will-terminate notification goes
    // out.
    if (delegate_ != nullptr && delegate_->applicationShouldTerminate(this) == NSTerminateCancel) {
        return;
    }
    notify(NSApplicationWillTerminateNotification,
           &NSApplicationDelegate::applicationWillTerminate);
    endProcess(0);
}

void NSApplication::notify(std::string_view name, void (NSApplicationDelegate::*message)(
                                                      const foundation::NSNotification&)) {
    const foundation::NSNotification notification{std::string(name), this, {}};
    // The delegate hears the message before the notification center posts the same notification.
    if (delegate_ != nullptr) {
        (delegate_->*message)(notification);
    }
    foundation::NSNotificationCenter::defaultCenter().postNotification(notification);
}

// ---- Main thread --------------------------------------------------------------------------------

bool isMainThread() {
    return NSApp != nullptr && NSApp->isMainThread();
}

bool performOnMainThread(std::function<void()> task, bool waitUntilDone) {
    NSApplication* app = NSApp;
    // With no application or an empty task, nothing is posted and the result is false.
    if (app == nullptr || !task) {
        return false;
    }
    if (!waitUntilDone) {
        return app->backend().post(std::move(task));
    }
    // Waiting on the main thread for its own loop could never finish, so the task runs inline
    // instead.
    if (app->isMainThread()) {
        task();
        return true;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Signals when the task has run, or when the loop drops it unrun: either way the last copy of
    // the posted function, and with it this signal, goes away.
    struct Signal {
        std::shared_ptr<Completion> completion;
        ~Signal() {
            std::lock_guard lock(completion->mutex);
            completion->finished = true;
            completion->done.notify_all();
        }
    };
    auto completion = std::make_shared<Completion>();
    auto signal = std::shared_ptr<Signal>(new Signal{completion});
    const bool posted = app->backend().post([task = std::move(task), signal]() mutable {
        task();
        signal.reset();
    });
    // After this reset, the posted function holds the last reference to the Signal. Its destructor
    // marks completion when the task has run, or when the loop destroys the function unrun. If the
    // post fails, the function returns false without waiting.
    signal.reset();
    if (!posted) {
        return false;
    }
    std::unique_lock lock(completion->mutex);
    // The predicate guards against spurious wakeups. The result is true even if the loop dropped
    // the task without running it.
    completion->done.wait(lock, [&] { return completion->finished; });
    return true;
}

bool performOnMainThreadAfterDelay(double delay, std::function<void()> task) {
    NSApplication* app = NSApp;
    if (app == nullptr || !task) {
        return false;
    }
    return app->backend().postAfter(delay, std::move(task));
}

// ---- Launching ----------------------------------------------------------------------------------

int NSApplicationMainWithBackend(std::unique_ptr<Backend> backend) {
    // The application lives on this stack frame, so NSApp is cleared when this function returns.
    NSApplication application(std::move(backend));
    std::string error;
    auto interface = loadMainInterface(error);
    if (!interface) {
        foundation::NSLog("Glimra: cannot load the main interface: %s", error.c_str());
        return 1;
    }
    application.setMainMenu(interface->mainMenu);

    // With no controller class named, actions reach only responders and the application itself.
    if (!interface->controllerClass.empty()) {
        const std::string& name = interface->controllerClass;
        runtime::Class* controllerClass = runtime::objc_getClass(name);
        const auto make =
            runtime::lookUpClassMethod<std::remove_pointer_t<NSInterfaceNewImplementation>>(
                controllerClass, "new");
        // make.found() is false when the class does not exist or has no "new" method of the
        // expected signature.
        if (!make.found()) {
            foundation::NSLog("Glimra: the main interface names the controller class %s, which "
                              "this program does not have (or which cannot be made by \"new\")",
                              name.c_str());
            return 1;
        }
        const auto controller = make(controllerClass);
        if (!controller) {
            foundation::NSLog("Glimra: the controller class %s made no controller", name.c_str());
            return 1;
        }
        application.setInterfaceController(controller);
        // awakeFromNib is sent after the controller is installed, so actions are already routed to
        // it by the time it runs.
        runtime::sendMessage<void(runtime::RuntimeObject*, runtime::SEL)>(controller.get(),
                                                                          "awakeFromNib");
    }
    return application.run();
}

} // namespace glimra::appkit
