/*
 * Tests the headless application layer: termination by request, by another thread, by a
 * display-link callback, by the quit key and by signals; the main-thread task queue; exceptions
 * escaping loop tasks; cursor hide counting; display-sleep power assertions; URL opening; screen
 * naming; the system colour profile; and NSApplicationMain's handling of platforms, bundles and
 * screens. Each test builds a HeadlessApp, and many facilities refuse work until one exists. Tests
 * that end the process run inside forked death-test children and check the exit status and what
 * standard error carries. A trailing std::_Exit(3) or (4) marks a path that a passing run never
 * reaches.
 */
#include "platform/appkit/application.h"
#include "platform/appkit/application_main.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/graphics.h"
#include "platform/appkit/main_interface.h"
#include "platform/appkit/power.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/bundle.h"
#include "tests/appkit/support/headless_app.h"
#include "tests/foundation/test_support.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace glimra::appkit {
namespace {

using foundation::NSEventModifierFlagControl;
using test::HeadlessApp;
using test::MessageLog;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixtures aliased to this one get the threadsafe death-test style. The style is set in each
// fixture's constructor, before the test body runs any EXPECT_EXIT.
class DeathTestStyle : public ::testing::Test {
protected:
    // Display links and waiting threads run in these processes: fork and re-run the test binary.
    DeathTestStyle() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Says on standard error what it heard, so a test of a process that ends can read it back.
class AnnouncingDelegate : public NSApplicationDelegate {
public:
    // Used only when answers is true. Otherwise the base class's answer is given.
    NSApplicationTerminateReply reply = NSTerminateNow;
    bool answers = false;
    // Counts will-terminate calls, so that a test whose process stays alive can check that none
    // arrived.
    int willTerminate = 0;

    NSApplicationTerminateReply applicationShouldTerminate(NSApplication* sender) override {
        return answers ? reply : NSApplicationDelegate::applicationShouldTerminate(sender);
    }
    void applicationWillTerminate(const foundation::NSNotification&) override {
        ++willTerminate;
        // In a passing run this is the last line written before exit, which the '$' anchors in the
        // matchers rely on.
        std::fprintf(stderr, "applicationWillTerminate on the main thread: %s\n",
                     isMainThread() ? "yes" : "no");
    }
};

using Termination = DeathTestStyle;

// terminate is expected to end the process from within, with status 0. The "terminate returned"
// line and the _Exit(3) are reached only if it returns. The '$' in the matcher also requires the
// will-terminate line to come last.
TEST_F(Termination, RelaysWillTerminateAndEndsTheProcessWithStatusZero) {
    EXPECT_EXIT(
        {
            HeadlessApp app;
            AnnouncingDelegate delegate;
            app.app().setDelegate(&delegate);
            app.app().terminate(nullptr);
            std::fprintf(stderr, "terminate returned\n");
            std::_Exit(3);
        },
        ExitedWithCode(0), "applicationWillTerminate on the main thread: yes\n$");
}

// Runs in the test process itself: a cancel reply must make terminate return without sending
// will-terminate, so no death test is needed.
TEST_F(Termination, ADelegateThatCancelsKeepsTheApplicationRunning) {
    HeadlessApp app;
    AnnouncingDelegate delegate;
    delegate.answers = true;
    delegate.reply = NSTerminateCancel;
    app.app().setDelegate(&delegate);
    app.app().terminate(nullptr);
    EXPECT_EQ(delegate.willTerminate, 0);
}

// The worker's terminate must be carried over to the main thread, which takes it only once it is
// inside run(). The announcement then reports "yes".
TEST_F(Termination, FromAnotherThreadItIsCarriedOutOnTheMainThread) {
    EXPECT_EXIT(
        {
            HeadlessApp app;
            AnnouncingDelegate delegate;
            app.app().setDelegate(&delegate);
            std::thread worker([&] { app.app().terminate(nullptr); });
            worker.detach();
            app.app().run();
            std::_Exit(3);
        },
        ExitedWithCode(0), "applicationWillTerminate on the main thread: yes\n$");
}

// The callback waits until the main thread has started stopping the link, then calls terminate
// from the link's thread. If terminate and CVDisplayLinkStop each waited for the other, the alarm
// would end the child by a signal and the exit-code match would fail. The expected output puts
// "the link stopped" before will-terminate, so termination is carried out later, on the main
// thread inside run().
TEST_F(Termination, FromADisplayLinkCallbackWhileTheMainThreadStopsThatLinkDoesNotDeadlock) {
    EXPECT_EXIT(
        {
            alarm(20); // a deadlock ends the process by a signal, not by the test's timeout
            HeadlessApp app;
            AnnouncingDelegate delegate;
            app.app().setDelegate(&delegate);
            struct Shared {
                // Handshake: the callback sets entered; the main thread then sets stopping just
                // before calling CVDisplayLinkStop, which releases the callback from its spin.
                std::atomic<bool> entered{false};
                std::atomic<bool> stopping{false};
            } shared;
            CVDisplayLinkRef link = nullptr;
            CVDisplayLinkCreateWithRefreshRate(60, nullptr, &link);
            CVDisplayLinkSetOutputCallback(
                link,
                [](CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                   CVOptionFlags*, void* context) -> CVReturn {
                    auto* state = static_cast<Shared*>(context);
                    state->entered = true;
                    while (!state->stopping) {
                        std::this_thread::yield();
                    }
                    // Long enough for the main thread to be waiting inside CVDisplayLinkStop.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    // Called from the link's thread while the main thread is blocked in
                    // CVDisplayLinkStop.
                    NSApp->terminate(nullptr);
                    std::fprintf(stderr, "terminate returned into the callback\n");
                    return kCVReturnSuccess;
                },
                &shared);
            CVDisplayLinkStart(link);
            while (!shared.entered) {
                std::this_thread::yield();
            }
            shared.stopping = true;
            CVDisplayLinkStop(link);
            CVDisplayLinkRelease(link);
            std::fprintf(stderr, "the link stopped\n");
            app.app().run();
            std::_Exit(3);
        },
        ExitedWithCode(0),
        "^the link stopped\napplicationWillTerminate on the main thread: yes\n$");
}

// A view that ends the process with status 3 if a key reaches it.
class KeyTrapView : public NSView {
public:
    // Accepting first responder makes this view the one a key would reach. A passing run therefore
    // shows that the menu took Ctrl-Q, not that the view declined it.
    bool acceptsFirstResponder() override { return true; }
    void keyDown(const NSEvent&) override { std::_Exit(3); }
};

// The default main menu's quit command must take Ctrl-Q ahead of the key view. A key reaching the
// view exits 3, and a press that returns without terminating exits 4. Only the quit path exits 0
// with will-terminate on standard error.
TEST_F(Termination, CtrlQReachesTheQuitCommandAndNotTheView) {
    EXPECT_EXIT(
        {
            HeadlessApp app;
            AnnouncingDelegate delegate;
            app.app().setDelegate(&delegate);
            app.app().setMainMenu(defaultMainInterface().mainMenu);
            NSWindow window(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered,
                            false);
            auto view = std::make_shared<KeyTrapView>();
            window.setContentView(view);
            window.makeFirstResponder(view.get());
            app.launch();
            window.makeKeyAndOrderFront(nullptr);
            test::pressKey(app, "q", NSEventModifierFlagControl);
            std::_Exit(4);
        },
        ExitedWithCode(0), "applicationWillTerminate");
}

// SIGTERM, SIGINT and SIGHUP, while the main loop runs, end the application the ordinary way: the
// delegate is asked, will-terminate goes out, the status is 0.
TEST_F(Termination, SignalsEndTheApplicationAsItsQuitCommandDoes) {
    // Each signal gets its own forked child. The signal is raised from a main-loop task, so it
    // arrives while run() is active.
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                       std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                HeadlessApp app;
                AnnouncingDelegate delegate;
                app.app().setDelegate(&delegate);
                performOnMainThread([signal] { raise(signal); }, false);
                app.app().run();
                std::fprintf(stderr, "the main loop ended\n");
                std::_Exit(3);
            },
            ExitedWithCode(0),
            AllOf(HasSubstr(std::string(name) + " received; the application terminates"),
                  HasSubstr("applicationWillTerminate on the main thread: yes\n")));
    }
}

