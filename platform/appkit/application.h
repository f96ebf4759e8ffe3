#pragma once

#include "platform/appkit/backend.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/power.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/runtime.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The application: the one object that owns the window-system backend and the main loop, keeps
// the windows' key and main roles, the main menu, activation and hiding, and termination.
//
// Everything here runs on the main thread (the thread that made the application), except
// performOnMainThread and isMainThread, which any thread may call.
//
// Delegate messages, in the order they come:
// - launching: applicationWillBecomeActive, the key window's windowDidBecomeKey and
//   windowDidBecomeMain, applicationDidBecomeActive;
// - hide: applicationWillHide, (resigning active, as below), the windows leave the screen,
//   applicationDidHide; unhide: applicationWillUnhide, the windows return, applicationDidUnhide,
//   then becoming active as at launch;
// - resigning active: applicationWillResignActive, windowDidResignKey and windowDidResignMain,
//   applicationDidResignActive;
// - terminate: applicationShouldTerminate, then applicationWillTerminate, then the process ends.
// Each notification goes to the delegate first and is then posted through the default
// notification centre with the application as object.

namespace glimra::appkit {

class NSApplication;

inline constexpr std::string_view NSApplicationWillHideNotification =
    "NSApplicationWillHideNotification";
inline constexpr std::string_view NSApplicationDidHideNotification =
    "NSApplicationDidHideNotification";
inline constexpr std::string_view NSApplicationWillUnhideNotification =
    "NSApplicationWillUnhideNotification";
inline constexpr std::string_view NSApplicationDidUnhideNotification =
    "NSApplicationDidUnhideNotification";
inline constexpr std::string_view NSApplicationWillBecomeActiveNotification =
    "NSApplicationWillBecomeActiveNotification";
inline constexpr std::string_view NSApplicationDidBecomeActiveNotification =
    "NSApplicationDidBecomeActiveNotification";
inline constexpr std::string_view NSApplicationWillResignActiveNotification =
    "NSApplicationWillResignActiveNotification";
inline constexpr std::string_view NSApplicationDidResignActiveNotification =
    "NSApplicationDidResignActiveNotification";
inline constexpr std::string_view NSApplicationWillTerminateNotification =
    "NSApplicationWillTerminateNotification";
// Posted once, through the default notification centre only, when the first run has finished
// launching, before the main loop serves its first task.
inline constexpr std::string_view NSApplicationDidFinishLaunchingNotification =
    "NSApplicationDidFinishLaunchingNotification";

enum NSApplicationTerminateReply : std::uint8_t {
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
};

// The application's delegate: one member per message, each doing nothing unless overridden.
class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;

    // Asked before terminating; a delegate that does not override it lets termination go ahead.
    virtual NSApplicationTerminateReply applicationShouldTerminate(NSApplication* /*sender*/) {
        return NSTerminateNow;
    }
    virtual void applicationWillTerminate(const foundation::NSNotification&) {}
    virtual void applicationWillHide(const foundation::NSNotification&) {}
    virtual void applicationDidHide(const foundation::NSNotification&) {}
    virtual void applicationWillUnhide(const foundation::NSNotification&) {}
    virtual void applicationDidUnhide(const foundation::NSNotification&) {}
    virtual void applicationWillBecomeActive(const foundation::NSNotification&) {}
    virtual void applicationDidBecomeActive(const foundation::NSNotification&) {}
    virtual void applicationWillResignActive(const foundation::NSNotification&) {}
    virtual void applicationDidResignActive(const foundation::NSNotification&) {}
};

// Signatures of the methods the main interface's objects answer through the runtime:
// the class method "new" makes the object, "awakeFromNib" is sent once the interface is loaded,
// and an action message ("showHelp:") takes the sender as an identity token.
using NSInterfaceNewImplementation = std::shared_ptr<runtime::RuntimeObject> (*)(runtime::Class*,
                                                                                 runtime::SEL);
using NSAwakeFromNibImplementation = void (*)(runtime::RuntimeObject*, runtime::SEL);
using NSActionImplementation = void (*)(runtime::RuntimeObject*, runtime::SEL, const void* sender);

class NSApplication : public NSResponder {
public:
    // The application on this backend; it becomes NSApp while it exists. The calling thread is the
    // main thread from now on.
    explicit NSApplication(std::unique_ptr<Backend> backend);
    ~NSApplication() override;

    Backend& backend() { return *backend_; }

    NSApplicationDelegate* delegate() const { return delegate_; }
    void setDelegate(NSApplicationDelegate* delegate) { delegate_ = delegate; }

    // ---- Main menu and actions ----
    NSMenu* mainMenu() const { return mainMenu_.get(); }
    void setMainMenu(std::shared_ptr<NSMenu> menu);
    // The main menu's titles changed: the backend shows the new ones.
    void mainMenuDidChange();
    // The object that receives actions no responder performs: the main interface's controller.
    // Its runtime class is asked for an instance method named as the action.
    void setInterfaceController(std::shared_ptr<runtime::RuntimeObject> controller);
    runtime::RuntimeObject* interfaceController() const { return interfaceController_.get(); }
    // Sends an action: to target when given, else along the key window's responder chain (first
    // responder up to the window), then to the application, then to the interface controller.
    // False when nobody performs it.
    bool sendAction(std::string_view action, NSResponder* target, const void* sender);
    bool canSendAction(std::string_view action, NSResponder* target) const;

