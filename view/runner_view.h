#pragma once

#include "platform/appkit/view.h"
#include "platform/runtime/runtime.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// The player window's content view. It draws nothing (an OpenGL context draws into it) and acts on
// no input: it queues every key, mouse-button, scroll and tablet event it receives, oldest first,
// and each rendered frame takes at most one out. Pointer movement without a button held, entering
// and leaving are not queued; a composition follows the pointer through its per-frame position.
//
// The queue is shared between the main thread, which appends as events arrive, and the thread
// rendering a frame, which removes; every access holds the view's lock. The queue grows without
// bound and never drops, merges or reorders an event.
//
// Queueing goes through the runtime: the view's class answers "enqueueEvent:", and the
// implementation of the class of the latest view made is looked up once, when that view is made,
// and called directly by every event handler. A subclass registered with the runtime (superclass
// RunnerView) may replace "enqueueEvent:"; once one of its views exists, the handlers call it.

namespace glimra::view {

class RunnerView;

// The signature of "enqueueEvent:": the view, the selector, the event.
using EnqueueEventSignature = void(RunnerView*, runtime::SEL, const appkit::NSEvent&);

class RunnerView : public appkit::NSView, public runtime::RuntimeObject {
public:
    // The runtime class "RunnerView", registered with its "enqueueEvent:" on first use.
    static runtime::Class* runtimeClass();

    // A view with an empty frame; the window that installs it as content view sizes it.
    RunnerView()
        : RunnerView(appkit::NSZeroRect, runtimeClass()) {}
    // A view of runtime class cls (RunnerView or a class registered as its subclass; RunnerView
    // when null). Makes the enqueue slot call cls's "enqueueEvent:" from now on.
    RunnerView(const appkit::NSRect& frame, runtime::Class* cls);

    // Appends the event to the queue under the view's lock.
    void enqueueEvent(const appkit::NSEvent& event);
    // Takes the oldest queued event out of the queue; nullopt when the queue is empty. The caller
    // holds the view's lock.
    std::optional<appkit::NSEvent> nextQueuedEvent();
    // The view's own lock, guarding the queue.
    std::recursive_mutex& lock() { return lock_; }
    // Whether the queue held an event when last changed, read without the lock: a frame that
    // finds it empty need not take the lock (an event queued meanwhile waits for the next frame,
    // as it would had it come just after the frame took the lock).
    bool holdsEvents() const { return holdsEvents_.load(std::memory_order_acquire); }

    bool acceptsFirstResponder() override { return true; }
    bool becomeFirstResponder() override { return true; }
    bool resignFirstResponder() override { return true; }
    // The click that activates an inactive window is delivered to the view too.
    bool acceptsFirstMouse(const appkit::NSEvent* event) override;

    void keyDown(const appkit::NSEvent& event) override;
    void keyUp(const appkit::NSEvent& event) override;
    void flagsChanged(const appkit::NSEvent& event) override;
    void mouseDown(const appkit::NSEvent& event) override;
    void mouseUp(const appkit::NSEvent& event) override;
    void mouseDragged(const appkit::NSEvent& event) override;
    void rightMouseDown(const appkit::NSEvent& event) override;
    void rightMouseUp(const appkit::NSEvent& event) override;
    void rightMouseDragged(const appkit::NSEvent& event) override;
    void otherMouseDown(const appkit::NSEvent& event) override;
    void otherMouseUp(const appkit::NSEvent& event) override;
    void otherMouseDragged(const appkit::NSEvent& event) override;
    void scrollWheel(const appkit::NSEvent& event) override;
    void tabletPoint(const appkit::NSEvent& event) override;
    void tabletProximity(const appkit::NSEvent& event) override;

private:
    // Hands the event to the implementation in the enqueue slot.
    void queue(const appkit::NSEvent& event);

    std::recursive_mutex lock_;
    std::deque<appkit::NSEvent> eventQueue; // oldest first; guarded by lock_
    std::atomic<bool> holdsEvents_{false};  // written under lock_
};

} // namespace glimra::view