// The signal mask of this process's thread with the given name, from /proc (SigBlk), or nothing
// when no thread has that name.
std::optional<std::uint64_t> blockedSignalsOfThread(const std::string& name) {
    namespace fs = std::filesystem;
    // Each entry of /proc/self/task is one thread. Its comm file holds the thread name, and
    // getline drops the trailing newline before the comparison.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigBlk:")) {
                // substr(7) skips "SigBlk:". stoull, in base 16, passes over the leading
                // whitespace and parses the hex mask, in which bit n-1 stands for signal n.
                return std::stoull(line.substr(7), nullptr, 16);
            }
        }
    }
    // Also answered when a thread of that name has no SigBlk line.
    return std::nullopt;
}

// The thread that watches for the signals never takes one itself: it waits in read() for what the
// handler writes, and where a signal's handler runs only once its thread comes out of such a call
// (ThreadSanitizer's runtime) the request would never arrive.
TEST_F(Termination, TheThreadWatchingForSignalsLeavesThemToOtherThreads) {
    HeadlessApp app;
    std::optional<std::uint64_t> blocked;
    bool mainTakesThem = false;
    // The probe runs as a main-loop task, so run() has already started the watcher. The mask read
    // below is the main thread's mask while the loop runs.
    performOnMainThread(
        [&] {
            // The watcher names itself once it runs.
            for (int i = 0; i < 500 && !blocked; ++i) {
                blocked = blockedSignalsOfThread("glimra-signals");
                if (!blocked) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            sigset_t current;
            // A null new set only reads the current mask; SIG_BLOCK then changes nothing.
            pthread_sigmask(SIG_BLOCK, nullptr, &current);
            // sigismember answers 0 when SIGTERM is not in the blocked set, that is, when the main
            // thread can take it.
            mainTakesThem = sigismember(&current, SIGTERM) == 0;
            app.app().stop(0);
        },
        false);
    EXPECT_EQ(app.app().run(), 0);
    ASSERT_TRUE(blocked.has_value()) << "no thread named glimra-signals while the main loop ran";
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // The signal's bit is signal - 1; for example, SIGTERM, 15 on Linux, is bit 14.
        EXPECT_NE(*blocked & (std::uint64_t{1} << (signal - 1)), 0u) << "signal " << signal;
    }
    EXPECT_TRUE(mainTakesThem);
}