    // ---- Input ----
    // An event for a window from the backend. A key-down first goes to the main menu's key
    // equivalents; a matched command runs its action and the event goes no further. Everything
    // else goes to the window (NSWindow::sendEvent).
    void sendEvent(NSWindow* window, const NSEvent& event);

    // ---- Windows ----
    std::vector<NSWindow*> windows() const { return windows_; }
    NSWindow* keyWindow() const { return keyWindow_; }
    NSWindow* mainWindow() const { return mainWindow_; }

    // ---- Activation, hiding ----
    bool isActive() const { return active_; }
    bool isHidden() const { return hidden_; }
    void activateIgnoringOtherApps(bool flag);
    void deactivate();
    void hide(const void* sender);
    void unhide(const void* sender);

    // ---- Cursor (see CGDisplayHideCursor); any thread ----
    bool isCursorVisible() const;
    void hideCursor();
    void showCursor();

    // ---- Power assertions (see IOPMAssertionCreateWithName); main thread ----
    // Keeps the display awake under a new assertion named reason; answers its id.
    IOPMAssertionID createDisplaySleepAssertion(std::string reason);
    // Lets go of an assertion; false for an id that is not held.
    bool releaseDisplaySleepAssertion(IOPMAssertionID assertion);
    bool isDisplaySleepPrevented() const { return !displaySleepAssertions_.empty(); }

    // ---- Running and terminating ----
    // Finishes launching (the application becomes active; the first time,
    // NSApplicationDidFinishLaunchingNotification is posted) and runs the main loop until stop;
    // answers the loop's status.
    int run();
    // Ends the main loop with the status.
    void stop(int status);
    bool isRunning() const { return running_; }
    // Asks the delegate, then relays applicationWillTerminate and ends the process with status 0;
    // returns only when the delegate cancels. From another thread the request is posted to the
    // main thread without waiting for it, and the call never returns: the calling thread is parked
    // for good (also when the delegate then cancels). A display link's callback that calls it
    // counts as ended, so the main thread stopping that link does not wait for it.
    void terminate(const void* sender);

    bool tryToPerform(std::string_view action, const void* sender) override;
    bool respondsToAction(std::string_view action) const override;

    // ---- Backend entry points ----
    // The window system activated or deactivated the application (focus came or left).
    void platformDidActivate();
    void platformDidDeactivate();
    // Screens were added, removed or changed.
    void platformScreensChanged();

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

private:
    friend class NSWindow;
    void addWindow(NSWindow* window);
    void removeWindow(NSWindow* window);
    void windowWantsKey(NSWindow* window);
    void windowLeftScreen(NSWindow* window);
    void setKeyWindow(NSWindow* window);
    void setMainWindow(NSWindow* window);
    NSWindow* nextKeyCandidate(const NSWindow* excluding) const;
    void notify(std::string_view name,
                void (NSApplicationDelegate::*message)(const foundation::NSNotification&));

    std::unique_ptr<Backend> backend_;
    std::thread::id mainThread_;
    NSApplicationDelegate* delegate_ = nullptr;
    std::shared_ptr<NSMenu> mainMenu_;
    std::shared_ptr<runtime::RuntimeObject> interfaceController_;
    std::vector<NSWindow*> windows_;
    NSWindow* keyWindow_ = nullptr;
    NSWindow* mainWindow_ = nullptr;
    NSWindow* keyWhenActive_ = nullptr; // asked to be key while the application was inactive
    bool active_ = false;
    bool hidden_ = false;
    bool running_ = false;
    bool launched_ = false;
    mutable std::mutex cursorMutex_;
    int cursorHideCount_ = 0;
    std::map<IOPMAssertionID, std::string> displaySleepAssertions_;
    IOPMAssertionID lastAssertion_ = kIOPMNullAssertionID;
};

// The application; null before one is made. Set and cleared on the main thread while no other
// thread of ours runs.
extern NSApplication* NSApp;

// Whether the calling thread is the application's main thread (false without an application).
bool isMainThread();

// Runs task on the main thread from the main loop (performSelectorOnMainThread). With
// waitUntilDone the caller waits for it to finish; on the main thread itself it then runs at
// once. False, and task never runs, without an application or once the main loop has ended.
bool performOnMainThread(std::function<void()> task, bool waitUntilDone);
// Runs task on the main thread after at least delay seconds.
bool performOnMainThreadAfterDelay(double delay, std::function<void()> task);

// Loads the main interface (see docs/main-interface.md) onto an application made on backend,
// sends the controller awakeFromNib, and runs the application. Answers the exit status; a missing
// or unusable interface is reported on the log and answers 1.
int NSApplicationMainWithBackend(std::unique_ptr<Backend> backend);

} // namespace glimra::appkit