// A delegate that raises a signal of its own, after a pause, while it is asked whether the
// application may end.
class SignallingDelegate : public NSApplicationDelegate {
public:
    SignallingDelegate(int second, std::chrono::milliseconds after)
        : second_(second)
        , after_(after) {}
    // The pause sets how far apart the two signals come. "survived" is printed only if raising the
    // second signal returns.
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication*) override {
        std::this_thread::sleep_for(after_);
        raise(second_);
        std::fprintf(stderr, "the second signal was survived\n");
        return NSTerminateNow;
    }

private:
    int second_;
    std::chrono::milliseconds after_;
};

// While the first signal's request is being carried out, a second one a second or more later ends
// the process at once, by that signal's default action; one right after the first is the same
// request delivered twice (to the process and to its group) and the application ends as asked.
TEST_F(Termination, ASecondSignalWhileEndingEndsTheProcessAtOnceUnlessItRepeatsTheFirst) {
    using std::chrono::milliseconds;
    // killed is whether the second signal must end the process; the other cases must exit with
    // status 0.
    struct Case {
        int first;
        int second;
        milliseconds after;
        bool killed;
    };
    // Signals 1100 ms apart kill by the second, whether it is the same signal or another. With no
    // pause the application ends as asked, and the last case shows this holds even when the second
    // signal differs from the first.
    for (const Case& c : {Case{SIGTERM, SIGTERM, milliseconds(1100), true},
                          Case{SIGHUP, SIGINT, milliseconds(1100), true},
                          Case{SIGINT, SIGINT, milliseconds(0), false},
                          Case{SIGTERM, SIGHUP, milliseconds(0), false}}) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second) + " after " +
                     std::to_string(c.after.count()) + " ms");
        // Runs inside each forked child. The two branches below differ only in the outcome they
        // expect.
        const auto play = [&c] {
            HeadlessApp app;
            SignallingDelegate delegate(c.second, c.after);
            app.app().setDelegate(&delegate);
            performOnMainThread([first = c.first] { raise(first); }, false);
            app.app().run();
            std::_Exit(3);
        };
        if (c.killed) {
            // The second signal's default action ends the process inside the delegate, so the
            // "survived" line never appears.
            EXPECT_EXIT(play(), ::testing::KilledBySignal(c.second), Not(HasSubstr("survived")));
        } else {
            EXPECT_EXIT(play(), ExitedWithCode(0), HasSubstr("the second signal was survived"));
        }
    }
}

// A delegate that declines the first request; the next signal asks again and is let through.
class DecliningOnceDelegate : public AnnouncingDelegate {
public:
    // Counts the asks across both signals; the printed number lets the test see both.
    int asked = 0;
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication*) override {
        std::fprintf(stderr, "asked %d\n", ++asked);
        // The first ask posts another SIGTERM to run after this reply, then cancels. That second
        // signal brings the second ask, which lets the application end.
        if (asked == 1) {
            performOnMainThread([] { raise(SIGTERM); }, false);
            return NSTerminateCancel;
        }
        return NSTerminateNow;
    }
};

TEST_F(Termination, AfterADeclinedSignalTheNextOneAsksAgain) {
    EXPECT_EXIT(
        {
            HeadlessApp app;
            DecliningOnceDelegate delegate;
            app.app().setDelegate(&delegate);
            performOnMainThread([] { raise(SIGTERM); }, false);
            app.app().run();
            std::_Exit(3);
        },
        ExitedWithCode(0),
        AllOf(HasSubstr("asked 1\n"), HasSubstr("asked 2\n"),
              HasSubstr("applicationWillTerminate on the main thread: yes\n")));
}

// A signal ignored when the main loop starts (as nohup leaves SIGHUP) stays ignored, and once the
// loop is over every signal has its handling from before again.
TEST_F(Termination, IgnoredSignalsStayIgnoredAndTheHandlingComesBackAfterTheLoop) {
    // SIGHUP is ignored before the HeadlessApp exists, so the loop starts with it already ignored.
    // After run() returns with the stop status 5, SIGTERM must be back at its default and SIGHUP
    // still ignored. "received" must never be logged.
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            HeadlessApp app;
            AnnouncingDelegate delegate;
            app.app().setDelegate(&delegate);
            performOnMainThread(
                [&] {
                    raise(SIGHUP);
                    // The ignored signal asked for nothing: this task runs, and the loop ends.
                    performOnMainThread([&] { app.app().stop(5); }, false);
                },
                false);
            const int status = app.app().run();
            struct sigaction term {};
            struct sigaction hangUp {};
            sigaction(SIGTERM, nullptr, &term);
            sigaction(SIGHUP, nullptr, &hangUp);
            std::fprintf(stderr, "SIGTERM %s, SIGHUP %s\n",
                         term.sa_handler == SIG_DFL ? "default" : "handled",
                         hangUp.sa_handler == SIG_IGN ? "ignored" : "not ignored");
            std::_Exit(status);
        },
        ExitedWithCode(5),
        AllOf(HasSubstr("SIGTERM default, SIGHUP ignored\n"), Not(HasSubstr("received"))));
}

// Tasks queued without waiting stay pending until runPending. A waiting call made on the main
// thread runs its task at once, which is why 3 comes first. Task 2 queues task 4, and the same
// runPending pass runs it after 2.
TEST(MainThread, QueuedTasksRunInOrderFromTheMainLoop) {
    HeadlessApp app;
    std::vector<int> ran;
    EXPECT_TRUE(performOnMainThread([&] { ran.push_back(1); }, false));
    EXPECT_TRUE(performOnMainThread(
        [&] {
            ran.push_back(2);
            performOnMainThread([&] { ran.push_back(4); }, false);
        },
        false));
    // Waiting on the main thread itself runs the task at once.
    EXPECT_TRUE(performOnMainThread([&] { ran.push_back(3); }, true));
    EXPECT_THAT(ran, ElementsAre(3));
    app.runPending();
    EXPECT_THAT(ran, ElementsAre(3, 1, 2, 4));
}

// The waiting call answers true after the main thread has run the task. The worker then stops the
// loop with 7, which run() returns.
TEST(MainThread, AnotherThreadCanWaitForItsTask) {
    HeadlessApp app;
    std::thread::id ranOn;
    bool answered = false;
    std::thread worker([&] {
        answered = performOnMainThread([&] { ranOn = std::this_thread::get_id(); }, true);
        // ranOn was written before performOnMainThread returned.
        performOnMainThread([&] { app.app().stop(7); }, false);
    });
    EXPECT_EQ(app.app().run(), 7);
    worker.join();
    EXPECT_TRUE(answered);
    // The task ran on the thread that called run(), the test's own thread.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Delays of 0.02 s and 0.01 s, queued out of order, run by due time after the immediate task. The
// later one stops the loop.
TEST(MainThread, DelayedTasksRunOnceTheirTimeHasCome) {
    HeadlessApp app;
    std::vector<std::string> ran;
    performOnMainThreadAfterDelay(0.02, [&] {
        ran.push_back("later");
        app.app().stop(0);
    });
    performOnMainThreadAfterDelay(0.01, [&] { ran.push_back("sooner"); });
    performOnMainThread([&] { ran.push_back("now"); }, false);
    app.app().run();
    EXPECT_THAT(ran, ElementsAre("now", "sooner", "later"));
}

// The first run finishes launching, before the loop serves its first task; later runs do not.
TEST(MainThread, FinishingLaunchingIsAnnouncedOnceBeforeTheFirstTask) {
    HeadlessApp app;
    std::vector<std::string> heard;
    // heard's address serves as the observer token. It is used to remove the observer before heard
    // goes away.
    foundation::NSNotificationCenter::defaultCenter().addObserver(
        &heard, NSApplicationDidFinishLaunchingNotification, &app.app(),
        [&](const foundation::NSNotification&) { heard.emplace_back("launched"); });
    // Two runs. The launch notification goes out in the first only, before that run's task.
    for (int run = 0; run < 2; ++run) {
        performOnMainThread(
            [&] {
                heard.emplace_back("task");
                app.app().stop(0);
            },
            false);
        app.app().run();
    }
    foundation::NSNotificationCenter::defaultCenter().removeObserver(&heard);
    EXPECT_THAT(heard, ElementsAre("launched", "task", "task"));
}

// Before any HeadlessApp there is no main thread, so nothing can be queued. After the loop is
// closed, a waiting request from another thread is refused and answers false.
TEST(MainThread, NothingIsQueuedWithoutARunningLoopToTakeIt) {
    EXPECT_FALSE(performOnMainThread([] {}, false));
    EXPECT_FALSE(isMainThread());
    HeadlessApp app;
    EXPECT_TRUE(isMainThread());
    app.backend().runLoop().close();
    bool answered = true;
    std::thread worker([&] { answered = performOnMainThread([] {}, true); });
    worker.join();
    EXPECT_FALSE(answered);
}

// Unlike a new task refused by a closed loop, a task already queued when the loop closes is
// dropped. It still counts as queued, and its waiter is released.
TEST(MainThread, AWaiterWakesWhenTheLoopDropsItsTask) {
    HeadlessApp app;
    std::atomic<bool> ran{false};
    std::atomic<bool> answered{false};
    std::thread worker([&] { answered = performOnMainThread([&] { ran = true; }, true); });
    // Spins until the worker's task is in the queue, so that close drops the task rather than
    // refusing it.
    while (app.backend().runLoop().pendingTasks() == 0) {
        std::this_thread::yield();
    }
    app.backend().runLoop().close(); // the loop ends with the task unrun
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(answered); // it was queued; the waiter woke when it was dropped
}

// ---- Exceptions at the main loop's entry -----------------------------------------------------

// The text occurs exactly once in what the process wrote.
MATCHER_P(ContainsOnce, text, "contains \"" + std::string(text) + "\" exactly once") {
    const std::string part(text);
    std::size_t count = 0;
    // The search restarts one character past each match, so overlapping occurrences are counted
    // too.
    for (std::size_t at = arg.find(part); at != std::string::npos; at = arg.find(part, at + 1)) {
        ++count;
    }
    return count == 1;
}

// Moving a window with this delegate throws from inside a delegate call, not directly from the
// task body.
class ThrowingWindowDelegate : public NSWindowDelegate {
public:
    void windowDidMove(const foundation::NSNotification&) override {
        throw std::logic_error("the delegate failed");
    }
};

using EntryBoundary = DeathTestStyle;

// Covers four ways a task can throw: queued, delayed, not a std::exception, and through a window
// delegate. In each case the message is logged exactly once and the process exits 1 before the
// task due at 0.2 s can print.
TEST_F(EntryBoundary, AnExceptionEscapingAPostedTaskIsLoggedOnceAndEndsTheProcessCleanly) {
    struct Case {
        const char* name;
        std::function<void()> post; // posts the task that throws
        const char* logged;
    };
    const Case cases[] = {
        {"a task",
         [] { performOnMainThread([] { throw std::runtime_error("task failed"); }, false); },
         "task failed"},
        {"a delayed task",
         [] {
             performOnMainThreadAfterDelay(0.01, [] { throw std::runtime_error("timer failed"); });
         },
         "timer failed"},
        {"not a std::exception", [] { performOnMainThread([] { throw 42; }, false); },
         "an exception that is not a std::exception"},
        {"a delegate",
         [] {
             performOnMainThread(
                 [] {
                     auto window =
                         std::make_shared<NSWindow>(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask,
                                                    NSBackingStoreBuffered, false);
                     // Static, so the pointer handed to the window stays valid after the task's
                     // scope ends.
                     static ThrowingWindowDelegate delegate;
                     window->setDelegate(&delegate);
                     // Moving the window reaches windowDidMove, and the expected log shows its
                     // exception passing out of the posted task.
                     window->setFrameOrigin(NSMakePoint(40, 50));
                 },
                 false);
         },
         "the delegate failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log quotes the exception's what() text, or a fixed phrase when the thrown value is
        // not a std::exception.
        const std::string logged = std::string("an exception escaped a task posted to the main "
                                               "thread: ") +
                                   c.logged + "; the application ends.";
        EXPECT_EXIT(
            {
                HeadlessApp app;
                c.post();
                performOnMainThreadAfterDelay(0.2, [] { std::fprintf(stderr, "went on\n"); });
                app.app().run();
                std::_Exit(3);
            },
            ExitedWithCode(1), AllOf(ContainsOnce(logged), Not(HasSubstr("went on"))));
    }
}

// Before any application, the cursor reads as visible and hiding fails. Each hide raises a count
// and each show lowers it, so two hides need two shows. The backend's state follows visibility.
TEST(Cursor, HidesCountAndTheWindowSystemHearsOfEachChange) {
    EXPECT_TRUE(CGCursorIsVisible());
    EXPECT_EQ(CGDisplayHideCursor(CGMainDisplayID()), kCGErrorFailure);
    HeadlessApp app;
    const CGDirectDisplayID display = CGMainDisplayID();
    CGDisplayHideCursor(display);
    CGDisplayHideCursor(display);
    EXPECT_FALSE(CGCursorIsVisible());
    EXPECT_TRUE(app.backend().isCursorHidden());
    CGDisplayShowCursor(display);
    EXPECT_FALSE(CGCursorIsVisible());
    CGDisplayShowCursor(display);
    EXPECT_TRUE(CGCursorIsVisible());
    EXPECT_FALSE(app.backend().isCursorHidden());
    CGDisplayShowCursor(display); // never below zero: one hide hides again
    CGDisplayHideCursor(display);
    EXPECT_FALSE(CGCursorIsVisible());
}

// The display stays awake while any assertion is held: the window system hears when the first
// is taken and when the last goes, with the first one's name.
TEST(PowerAssertions, TheDisplayStaysAwakeWhileAnyIsHeld) {
    // Starts at a non-null value, to check that a refused create writes kIOPMNullAssertionID.
    IOPMAssertionID first = 7;
    EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep,
                                          kIOPMAssertionLevelOn, "no application", &first),
              kIOReturnNotPermitted);
    EXPECT_EQ(first, kIOPMNullAssertionID);
    // Without an application, release is refused as well.
    EXPECT_EQ(IOPMAssertionRelease(1), kIOReturnNotPermitted);

    HeadlessApp app;
    ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep,
                                          kIOPMAssertionLevelOn, "Playing", &first),
              kIOReturnSuccess);
    IOPMAssertionID second = kIOPMNullAssertionID;
    ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep,
                                          kIOPMAssertionLevelOn, "Also playing", &second),
              kIOReturnSuccess);
    EXPECT_NE(first, kIOPMNullAssertionID);
    EXPECT_NE(second, kIOPMNullAssertionID);
    EXPECT_NE(first, second);
    EXPECT_TRUE(app.backend().isDisplaySleepPrevented());
    EXPECT_EQ(app.backend().displaySleepReason(), "Playing");
    // Two assertions make one change: the backend hears only the switch to prevented, with the
    // first assertion's name.
    EXPECT_EQ(app.backend().displaySleepChanges(), 1);

    EXPECT_EQ(IOPMAssertionRelease(first), kIOReturnSuccess);
    EXPECT_TRUE(app.backend().isDisplaySleepPrevented()) << "the second still holds it";
    // An id that has already been released, or the null id, is not found.
    EXPECT_EQ(IOPMAssertionRelease(first), kIOReturnNotFound);
    EXPECT_EQ(IOPMAssertionRelease(kIOPMNullAssertionID), kIOReturnNotFound);
    EXPECT_EQ(IOPMAssertionRelease(second), kIOReturnSuccess);
    EXPECT_FALSE(app.backend().isDisplaySleepPrevented());
    EXPECT_EQ(app.backend().displaySleepReason(), "");
    // Releasing the last assertion is the second change, and it clears the reason.
    EXPECT_EQ(app.backend().displaySleepChanges(), 2);

    // Another thread is refused: the window system is spoken to from the main thread.
    std::thread([] {
        IOPMAssertionID elsewhere = kIOPMNullAssertionID;
        EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep,
                                              kIOPMAssertionLevelOn, "elsewhere", &elsewhere),
                  kIOReturnNotPermitted);
    }).join();
    // The refused request from the other thread left the state unchanged.
    EXPECT_FALSE(app.backend().isDisplaySleepPrevented());
}

TEST(PowerAssertions, WhatCannotBeAnAssertionIsRefused) {
    HeadlessApp app;
    struct Case {
        std::string_view type;
        IOPMAssertionLevel level;
        IOReturn expected;
    };
    // Only the display-sleep type at level On is accepted. Other types, the empty one included,
    // are unsupported, and other levels are bad arguments.
    const Case cases[] = {
        {"PreventUserIdleSystemSleep", kIOPMAssertionLevelOn, kIOReturnUnsupported},
        {"", kIOPMAssertionLevelOn, kIOReturnUnsupported},
        {kIOPMAssertionTypePreventUserIdleDisplaySleep, kIOPMAssertionLevelOff,
         kIOReturnBadArgument},
        {kIOPMAssertionTypePreventUserIdleDisplaySleep, 1, kIOReturnBadArgument},
    };
    for (const Case& c : cases) {
        // A non-null starting id shows that every refusal still writes the null id.
        IOPMAssertionID id = 3;
        EXPECT_EQ(IOPMAssertionCreateWithName(c.type, c.level, "x", &id), c.expected) << c.type;
        EXPECT_EQ(id, kIOPMNullAssertionID);
    }
    // A null out-pointer is refused even for a valid type and level.
    EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep,
                                          kIOPMAssertionLevelOn, "x", nullptr),
              kIOReturnBadArgument);
    EXPECT_FALSE(app.backend().isDisplaySleepPrevented());
    // No refused request was counted as a change.
    EXPECT_EQ(app.backend().displaySleepChanges(), 0);
}

TEST(Workspace, URLsGoToTheDesktopsOpener) {
    // openURL fails without an application and refuses an empty URL. Only accepted URLs reach the
    // backend's record.
    EXPECT_FALSE(NSWorkspace::sharedWorkspace().openURL("https://example.org/help"));
    HeadlessApp app;
    EXPECT_TRUE(NSWorkspace::sharedWorkspace().openURL("https://example.org/help"));
    EXPECT_FALSE(NSWorkspace::sharedWorkspace().openURL(""));
    EXPECT_THAT(app.backend().openedURLs(), ElementsAre("https://example.org/help"));
}

// A name picks the screen of that name first, then the screen at that index.
TEST(Screens, ANamePicksAScreenByItsNameOrItsIndex) {
    const auto screen = [](std::string name, double x) {
        NSScreenDescription description;
        description.name = std::move(name);
        description.frame = NSMakeRect(x, 0, 100, 100);
        return std::make_shared<const NSScreen>(description);
    };
    const std::vector<std::shared_ptr<const NSScreen>> screens{
        screen("DP-1", 0), screen("HDMI-1", 100), screen("0", 200)};
    // "0" picks the screen named "0" at index 2, not index 0, because names are tried first and
    // match exactly. Otherwise only a plain decimal index in range counts. Wrong case, signs,
    // spaces, trailing characters and an overlong number pick nothing.
    const struct {
        std::string name;
        int picked; // the index of the screen picked, -1 for none
    } cases[] = {
        {"DP-1", 0},    {"HDMI-1", 1},
        {"1", 1},       {"2", 2},
        {"0", 2},       {"3", -1},
        {"hdmi-1", -1}, {"", -1},
        {"-1", -1},     {"+1", -1},
        {" 1", -1},     {"1 ", -1},
        {"1x", -1},     {"99999999999999999999999", -1},
    };
    for (const auto& c : cases) {
        const auto picked = NSScreen::screenNamed(c.name, screens);
        EXPECT_EQ(picked, c.picked < 0 ? nullptr : screens[static_cast<std::size_t>(c.picked)])
            << "\"" << c.name << "\"";
    }
    // An empty list picks nothing, even for the index 0.
    EXPECT_EQ(NSScreen::screenNamed("0", {}), nullptr);
}

TEST(ColorSync, TheSystemProfileIsSRGBWhenTheDesktopNamesNone) {
    // A null out-pointer is a parameter error, checked even before any application exists.
    EXPECT_EQ(CMGetSystemProfile(nullptr), kCMParameterError);
    HeadlessApp app;
    CMProfileRef profile = nullptr;
    ASSERT_EQ(CMGetSystemProfile(&profile), kCMNoError);
    ASSERT_NE(profile, nullptr);
    // The colour space is made from the profile before the profile is closed.
    const CGColorSpaceRef space = CGColorSpaceCreateWithPlatformColorSpace(profile);
    EXPECT_EQ(CMCloseProfile(profile), kCMNoError);
    ASSERT_TRUE(space);
    EXPECT_TRUE(space->isSRGB());
    EXPECT_EQ(space->name, kCGColorSpaceSRGB);
    // A null profile makes no colour space.
    EXPECT_EQ(CGColorSpaceCreateWithPlatformColorSpace(nullptr), nullptr);
}

// ---- NSApplicationMain ----

// Runs NSApplicationMain with the arguments and exits with its answer.
[[noreturn]] void runMain(std::vector<std::string> arguments) {
    // argv points into the strings of arguments. They stay alive because this function never
    // returns and std::exit does not unwind its frame. The final null ends argv as C's main
    // expects.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // std::exit runs atexit handlers, unlike the std::_Exit used elsewhere in these tests.
    std::exit(NSApplicationMain(static_cast<int>(arguments.size()), argv.data()));
}

using ApplicationMain = DeathTestStyle;

// With neither a switch nor GLIMRA_PLATFORM, the desktop platform is required. A build without it
// exits 1 with a hint to use -platform headless rather than choosing headless itself.
TEST_F(ApplicationMain, WithoutASwitchItAsksForTheDesktopAndNeverFallsBack) {
#if GLIMRA_APPKIT_HAVE_QT
    GTEST_SKIP() << "this build has the desktop platform";
#else
    EXPECT_EXIT(
        {
            unsetenv("GLIMRA_PLATFORM");
            runMain({"player"});
        },
        ExitedWithCode(1),
        "desktop platform \\(qt\\) is not part of this build.*-platform headless");
#endif
}

// An unknown name exits 1 and lists the platforms in this build. A headless platform chosen
// through the environment, given the screens value "1440x900", exits 1 naming
// GLIMRA_HEADLESS_SCREENS.
TEST_F(ApplicationMain, AnUnknownOrUnstartablePlatformIsReported) {
    EXPECT_EXIT(runMain({"player", "-platform", "wayland"}), ExitedWithCode(1),
                "no platform named \"wayland\"; this build has: .*headless");
    EXPECT_EXIT(
        {
            setenv("GLIMRA_PLATFORM", "headless", 1);
            setenv("GLIMRA_HEADLESS_SCREENS", "1440x900", 1);
            runMain({"player"});
        },
        ExitedWithCode(1), "headless platform could not start: GLIMRA_HEADLESS_SCREENS");
}

// The controller an interface file names, registered with the runtime under a test name. Its
// awakeFromNib opens a window, says what it sees, and asks to terminate once the loop runs.
class ProbeController : public runtime::RuntimeObject, public NSApplicationDelegate {
public:
    explicit ProbeController(runtime::Class* cls)
        : RuntimeObject(cls) {}

    // Gives the runtime class a "new" class method that builds a ProbeController, so loading the
    // interface creates this type, and an awakeFromNib instance method.
    static void registerClass() {
        runtime::Class* cls = runtime::objc_registerClass("AppkitTestProbeController");
        runtime::class_addClassMethod(cls, runtime::sel_registerName("new"),
                                      runtime::makeImplementation(&ProbeController::make));
        runtime::class_addMethod(cls, runtime::sel_registerName("awakeFromNib"),
                                 runtime::makeImplementation(&ProbeController::awakeFromNib));
    }
    static std::shared_ptr<runtime::RuntimeObject> make(runtime::Class* cls, runtime::SEL) {
        return std::make_shared<ProbeController>(cls);
    }
    static void awakeFromNib(runtime::RuntimeObject* self, runtime::SEL) {
        // Safe to downcast only because make built this object as a ProbeController.
        auto* controller = static_cast<ProbeController*>(self);
        NSApp->setDelegate(controller);
        const NSMenu* menu = NSApp->mainMenu();
        const auto preferred = NSScreen::preferredScreen();
        std::fprintf(
            stderr, "awakeFromNib: %s, menu %s, screen %gx%g, preferred %s\n",
            NSApp->backend().name().data(),
            menu != nullptr && !menu->itemArray().empty() ? menu->itemArray()[0]->title().c_str()
                                                          : "none",
            NSScreen::mainScreen()->frame().size.width, NSScreen::mainScreen()->frame().size.height,
            preferred ? preferred->localizedName().c_str() : "none");
        // Posted rather than called, so it runs later from the loop. The expected output has
        // "active" before "terminating".
        performOnMainThread([] { NSApp->terminate(nullptr); }, false);
    }
    void applicationDidBecomeActive(const foundation::NSNotification&) override {
        std::fprintf(stderr, "active\n");
    }
    void applicationWillTerminate(const foundation::NSNotification&) override {
        std::fprintf(stderr, "terminating\n");
    }
};

// A bundle whose main interface, Probe, names the probe controller; more is the rest of the
// interface's dictionary.
void writeProbeBundle(const glimra::test::TempDir& bundle, const std::string& more = "") {
    // Info.plist names the interface Probe, and Resources/Probe.plist names the controller class.
    // more is spliced in just before the closing dict.
    glimra::test::writeFile(bundle / "Contents/Info.plist", R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>NSMainNibFile</key><string>Probe</string></dict></plist>)");
    glimra::test::writeFile(bundle / "Contents/Resources/Probe.plist",
                            R"(<?xml version="1.0"?>
<plist version="1.0"><dict>
  <key>controller</key><string>AppkitTestProbeController</string>)" +
                                more + "</dict></plist>");
}

// Three runs on one bundle: a good interface exits 0, a controller class the runtime lacks exits
// 1, and an interface file that does not exist exits 1.
TEST_F(ApplicationMain, LoadsTheBundlesInterfaceCreatesItsControllerAndRuns) {
    glimra::test::TempDir bundle;
    writeProbeBundle(bundle,
                     "<key>mainMenu</key><array><dict><key>title</key><string>Probe</string>"
                     "</dict></array>");
    EXPECT_EXIT(
        {
            ProbeController::registerClass();
            foundation::NSBundle::setMainBundlePath(bundle.path());
            setenv("GLIMRA_HEADLESS_SCREENS", "1280x800+0+0", 1);
            unsetenv("GLIMRA_PLATFORM");
            runMain({"player", "-platform", "headless"});
        },
        ExitedWithCode(0),
        "awakeFromNib: headless, menu Probe, screen 1280x800, preferred none\n.*active\n.*"
        "terminating\n$");

    // Rewrites the interface so that its controller names an unregistered class.
    glimra::test::writeFile(bundle / "Contents/Resources/Probe.plist", R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>controller</key><string>NoSuchController</string></dict></plist>)");
    // Also uses the "-platform=headless" form of the switch.
    EXPECT_EXIT(
        {
            foundation::NSBundle::setMainBundlePath(bundle.path());
            runMain({"player", "-platform=headless"});
        },
        ExitedWithCode(1), "names the controller class NoSuchController");

    // Points NSMainNibFile at an interface with no file in the resources.
    glimra::test::writeFile(bundle / "Contents/Info.plist", R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>NSMainNibFile</key><string>Missing</string></dict></plist>)");
    EXPECT_EXIT(
        {
            foundation::NSBundle::setMainBundlePath(bundle.path());
            runMain({"player", "-platform", "headless"});
        },
        ExitedWithCode(1), "Missing.plist is not among the bundle's resources");
}

// "--screen NAME" (or "-screen", "--screen=NAME"), else GLIMRA_SCREEN, names the screen to open on;
// the switch wins.
TEST_F(ApplicationMain, TheScreenSwitchOrTheEnvironmentNamesTheScreen) {
    glimra::test::TempDir bundle;
    writeProbeBundle(bundle);
    const struct {
        std::vector<std::string> arguments;
        const char* environment;
        std::string said;
    } cases[] = {
        {{"--screen", "1"}, nullptr, "preferred Headless 2"},
        {{"-screen", "Headless 2"}, nullptr, "preferred Headless 2"},
        {{"--screen=1"}, nullptr, "preferred Headless 2"},
        {{}, "1", "preferred Headless 2"},
        {{"--screen", "0"}, "1", "preferred Headless 1"},
        {{}, "", "preferred none"},
        {{"--screen", "7"},
         nullptr,
         "there is no screen \"7\" \\(the screens are 0 \"Headless 1\" \\(1280x800\\), 1 "
         "\"Headless 2\" \\(640x480\\)\\); using the main screen\n.*preferred none"},
    };
    // Two headless screens, 1280x800 at the origin and 640x480 beside it, which the output calls
    // Headless 1 and Headless 2. Each switch form takes an index or a name, and the switch beats
    // the environment. An empty environment value picks none, and an unknown name lists the
    // screens and falls back to the main screen.
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"player", "-platform", "headless"};
        // The case's arguments go after the platform switch.
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EXIT(
            {
                ProbeController::registerClass();
                foundation::NSBundle::setMainBundlePath(bundle.path());
                setenv("GLIMRA_HEADLESS_SCREENS", "1280x800+0+0,640x480+1280+0", 1);
                if (c.environment != nullptr) {
                    setenv("GLIMRA_SCREEN", c.environment, 1);
                } else {
                    // Unset, so that a value inherited from the test's own environment cannot
                    // change the case.
                    unsetenv("GLIMRA_SCREEN");
                }
                runMain(arguments);
            },
            ExitedWithCode(0), c.said)
            << ::testing::PrintToString(c.arguments);
    }
}

} // namespace
} // namespace glimra::appkit
